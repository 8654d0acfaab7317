#pragma once
// The name of a board's instance in the boards' performance object: "bus %d dev %d",
// "slot %d" when bus is -1, or "not found" for a board the driver could not locate;
// at most 15 characters (the name slot's room), a longer text cut. The performance
// extension names its instances so, and hxperf labels the boards' other statistics
// with the same text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "hx/devaccess/device_names.hpp"
#include "hx/devaccess/records.hpp"

namespace hx::perf {

inline constexpr std::size_t kInstanceNameMaxChars = 15;
inline constexpr std::string_view kBoardNotFoundInstance = "not found";

inline std::string BoardInstanceText(const std::optional<devaccess::HxLocation>& location) {
  std::string text =
      location ? devaccess::LocationText(location->bus, location->device) : std::string(kBoardNotFoundInstance);
  if (text.size() > kInstanceNameMaxChars) text.resize(kInstanceNameMaxChars);
  return text;
}

}  // namespace hx::perf
