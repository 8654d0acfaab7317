#pragma once
// Where performance extensions are registered in the registry store (HKLM): each
// service's Performance key names its library, entry points and title indices; the
// Perflib key holds the title texts by index.
#include <cstdint>
#include <string>
#include <string_view>

#include "hx/devaccess/device_names.hpp"

namespace hx::perf::registry_names {

inline constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
inline std::string PerformanceKey(std::string_view service) {
  return std::string(kServicesKey) + "\\" + std::string(service) + "\\Performance";
}

// Values of a Performance key.
inline constexpr std::string_view kLibrary = "Library";
inline constexpr std::string_view kOpen = "Open";
inline constexpr std::string_view kCollect = "Collect";
inline constexpr std::string_view kClose = "Close";
inline constexpr std::string_view kFirstCounter = "First Counter";
inline constexpr std::string_view kFirstHelp = "First Help";
inline constexpr std::string_view kLastCounter = "Last Counter";
inline constexpr std::string_view kLastHelp = "Last Help";

// Title texts: one value per index, named by the index in decimal. "Last Counter" and
// "Last Help" of the Perflib key are the highest indices handed out so far.
inline constexpr std::string_view kPerflibKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
inline constexpr std::string_view kCounterTextsKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009\\Counter";
inline constexpr std::string_view kHelpTextsKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009\\Help";

// The boards' driver service, whose Performance key names libhxd6pm: "HXD6W2K", or
// "HXD6NT4" on Windows NT 4.0.
inline std::string DriverServiceName() {
  return std::string(devaccess::DeviceBaseName(devaccess::DeviceName(devaccess::DriverFamily::Main, 0)));
}

}  // namespace hx::perf::registry_names
