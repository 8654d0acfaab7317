// Reading and writing performance extension registrations in the registry store.
#include "hx/perf/registration.hpp"

#include <algorithm>
#include <charconv>

#include "error_text.hpp"
#include "hx/platform/registry.hpp"
#include "performance_key.hpp"

namespace hx::perf {

namespace {

namespace names = registry_names;
using platform::Hive;
using platform::RegValue;

// Title indices of a system that has no extension registered yet.
constexpr std::uint32_t kBaseLastCounter = 1846;
// Used when the Perflib key has no highest index. Counter titles have even and help titles odd
// indices, so that the two don't meet.
constexpr std::uint32_t kBaseLastHelp = 1847;

// A value of another type than Sz counts as missing, just like an absent one.
std::optional<std::string> ReadText(const std::string& key, std::string_view name) {
  auto value = platform::RegGetValue(Hive::LocalMachine, key, name);
  if (!value || value->type != platform::RegType::Sz) return std::nullopt;
  return value->AsString();
}

std::optional<std::uint32_t> ReadNumber(std::string_view key, std::string_view name) {
  auto value = platform::RegGetValue(Hive::LocalMachine, key, name);
  return value ? value->AsDword() : std::nullopt;
}

// Builds the map from index to text. A key that can't be listed gives an empty map, not an error.
std::map<std::uint32_t, std::string> ReadTexts(std::string_view key) {
  std::map<std::uint32_t, std::string> texts;
  const auto values = platform::RegListValues(Hive::LocalMachine, key);
  if (!values) return texts;
  for (const platform::RegEntry& entry : *values) {
    std::uint32_t index = 0;
    const char* end = entry.name.data() + entry.name.size();
    // The whole name has to be a decimal number that fits 32 bits: "1848" is taken, while "1848x",
    // an empty name and a number that overflows are passed over.
    if (auto [ptr, ec] = std::from_chars(entry.name.data(), end, index); ec == std::errc() && ptr == end)
      texts[index] = entry.value.AsString();
  }
  return texts;
}

bool Write(std::string_view key, std::string_view name, const RegValue& value, std::string* error) {
  return platform::RegSetValue(Hive::LocalMachine, key, name, value, error);
}

// A key path component: not empty, no backslash.
bool ValidComponent(std::string_view text) {
  // The service name is placed in the middle of a key path, where a backslash would lead to a
  // different key.
  return !text.empty() && text.find('\\') == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

}  // namespace

// Reads one service's Performance key. The library and the three entry point names are required,
// and the first one missing is named in the error.
std::optional<PerfRegistration> ReadRegistration(std::string_view service, std::string* error) {
  return Contained(error, std::optional<PerfRegistration>{}, [&]() -> std::optional<PerfRegistration> {
    if (!ValidComponent(service)) {
      Fail(error, "\"" + std::string(service) + "\" is not a service name");
      return std::nullopt;
    }
    const std::string key = names::PerformanceKey(service);
    if (!platform::RegKeyExists(Hive::LocalMachine, key)) {
      Fail(error, "service " + std::string(service) + " has no Performance key (run hxperf install)");
      return std::nullopt;
    }
    PerfRegistration registration;
    registration.service = service;
    const struct {
      std::string_view value;
      std::string* target;
    } texts[] = {{names::kLibrary, &registration.library},
                 {names::kOpen, &registration.openName},
                 {names::kCollect, &registration.collectName},
                 {names::kClose, &registration.closeName}};
    for (const auto& text : texts) {
      auto value = ReadText(key, text.value);
      // An empty text is refused like a missing one, so a registration that is returned has all
      // four names filled.
      if (!value || value->empty()) {
        Fail(error, "the Performance key of " + std::string(service) + " has no \"" + std::string(text.value) + "\"");
        return std::nullopt;
      }
      *text.target = *value;
    }
    // The indices are optional here: a key without them still gives a registration, with 0 in
    // their place.
    registration.firstCounter = ReadNumber(key, names::kFirstCounter).value_or(0);
    registration.firstHelp = ReadNumber(key, names::kFirstHelp).value_or(0);
    return registration;
  });
}

// Looks at every service in name order, so the extensions are found in the same order each time.
// One incomplete registration adds a problem and doesn't stop the search.
std::vector<PerfRegistration> FindRegistrations(std::vector<std::string>* problems) {
  std::string failure;
  auto all = Contained(&failure, std::vector<PerfRegistration>{}, [&]() -> std::vector<PerfRegistration> {
    std::vector<PerfRegistration> found;
    std::vector<std::string> services = platform::RegListSubkeys(Hive::LocalMachine, names::kServicesKey);
    std::sort(services.begin(), services.end());
    for (const std::string& service : services) {
      // Services without a Performance key are passed over silently; ReadRegistration would report
      // each of them as a problem.
      if (!platform::RegKeyExists(Hive::LocalMachine, names::PerformanceKey(service))) continue;
      std::string error;
      if (auto registration = ReadRegistration(service, &error)) {
        found.push_back(std::move(*registration));
      } else if (problems != nullptr) {
        problems->push_back(error);
      }
    }
    return found;
  });
  if (!failure.empty() && problems != nullptr) problems->push_back("cannot read the registrations: " + failure);
  return all;
}

// Checks everything first, then chooses the title indices, and only then writes: the title texts,
// the service's own key and last the system-wide highest indices. Writing needs the complete index
// range, so the order of these stages matters.
std::optional<PerfRegistration> RegisterExtension(const PerfInstallation& installation, std::string* error) {
  return Contained(error, std::optional<PerfRegistration>{}, [&]() -> std::optional<PerfRegistration> {
    if (!ValidComponent(installation.service)) {
      Fail(error, "\"" + installation.service + "\" is not a service name");
      return std::nullopt;
    }
    const std::string& library = installation.library;
    if (library.empty() || library == "." || library.find('/') != std::string::npos ||
        library.find("..") != std::string::npos || library.find('\0') != std::string::npos) {
      Fail(error, "\"" + library + "\" is not a bare library file name");
      return std::nullopt;
    }
    if (installation.openName.empty() || installation.collectName.empty() || installation.closeName.empty()) {
      Fail(error, "the open, collect and close entry points must be named");
      return std::nullopt;
    }
    // The distance from the first title to the last: offsets 0, 2 and 4 give a span of 4, and no
    // titles give 0.
    std::uint32_t span = 0;
    for (const PerfTitle& title : installation.titles) {
      // Names and helps take alternate indices. From 1848 and 1849, offset 2 leads to 1850 for the
      // name and 1851 for the help; an odd offset would move each onto the other's parity.
      if (title.offset % 2 != 0) {
        Fail(error, "title offsets must be even");
        return std::nullopt;
      }
      span = std::max(span, title.offset);
    }
    const std::string key = names::PerformanceKey(installation.service);
    PerfRegistration registration{installation.service,
                                  installation.library,
                                  installation.openName,
                                  installation.collectName,
                                  installation.closeName,
                                  0,
                                  0};

    // Indices already registered for the service are kept when the texts fit in them.
    const auto firstCounter = ReadNumber(key, names::kFirstCounter), firstHelp = ReadNumber(key, names::kFirstHelp),
               lastCounter = ReadNumber(key, names::kLastCounter);
    // The old range is kept only if its span is exactly the new one. With 1848 to 1852 registered,
    // a span of 4 keeps the indices, while a span of 6 takes new ones. The comparison of last and
    // first keeps the subtraction from wrapping.
    if (firstCounter && firstHelp && lastCounter && *lastCounter >= *firstCounter &&
        *lastCounter - *firstCounter == span) {
      registration.firstCounter = *firstCounter;
      registration.firstHelp = *firstHelp;
    } else {
      // A new range starts 2 above the highest index in use, which keeps the parity. With the base
      // values that is 1848 for counters and 1849 for helps, and a span of 4 ends at 1852 and
      // 1853.
      registration.firstCounter = ReadNumber(names::kPerflibKey, names::kLastCounter).value_or(kBaseLastCounter) + 2;
      registration.firstHelp = ReadNumber(names::kPerflibKey, names::kLastHelp).value_or(kBaseLastHelp) + 2;
    }
    const std::uint32_t newLastCounter = registration.firstCounter + span;
    const std::uint32_t newLastHelp = registration.firstHelp + span;

    // Every write is chained through ok, so after the first failure nothing more is written and
    // error keeps the text of that failure.
    bool ok = true;
    for (const PerfTitle& title : installation.titles) {
      ok = ok && Write(names::kCounterTextsKey, std::to_string(registration.firstCounter + title.offset),
                       RegValue::String(title.name), error);
      ok = ok && Write(names::kHelpTextsKey, std::to_string(registration.firstHelp + title.offset),
                       RegValue::String(title.help), error);
    }
    // The last counter index stored here is what the next registration of this service compares
    // its span with.
    ok = ok && Write(key, names::kLibrary, RegValue::String(installation.library), error) &&
         Write(key, names::kOpen, RegValue::String(installation.openName), error) &&
         Write(key, names::kCollect, RegValue::String(installation.collectName), error) &&
         Write(key, names::kClose, RegValue::String(installation.closeName), error) &&
         Write(key, names::kFirstCounter, RegValue::Dword(registration.firstCounter), error) &&
         Write(key, names::kFirstHelp, RegValue::Dword(registration.firstHelp), error) &&
         Write(key, names::kLastCounter, RegValue::Dword(newLastCounter), error) &&
         Write(key, names::kLastHelp, RegValue::Dword(newLastHelp), error);
    // The system-wide highest indices only grow.
    const std::uint32_t systemLastCounter = ReadNumber(names::kPerflibKey, names::kLastCounter).value_or(0);
    const std::uint32_t systemLastHelp = ReadNumber(names::kPerflibKey, names::kLastHelp).value_or(0);
    // Taking the maximum matters when a service keeps an older range: with 1900 stored and this
    // service ending at 1852, the highest index stays 1900. Lowering it would hand out indices
    // that other services already use.
    ok = ok &&
         Write(names::kPerflibKey, names::kLastCounter, RegValue::Dword(std::max(systemLastCounter, newLastCounter)),
               error) &&
         Write(names::kPerflibKey, names::kLastHelp, RegValue::Dword(std::max(systemLastHelp, newLastHelp)), error);
    if (!ok) return std::nullopt;
    return registration;
  });
}

// Reads both text tables at once, and later lookups use only these copies. If an exception occurs
// the tables are empty, and PerfHost then shows the indices as names.
PerfTitles PerfTitles::Read() {
  return Contained(nullptr, PerfTitles{}, [&]() -> PerfTitles {
    PerfTitles titles;
    titles.names_ = ReadTexts(names::kCounterTextsKey);
    titles.helps_ = ReadTexts(names::kHelpTextsKey);
    return titles;
  });
}

// An unknown index gives an empty text, which TitleOr in the host replaces with the number.
std::string PerfTitles::Name(std::uint32_t index) const {
  const auto it = names_.find(index);
  return it != names_.end() ? it->second : std::string();
}

// An unknown index gives an empty text here too, but the host shows it as it is, without putting
// the number in its place.
std::string PerfTitles::Help(std::uint32_t index) const {
  const auto it = helps_.find(index);
  return it != helps_.end() ? it->second : std::string();
}

}  // namespace hx::perf
