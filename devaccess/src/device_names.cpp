/*
 * Builds and splits device paths and turns location and chip numbers into display text, without
 * any state of its own.
 */
#include "hx/devaccess/device_names.hpp"

#include "hx/platform/os_version.hpp"
#include "hx/platform/text_format.hpp"

namespace hx::devaccess {

std::string DeviceName(DriverFamily family, int instance, bool nt4) {
  std::string name = "\\\\.\\";
  name += family == DriverFamily::Main ? "HXD6" : "HXD3";
  name += nt4 ? "NT4" : "W2K";
  // Instance 0 carries no number, while a later one is appended directly: Main, instance 1 on NT4
  // ends in "HXD6NT41".
  if (instance > 0) name += std::to_string(instance);
  return name;
}

std::string DeviceName(DriverFamily family, int instance) {
  return DeviceName(family, instance, platform::IsWindowsNt4());
}

std::string_view DeviceBaseName(std::string_view devicePath) {
  const auto cut = devicePath.find_last_of('\\');
  // The result views the caller's characters and must not outlive them. A path without a backslash
  // comes back whole; one that ends in a backslash gives an empty name, which OpenBoardDevice
  // refuses.
  return cut == std::string_view::npos ? devicePath : devicePath.substr(cut + 1);
}

std::string LocationText(std::int32_t bus, std::int32_t device) {
  if (bus == -1) return "slot " + std::to_string(device);
  return "bus " + std::to_string(bus) + " dev " + std::to_string(device);
}

std::optional<std::string_view> ChipModelName(std::uint32_t deviceType) {
  switch (deviceType) {
    case kChipHx310: return "HX310";
    case kChipHx320: return "HX320";
    case kChipHx350: return "HX350";
    case kChipHx600: return "HX600";
    case kChipHx610: return "HX610";
    default: return std::nullopt;
  }
}

std::string ChipModelText(std::uint32_t deviceType) {
  if (auto model = ChipModelName(deviceType)) return std::string(*model);
  return platform::Format("0x%04x", deviceType);
}

}  // namespace hx::devaccess
