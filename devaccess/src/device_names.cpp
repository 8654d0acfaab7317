#include "hx/devaccess/device_names.hpp"

#include <cstdio>

#include "hx/platform/os_version.hpp"

namespace hx::devaccess {

std::string DeviceName(DriverFamily family, int instance, bool nt4) {
  std::string name = "\\\\.\\";
  name += family == DriverFamily::Main ? "HXD6" : "HXD3";
  name += nt4 ? "NT4" : "W2K";
  if (instance > 0) name += std::to_string(instance);
  return name;
}

std::string DeviceName(DriverFamily family, int instance) {
  return DeviceName(family, instance, platform::IsWindowsNt4());
}

std::string_view DeviceBaseName(std::string_view devicePath) {
  const auto cut = devicePath.find_last_of('\\');
  return cut == std::string_view::npos ? devicePath : devicePath.substr(cut + 1);
}

std::string LocationText(std::int32_t bus, std::int32_t device) {
  char text[48];
  if (bus == -1) {
    std::snprintf(text, sizeof text, "slot %d", device);
  } else {
    std::snprintf(text, sizeof text, "bus %d dev %d", bus, device);
  }
  return text;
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

}  // namespace hx::devaccess
