/*
 * Pins the exact strings of device naming: the path built from family, instance and system, the
 * bare name cut from it, the location text and the model name.
 */
#include <gtest/gtest.h>

#include "hx/devaccess/device_names.hpp"

using namespace hx::devaccess;

TEST(DeviceNames, FamiliesSystemsAndInstances) {
  struct Case {
    DriverFamily family;
    int instance;
    bool nt4;
    // Instance 0 adds no digit, and any other number follows the system suffix directly, so NT4
    // with instance 3 ends in NT43.
    const char* name;
  } cases[] = {
      {DriverFamily::Main, 0, false, "\\\\.\\HXD6W2K"},    {DriverFamily::Main, 0, true, "\\\\.\\HXD6NT4"},
      {DriverFamily::Second, 0, false, "\\\\.\\HXD3W2K"},  {DriverFamily::Second, 3, true, "\\\\.\\HXD3NT43"},
      {DriverFamily::Main, 10, false, "\\\\.\\HXD6W2K10"}, {DriverFamily::Main, 15, true, "\\\\.\\HXD6NT415"},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceName(c.family, c.instance, c.nt4), c.name);
  EXPECT_EQ(DeviceBaseName("\\\\.\\HXD6W2K10"), "HXD6W2K10");
}

TEST(DeviceNames, LocationTextAndModels) {
  EXPECT_EQ(LocationText(2, 11), "bus 2 dev 11");
  // A negative bus selects the slot form, while bus 0 is still a real bus.
  EXPECT_EQ(LocationText(-1, 4), "slot 4");
  EXPECT_EQ(LocationText(0, 0), "bus 0 dev 0");
  EXPECT_EQ(ChipModelName(0), "HX310");
  EXPECT_EQ(ChipModelName(0x0610), "HX610");
  EXPECT_EQ(ChipModelName(0x0350), "HX350");
  EXPECT_FALSE(ChipModelName(0x0290));
  EXPECT_FALSE(ChipModelName(0x1234));
}
