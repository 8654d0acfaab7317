#pragma once
// The driver's management data (its "WMI" classes) and how it travels as text:
//
//   HelixorDeviceInformation: one line per board instance,
//     HelixorDeviceInformation.InstanceName="HXD6W2K1"<TAB>hxKeyOps=5<TAB>...<TAB>hxDevName=HX600 bus 2 dev 11
//   HelixorDeviceEvent: one line per event,
//     HelixorDeviceEvent.InstanceName="HXD6W2K1"<TAB>hxTrapCause=2<TAB>hxDevName=...<TAB>bus=2<TAB>device=11
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hx/devaccess/device_names.hpp"
#include "hx/devaccess/records.hpp"

namespace hx::devaccess::management {

inline constexpr std::string_view kInformationClass = "HelixorDeviceInformation";
inline constexpr std::string_view kEventClass = "HelixorDeviceEvent";

// The ten counters of HxStatsReply, in driver order, as the statistics commands name them.
inline constexpr std::array<std::string_view, 10> kStatisticNames = {
    "blocksEncrypted", "blocksDecrypted", "bitsEncrypted", "bitsDecrypted", "keyOps",
    "cryptoErrs",      "keyErrs",         "unused",        "selfTestErrs",  "boardStatus"};

// The properties of HelixorDeviceInformation, in the order viewers show them.
inline constexpr std::array<std::string_view, 10> kInformationProperties = {
    "hxKeyOps",          "hxKeyErrs",    "hxBitsEncrypted", "hxBitsDecrypted", "hxBlocksEncrypted",
    "hxBlocksDecrypted", "hxCryptoErrs", "hxSelfTestErrs",  "hxBoardStatus",   "hxDevName"};

struct DeviceInformation {
  std::string instanceName;  // "HXD6W2K1"
  HxStatsReply statistics{};
  std::string devName;       // "HX600 bus 2 dev 11"
  std::string Path() const;  // HelixorDeviceInformation.InstanceName="..."
  // Property values as text, in kInformationProperties order.
  std::array<std::string, 10> Values() const;
  // Sets a property from text; false for an unknown name or a bad number.
  bool SetValue(std::string_view property, std::string_view value);
};

struct EventRecord {
  std::string instanceName;
  std::uint32_t trapCause = 0;
  std::string devName;
  std::int32_t bus = 0;
  std::int32_t device = 0;
  std::string Path() const;
};

std::string InstanceName(DriverFamily family, int boardNumber);
std::string DevName(DriverFamily family, int boardNumber, std::uint32_t deviceType, const std::string& location);

std::string FormatDeviceInformation(const DeviceInformation& info);
std::optional<DeviceInformation> ParseDeviceInformation(std::string_view line);
std::string FormatEvent(const EventRecord& event);
std::optional<EventRecord> ParseEvent(std::string_view line);

}  // namespace hx::devaccess::management
