/*
 * Turns device information and trap events into single lines of text and back. A line is an object
 * path followed by tab-separated name=value fields, and tabs and line breaks inside written values
 * become spaces so that they cannot split it. Parsing refuses the whole line for a wrong class, an
 * unknown field or a bad number, but accepts missing fields and any field order.
 */
#include "hx/devaccess/management_data.hpp"

#include <charconv>
#include <vector>

namespace hx::devaccess::management {

namespace {

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const auto tab = line.find('\t');
    // Without a tab this takes the rest of the line, so even an empty line yields one empty field
    // and the parsers can read fields[0] unchecked.
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return fields;
}

// `Class.InstanceName="NAME"` → NAME.
std::optional<std::string> ParsePath(std::string_view path, std::string_view cls) {
  const std::string prefix = std::string(cls) + ".InstanceName=\"";
  // The length test makes the closing quote a character of its own. A path ending right after the
  // opening quote would otherwise pass, and the length computed below would wrap around.
  if (path.substr(0, prefix.size()) != prefix || path.size() < prefix.size() + 1 || path.back() != '"')
    return std::nullopt;
  return std::string(path.substr(prefix.size(), path.size() - prefix.size() - 1));
}

template <typename T>
bool ParseInt(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The number must fill the text: "12x", an empty text and a value too large for the type all
  // fail. After "12x" the output already holds 12, so callers drop the object on failure.
  return ec == std::errc() && end == text.data() + text.size();
}

std::string Clean(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

}  // namespace

std::string InstanceName(DriverFamily family, int boardNumber) {
  return std::string(DeviceBaseName(DeviceName(family, boardNumber, false)));
}

std::string DevName(DriverFamily, int, std::uint32_t deviceType, const std::string& location) {
  return ChipModelText(deviceType) + " " + location;
}

std::string DeviceInformation::Path() const {
  return std::string(kInformationClass) + ".InstanceName=\"" + instanceName + "\"";
}

std::string EventRecord::Path() const { return std::string(kEventClass) + ".InstanceName=\"" + instanceName + "\""; }

// The order must follow kInformationProperties, since the formatter pairs names and values by
// index.
std::array<std::string, 10> DeviceInformation::Values() const {
  const HxStatsReply& s = statistics;
  return {std::to_string(s.keyOps),          std::to_string(s.keyErrs),
          std::to_string(s.bitsEncrypted),   std::to_string(s.bitsDecrypted),
          std::to_string(s.blocksEncrypted), std::to_string(s.blocksDecrypted),
          std::to_string(s.cryptoErrs),      std::to_string(s.selfTestErrs),
          std::to_string(s.boardStatus),     devName};
}

bool DeviceInformation::SetValue(std::string_view property, std::string_view value) {
  // The name is the one text property, so it is handled before the table of numeric fields.
  if (property == "hxDevName") {
    devName = Clean(value);
    return true;
  }
  std::uint32_t* targets[] = {&statistics.keyOps,        &statistics.keyErrs,         &statistics.bitsEncrypted,
                              &statistics.bitsDecrypted, &statistics.blocksEncrypted, &statistics.blocksDecrypted,
                              &statistics.cryptoErrs,    &statistics.selfTestErrs,    &statistics.boardStatus};
  for (std::size_t i = 0; i < std::size(targets); ++i) {
    // Position i in the table must be the field that kInformationProperties[i] names; a reordering
    // on one side alone would store values in the wrong counters.
    if (property == kInformationProperties[i]) return ParseInt(value, *targets[i]);
  }
  return false;
}

std::string FormatDeviceInformation(const DeviceInformation& info) {
  std::string line = info.Path();
  const auto values = info.Values();
  for (std::size_t i = 0; i < values.size(); ++i) {
    line += "\t" + std::string(kInformationProperties[i]) + "=" + Clean(values[i]);
  }
  return line;
}

std::optional<DeviceInformation> ParseDeviceInformation(std::string_view line) {
  auto fields = SplitTabs(line);
  DeviceInformation info;
  auto name = ParsePath(fields[0], kInformationClass);
  if (!name) return std::nullopt;
  info.instanceName = *name;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    // Splits at the first equals sign, so a device name may contain more: "hxDevName=a=b" gives
    // "a=b". A repeated property keeps its last value.
    const auto eq = fields[i].find('=');
    if (eq == std::string_view::npos || !info.SetValue(fields[i].substr(0, eq), fields[i].substr(eq + 1)))
      return std::nullopt;
  }
  return info;
}

std::string FormatEvent(const EventRecord& event) {
  // Trap cause 3 on bus 1, device 4 is written as hxTrapCause=3, the device name, bus=1 and
  // device=4, after the path.
  return event.Path() + "\thxTrapCause=" + std::to_string(event.trapCause) + "\thxDevName=" + Clean(event.devName) +
         "\tbus=" + std::to_string(event.bus) + "\tdevice=" + std::to_string(event.device);
}

std::optional<EventRecord> ParseEvent(std::string_view line) {
  auto fields = SplitTabs(line);
  EventRecord event;
  auto name = ParsePath(fields[0], kEventClass);
  if (!name) return std::nullopt;
  event.instanceName = *name;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    const auto eq = fields[i].find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto key = fields[i].substr(0, eq), value = fields[i].substr(eq + 1);
    bool ok = true;
    if (key == "hxTrapCause")
      ok = ParseInt(value, event.trapCause);
    else if (key == "hxDevName")
      event.devName = std::string(value);
    else if (key == "bus")
      ok = ParseInt(value, event.bus);
    else if (key == "device")
      ok = ParseInt(value, event.device);
    else
      ok = false;
    // A field name not listed above also ends here, so a new event field has to be added to the
    // parser before anything sends it.
    if (!ok) return std::nullopt;
  }
  return event;
}

}  // namespace hx::devaccess::management
