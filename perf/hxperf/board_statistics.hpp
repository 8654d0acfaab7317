#pragma once
// The boards' statistics from the management library (libtmx_hx, loaded from the
// suite's library folder): every counter the driver keeps for each board, the board's
// state and model, beside the performance counters that the extensions publish. Each
// board carries the name and number of its instance in the boards' performance object,
// so that its series share the labels of the performance counters' series.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hx/mgmt/tmx_hx.h"
#include "hx/platform/library.hpp"

namespace hx::hxperf {

struct BoardStatistics {
  std::uint32_t number = 0;    // board number, from 1 (the instance's place among the boards)
  std::string instance;        // "bus 2 dev 11", "slot 4", "not found" (BoardInstanceText)
  std::string model;           // "HX600", "HX350", "HX610" or "unknown"
  TmxHxStatistics counters{};  // boardStatus: 0 healthy, 1 failed
};

struct BoardCollection {
  std::vector<BoardStatistics> boards;  // in board order
  std::string driverVersion;            // the installed driver file's version, or "unknown"
};

inline constexpr const char* kManagementLibrary = "libtmx_hx.so";
inline constexpr const char* kUnknownText = "unknown";

// The model of a TMX_MODEL_ code: "HX600", "HX350", "HX610", else "unknown".
std::string ModelText(std::uint32_t model);

class BoardStatisticsSource {
 public:
  // Empty, with *error saying why, when the library does not load or lacks an export.
  static std::optional<BoardStatisticsSource> Load(std::string* error);

  // One collection: the board list read again from the driver, then each board's
  // statistics. Empty when the driver did not answer the board count, before or after
  // the statistics (it went away or stopped answering meanwhile: the statistics it did
  // not give read as zeros, which are no counts). The library's event delivery, which
  // reading the board list starts, is stopped again before it returns. One call at a
  // time.
  std::optional<BoardCollection> Collect();

 private:
  explicit BoardStatisticsSource(platform::SuiteLibrary library) : library_(std::move(library)) {}

  platform::SuiteLibrary library_;
  TmxInitializeHxFn* initialize_ = nullptr;
  TmxUninitializeHxFn* uninitialize_ = nullptr;
  TmxGetNumPhyHxFn* getNumPhy_ = nullptr;
  TmxGetAllPhyHxFn* getAllPhy_ = nullptr;
  TmxGetHxStatisticsFn* getStatistics_ = nullptr;
};

}  // namespace hx::hxperf
