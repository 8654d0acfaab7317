/*
 * Builds the daemon's configuration, either from TOML text or as a fixed default with two boards.
 * Parsing starts from a default DaemonConfig, refuses unknown keys, and reads values through
 * helpers that check ranges and leave the default when a key is absent. The first problem writes a
 * message naming the source and the place through error, which must not be null, and returns
 * nullopt. Both ways end in FillFamilies, which needs the complete board list.
 */
#include "config.hpp"

#include <toml++/toml.h>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "hx/devaccess/wire_protocol.hpp"
#include "hx/platform/text_format.hpp"

namespace hx::driver {

using devaccess::DriverFamily;

namespace {

bool Known(std::string_view key, std::initializer_list<std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void FillFamilies(DaemonConfig& config) {
  // A list given in the configuration wins, even if boards of another family exist. Otherwise the
  // families come from the boards, in the order Main, Second whatever the order of the boards.
  if (!config.families.empty()) return;
  for (auto family : {DriverFamily::Main, DriverFamily::Second}) {
    if (std::any_of(config.boards.begin(), config.boards.end(),
                    [&](const BoardConfig& b) { return b.family == family; }))
      config.families.push_back(family);
  }
  if (config.families.empty()) config.families.push_back(DriverFamily::Main);
}

// "0 (HX310), 0x0290, 0x0320 (HX320), ...": the ids a board may have.
std::string ChipTypeList() {
  std::string list;
  for (std::uint32_t type : devaccess::kChipTypes) {
    if (!list.empty()) list += ", ";
    // Type 0 is written as a plain "0", the others with at least four hex digits.
    list += type == 0 ? "0" : platform::Format("0x%04x", type);
    if (auto model = devaccess::ChipModelName(type)) list += " (" + std::string(*model) + ")";
  }
  return list;
}

// Each family has two spellings, matched exactly, so "Main" with a capital is refused.
std::optional<DriverFamily> ParseFamily(std::string_view text) {
  if (text == "main" || text == "HXD6") return DriverFamily::Main;
  if (text == "second" || text == "HXD3") return DriverFamily::Second;
  return std::nullopt;
}

// An absent key counts as success and leaves out untouched, so a caller that requires the key must
// look for it first. The range is checked on the 64-bit value before the cast: 0x100000000 is
// refused for a 32-bit field instead of becoming 0. The caller's min and max must therefore fit T.
template <typename T>
bool ReadInt(const toml::table& table, std::string_view key, T& out, std::int64_t min, std::int64_t max,
             std::string* error, const std::string& where) {
  const toml::node* node = table.get(key);
  if (!node) return true;
  auto value = node->value<std::int64_t>();
  if (!value || *value < min || *value > max) {
    *error = where + ": '" + std::string(key) + "' must be an integer from " + std::to_string(min) + " to " +
             std::to_string(max);
    return false;
  }
  out = static_cast<T>(*value);
  return true;
}

bool ReadBool(const toml::table& table, std::string_view key, bool& out, std::string* error, const std::string& where) {
  const toml::node* node = table.get(key);
  if (!node) return true;
  auto value = node->value<bool>();
  // value<bool>() can convert from other types, so is_boolean() is what keeps a number such as 1
  // from passing as true.
  if (!value || !node->is_boolean()) {
    *error = where + ": '" + std::string(key) + "' must be true or false";
    return false;
  }
  out = *value;
  return true;
}

// A duration in seconds, fractions allowed.
bool ReadSeconds(const toml::table& table, std::string_view key, std::chrono::milliseconds& out, std::string* error,
                 const std::string& where) {
  const toml::node* node = table.get(key);
  if (!node) return true;
  auto seconds = node->value<double>();
  // Written as a negated "inside the range" so that nan, which TOML allows, fails as well; a test
  // for "below or above" would let it through.
  if (!seconds || !(*seconds >= 0.01 && *seconds <= 86400)) {
    *error = where + ": '" + std::string(key) + "' must be a number from 0.01 to 86400";
    return false;
  }
  // The value is cut to whole milliseconds: 2.5 becomes 2500. The lower bound keeps a duration
  // from ending up as zero.
  out = std::chrono::milliseconds(static_cast<std::int64_t>(*seconds * 1000));
  return true;
}

// Values go straight into limits, so after a failure it may be partly changed. The caller then
// gives up the whole configuration.
bool ParseLimits(const toml::node* node, ServerLimits& limits, std::string* error, const std::string& where) {
  const toml::table* table = node->as_table();
  if (!table) {
    *error = where + " must be a table ([limits])";
    return false;
  }
  for (const auto& [key, value] : *table) {
    if (!Known(key.str(), {"max_connections", "max_connections_per_user", "max_frame_bytes", "max_connection_memory",
                           "frame_timeout_seconds", "hello_timeout_seconds", "workers", "crt_halves_in_parallel"})) {
      *error = where + ": unknown key '" + std::string(key.str()) + "'";
      return false;
    }
  }
  // The chain stops at the first value that fails, so error describes that one.
  if (!ReadInt(*table, "max_connections", limits.maxConnections, 1, 1'000'000, error, where) ||
      !ReadInt(*table, "max_connections_per_user", limits.maxConnectionsPerUser, 1, 1'000'000, error, where) ||
      !ReadInt(*table, "max_frame_bytes", limits.maxFrameBytes, 4096, devaccess::wire::kMaxFrame, error, where) ||
      !ReadInt(*table, "max_connection_memory", limits.maxConnectionMemory, 65536, std::int64_t{1} << 40, error,
               where) ||
      !ReadInt(*table, "workers", limits.workers, 0, 1024, error, where) ||
      !ReadBool(*table, "crt_halves_in_parallel", limits.crtHalvesInParallel, error, where))
    return false;
  // Compared only after both are read, so a default on either side counts too. With 65536 for the
  // memory, a max_frame_bytes of 65537 is refused.
  if (limits.maxConnectionMemory < limits.maxFrameBytes) {
    *error = where + ": 'max_connection_memory' must be at least 'max_frame_bytes'";
    return false;
  }
  return ReadSeconds(*table, "frame_timeout_seconds", limits.frameTimeout, error, where) &&
         ReadSeconds(*table, "hello_timeout_seconds", limits.helloTimeout, error, where);
}

}  // namespace

devaccess::HxPciConfig DefaultPciConfig(std::uint32_t type, std::int32_t device) {
  devaccess::HxPciConfig pci{};
  pci.vendorId = 0x14e4;
  // The low 12 bits of the chip type are merged in with OR: type 0x0290 gives 0x5a90.
  pci.deviceId = 0x5800 | (type & 0x0fff);
  pci.command = 0x0146;
  pci.status = 0x0290;
  pci.revisionId = 2;
  pci.classCode = 0x0b4000;
  pci.headerType = 0;
  pci.masterLatencyTimer = 64;
  pci.cacheLineSize = 16;
  // Boards get addresses 64 KiB apart by the low byte of their device number: device 11 gives
  // 0xfe0b0000. Numbers that differ by 256 get the same address.
  pci.memoryBar = 0xfe000000u + (static_cast<std::uint32_t>(device & 0xff) << 16);
  pci.maxLat = 0;
  pci.minGnt = 64;
  pci.interruptPin = 1;
  pci.interruptLine = 0x0b;
  pci.retryTimeout = 128;
  pci.trdyTimeout = 128;
  return pci;
}

DaemonConfig DefaultConfig() {
  DaemonConfig config;
  BoardConfig first;
  first.type = devaccess::kChipHx600;
  first.bus = 2;
  first.device = 11;
  // Type and device must be set before this call, since the device id and the memory address
  // derive from them.
  first.pci = DefaultPciConfig(first.type, first.device);
  BoardConfig second;
  second.type = devaccess::kChipHx610;
  // Bus -1 is also what ParseConfig stores for a board given by 'slot'; device then holds the slot
  // number, here 4.
  second.bus = -1;
  second.device = 4;
  second.pci = DefaultPciConfig(second.type, second.device);
  config.boards = {first, second};
  FillFamilies(config);
  return config;
}

std::optional<DaemonConfig> ParseConfig(const std::string& text, const std::string& sourceName, std::string* error) {
  toml::table root;
  try {
    // sourceName only labels the messages; the text has already been read.
    root = toml::parse(text, sourceName);
  } catch (const toml::parse_error& e) {
    std::ostringstream out;
    // The form is name:line:column: description.
    out << sourceName << ":" << e.source().begin.line << ":" << e.source().begin.column << ": " << e.description();
    *error = out.str();
    return std::nullopt;
  }
  // Keys absent from the text keep the values this object starts with.
  DaemonConfig config;
  for (const auto& [key, node] : root) {
    // Without this check a misspelt key would be passed over and its default used with no message.
    if (!Known(key.str(), {"driver_version", "board", "families", "limits"})) {
      *error = sourceName + ": unknown key '" + std::string(key.str()) + "'";
      return std::nullopt;
    }
  }
  if (const toml::node* version = root.get("driver_version")) {
    auto versionText = version->value<std::string>();
    if (!versionText || versionText->empty() || versionText->find('\n') != std::string::npos) {
      *error = sourceName + ": 'driver_version' must be a one-line string";
      return std::nullopt;
    }
    config.driverVersion = *versionText;
  }
  if (const toml::node* families = root.get("families")) {
    const toml::array* list = families->as_array();
    if (!list) {
      *error = sourceName + ": 'families' must be a list of \"main\" and \"second\"";
      return std::nullopt;
    }
    for (const auto& item : *list) {
      auto name = item.value<std::string>();
      // An item that is not a string has no name and so ends in the same error as an unknown
      // family.
      auto family = name ? ParseFamily(*name) : std::nullopt;
      if (!family) {
        *error = sourceName + ": 'families' must be a list of \"main\" and \"second\"";
        return std::nullopt;
      }
      // Repeats are dropped and the order of first mention is kept: second, main, second gives
      // second, main.
      if (std::find(config.families.begin(), config.families.end(), *family) == config.families.end())
        config.families.push_back(*family);
    }
  }
  if (const toml::node* limits = root.get("limits")) {
    if (!ParseLimits(limits, config.limits, error, sourceName + ": limits")) return std::nullopt;
  }
  if (const toml::node* boards = root.get("board")) {
    // A single [board] table is not an array and is refused; even one board needs [[board]].
    const toml::array* list = boards->as_array();
    if (!list) {
      *error = sourceName + ": 'board' must be an array of tables ([[board]])";
      return std::nullopt;
    }
    int index = 0;
    for (const auto& item : *list) {
      // Counted before use, so messages call the first board "board 1".
      ++index;
      const std::string where = sourceName + ": board " + std::to_string(index);
      const toml::table* table = item.as_table();
      if (!table) {
        *error = where + " is not a table";
        return std::nullopt;
      }
      for (const auto& [key, node] : *table) {
        if (!Known(key.str(), {"type", "unknown_type", "family", "bus", "device", "slot", "pci"})) {
          *error = where + ": unknown key '" + std::string(key.str()) + "'";
          return std::nullopt;
        }
      }
      BoardConfig board;
      // Looked for here because ReadInt takes an absent key as success, which would let a board
      // through with the default type.
      if (!table->get("type")) {
        *error = where + ": 'type' (the chip type id) is missing";
        return std::nullopt;
      }
      if (!ReadInt(*table, "type", board.type, 0, 0xFFFFFFFFll, error, where)) return std::nullopt;
      // An id outside the boards' table only on request: it lets a client be tried on
      // an id it does not know.
      bool unknownType = false;
      if (!ReadBool(*table, "unknown_type", unknownType, error, where)) return std::nullopt;
      const bool known = std::find(devaccess::kChipTypes.begin(), devaccess::kChipTypes.end(), board.type) !=
                         devaccess::kChipTypes.end();
      // unknown_type only lifts this refusal; together with a listed id it changes nothing.
      if (!known && !unknownType) {
        *error = where + ": 'type' " + platform::Format("0x%04x", board.type) +
                 " is no Helixor chip type id (they are " + ChipTypeList() +
                 "; 'unknown_type = true' emulates a board reporting another id)";
        return std::nullopt;
      }
      // Without the key the board keeps the family that BoardConfig starts with.
      if (const toml::node* family = table->get("family")) {
        auto name = family->value<std::string>();
        auto parsed = name ? ParseFamily(*name) : std::nullopt;
        if (!parsed) {
          *error = where + ": 'family' must be \"main\" or \"second\"";
          return std::nullopt;
        }
        board.family = *parsed;
      }
      const bool hasSlot = table->get("slot") != nullptr;
      const bool hasBus = table->get("bus") != nullptr || table->get("device") != nullptr;
      // Equal flags mean that both forms were given or neither. Either 'bus' or 'device' alone
      // counts as the first form, so 'slot' together with 'device' is refused too.
      if (hasSlot == hasBus) {
        *error = where + ": give either 'bus' and 'device' or 'slot'";
        return std::nullopt;
      }
      if (hasSlot) {
        // Marks device as a slot number instead of a position on a bus.
        board.bus = -1;
        if (!ReadInt(*table, "slot", board.device, 0, 0xFFFF, error, where)) return std::nullopt;
      } else {
        // One of the two is enough to get here, so the missing one must be caught before ReadInt
        // accepts its absence.
        if (!table->get("bus") || !table->get("device")) {
          *error = where + ": give both 'bus' and 'device'";
          return std::nullopt;
        }
        if (!ReadInt(*table, "bus", board.bus, 0, 0x7FFF, error, where) ||
            !ReadInt(*table, "device", board.device, 0, 0xFFFF, error, where))
          return std::nullopt;
      }
      // Comes after type and device, from which it derives values, and before the [pci] table,
      // whose entries replace single values and leave the rest.
      board.pci = DefaultPciConfig(board.type, board.device);
      if (const toml::node* pci = table->get("pci")) {
        const toml::table* values = pci->as_table();
        if (!values) {
          *error = where + ": 'pci' must be a table";
          return std::nullopt;
        }
        // Ties each key of the table to the value it sets. The pointers lead into the local board,
        // so they must be used before it is copied into the list below.
        struct Field {
          const char* key;
          std::uint32_t* target;
        } fields[] = {{"vendor_id", &board.pci.vendorId},
                      {"device_id", &board.pci.deviceId},
                      {"command", &board.pci.command},
                      {"status", &board.pci.status},
                      {"revision_id", &board.pci.revisionId},
                      {"class_code", &board.pci.classCode},
                      {"header_type", &board.pci.headerType},
                      {"latency_timer", &board.pci.masterLatencyTimer},
                      {"cache_line_size", &board.pci.cacheLineSize},
                      {"memory_bar", &board.pci.memoryBar},
                      {"max_lat", &board.pci.maxLat},
                      {"min_gnt", &board.pci.minGnt},
                      {"interrupt_pin", &board.pci.interruptPin},
                      {"interrupt_line", &board.pci.interruptLine},
                      {"retry_timeout", &board.pci.retryTimeout},
                      {"trdy_timeout", &board.pci.trdyTimeout}};
        // Walks the keys that were written, not the known fields, so an unknown key is found.
        // ReadInt then looks the same key up again, which is certain to exist, and checks that it
        // fits 32 bits.
        for (const auto& entry : *values) {
          const std::string_view key = entry.first.str();
          auto field = std::find_if(std::begin(fields), std::end(fields), [&](const Field& f) { return key == f.key; });
          if (field == std::end(fields)) {
            *error = where + ": unknown PCI value '" + std::string(key) + "'";
            return std::nullopt;
          }
          if (!ReadInt(*values, field->key, *field->target, 0, 0xFFFFFFFFll, error, where)) return std::nullopt;
        }
      }
      config.boards.push_back(board);
    }
  }
  // Must run before FillFamilies, which would add Main to an empty list and hide the mistake. A
  // families list without boards passes; an empty text does not.
  if (config.boards.empty() && config.families.empty()) {
    *error = sourceName +
             " describes no board: add a [[board]] table for each (or families = [\"main\"] to serve instance 0 "
             "without boards)";
    return std::nullopt;
  }
  FillFamilies(config);
  return config;
}

std::optional<DaemonConfig> LoadConfig(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file);
  if (!in) {
    *error = "cannot read configuration file " + file.string();
    return std::nullopt;
  }
  std::stringstream text;
  // An empty file inserts nothing and leaves the text empty, so ParseConfig answers it with the
  // error about no boards.
  text << in.rdbuf();
  return ParseConfig(text.str(), file.string(), error);
}

}  // namespace hx::driver
