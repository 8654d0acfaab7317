#pragma once
// Device names of the two driver families and the board model table.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hx::devaccess {

enum class DriverFamily { Main, Second };  // main (HXD6) is tried first

inline constexpr int kMaxInstances = 16;  // instance numbers 0 to 15

// "\\.\HXD6W2K", "\\.\HXD6NT4", "\\.\HXD3W2K", "\\.\HXD3NT4" with the instance
// number appended (none for instance 0). nt4 picks the NT 4.0 name set.
std::string DeviceName(DriverFamily family, int instance, bool nt4);
// Same, for the running system (IsWindowsNt4()).
std::string DeviceName(DriverFamily family, int instance);
// The name's last component, which is the socket's file name ("HXD6W2K3").
std::string_view DeviceBaseName(std::string_view devicePath);

// "bus %d dev %d", or "slot %d" (the slot held in device) when bus is -1.
std::string LocationText(std::int32_t bus, std::int32_t device);

// Chip type ids as IOCTL_HX_GET_DEVICE_INFO reports them.
inline constexpr std::uint32_t kChipHx310 = 0;
inline constexpr std::uint32_t kChipHx0290 = 0x0290;
inline constexpr std::uint32_t kChipHx320 = 0x0320;
inline constexpr std::uint32_t kChipHx350 = 0x0350;
inline constexpr std::uint32_t kChipHx600 = 0x0600;
inline constexpr std::uint32_t kChipHx610 = 0x0610;
// Every id a board of the family reports, in the table's order.
inline constexpr std::array<std::uint32_t, 6> kChipTypes = {kChipHx310, kChipHx0290, kChipHx320,
                                                            kChipHx350, kChipHx600,  kChipHx610};
// "HX310", "HX320", "HX350", "HX600", "HX610"; empty for 0x0290 and unknown ids.
std::optional<std::string_view> ChipModelName(std::uint32_t deviceType);
// The model name, or the id as "0x%04x" for a chip without one.
std::string ChipModelText(std::uint32_t deviceType);

}  // namespace hx::devaccess
