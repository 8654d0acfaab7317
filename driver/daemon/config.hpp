#pragma once
// The emulated driver's configuration: the boards it serves and the driver version.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hx/devaccess/device_names.hpp"
#include "hx/devaccess/records.hpp"

namespace hx::driver {

struct BoardConfig {
  std::uint32_t type = devaccess::kChipHx600;
  devaccess::DriverFamily family = devaccess::DriverFamily::Main;
  std::int32_t bus = -1;    // -1: located by slot
  std::int32_t device = 0;  // device number, or the slot
  devaccess::HxPciConfig pci{};
};

// What the daemon allows its clients ([limits] in the configuration file).
struct ServerLimits {
  std::uint32_t maxConnections = 1024;             // open client connections at once
  std::uint32_t maxConnectionsPerUser = 256;       // of them, what one user may hold
  std::chrono::milliseconds helloTimeout{5'000};   // a connection that has not said hello
  std::uint32_t maxFrameBytes = 8u << 20;          // largest message a client may send
  std::uint64_t maxConnectionMemory = 16u << 20;   // what one connection may hold
  std::chrono::milliseconds frameTimeout{10'000};  // a half-sent message that stalls
  unsigned workers = 0;                            // computation threads; 0: one per CPU
  bool crtHalvesInParallel = true;                 // a CRT request's halves on two idle workers
};

struct DaemonConfig {
  std::string driverVersion = "2.1.0";
  ServerLimits limits;
  std::vector<BoardConfig> boards;
  // Families whose devices are served. By default every family that has a board,
  // and the main family when there is none.
  std::vector<devaccess::DriverFamily> families;
};

// Two main-family boards: an HX600 at bus 2 dev 11 and an HX610 in slot 4.
DaemonConfig DefaultConfig();

// Parses a TOML configuration; empty with *error naming the problem.
std::optional<DaemonConfig> ParseConfig(const std::string& toml, const std::string& sourceName, std::string* error);
std::optional<DaemonConfig> LoadConfig(const std::filesystem::path& file, std::string* error);

// Plausible PCI configuration values of a board of the given chip type.
devaccess::HxPciConfig DefaultPciConfig(std::uint32_t type, std::int32_t device);

}  // namespace hx::driver
