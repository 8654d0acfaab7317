#pragma once
// Performance extensions in the registry store: each service's Performance key names
// an extension's library, its three entry points and the title indices of its texts;
// the texts themselves (object and counter names, help texts) are kept by index.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx::perf {

struct PerfRegistration {
  std::string service;      // "HXD6W2K"
  std::string library;      // bare file name in the suite's library folder: "libhxd6pm.so"
  std::string openName;     // "HxOpenPerf"
  std::string collectName;  // "HxCollectPerf"
  std::string closeName;    // "HxClosePerf"
  std::uint32_t firstCounter = 0;
  std::uint32_t firstHelp = 0;
};

// One service's registration; empty, with *error set, when the Performance key is
// missing or lacks the library or an entry point's name.
std::optional<PerfRegistration> ReadRegistration(std::string_view service, std::string* error = nullptr);
// Every service whose Performance key names a library, by service name. Keys that are
// incomplete are described in *problems.
std::vector<PerfRegistration> FindRegistrations(std::vector<std::string>* problems = nullptr);

// What an installation registers. Title offsets are even: offset k names the text
// at "First Counter" + k (name) and "First Help" + k (help).
struct PerfTitle {
  std::uint32_t offset = 0;
  std::string name;
  std::string help;
};
struct PerfInstallation {
  std::string service;
  std::string library;
  std::string openName;
  std::string collectName;
  std::string closeName;
  std::vector<PerfTitle> titles;
};

// Registers an extension. A service that already has title indices keeps them;
// otherwise new ones follow the highest registered so far ("Last Counter" + 2 and
// "Last Help" + 2). Empty, with *error set, when the registry cannot be written.
std::optional<PerfRegistration> RegisterExtension(const PerfInstallation& installation, std::string* error = nullptr);

// The registered title texts.
class PerfTitles {
 public:
  static PerfTitles Read();
  // Empty when no text is registered under the index.
  std::string Name(std::uint32_t index) const;
  std::string Help(std::uint32_t index) const;

 private:
  std::map<std::uint32_t, std::string> names_;
  std::map<std::uint32_t, std::string> helps_;
};

}  // namespace hx::perf
