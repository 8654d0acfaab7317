/*
 * Turns management records into text and back and checks that the values survive the trip, then
 * that bad numbers, unknown properties and another class name are refused.
 */
#include <gtest/gtest.h>

#include "hx/devaccess/management_data.hpp"

using namespace hx::devaccess;
using namespace hx::devaccess::management;

TEST(ManagementData, InformationRoundTripAndPath) {
  DeviceInformation info;
  info.instanceName = InstanceName(DriverFamily::Main, 2);
  info.statistics.keyOps = 42;
  info.statistics.boardStatus = 1;
  info.devName = DevName(DriverFamily::Main, 2, 0x0610, "slot 4");
  EXPECT_EQ(info.Path(), "HelixorDeviceInformation.InstanceName=\"HXD6W2K2\"");
  EXPECT_EQ(info.devName, "HX610 slot 4");
  auto parsed = ParseDeviceInformation(FormatDeviceInformation(info));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Values(), info.Values());
  // Trailing characters make the whole number invalid; it is not read as 12.
  EXPECT_FALSE(info.SetValue("hxKeyOps", "12x"));
  EXPECT_FALSE(info.SetValue("hxColour", "1"));
  EXPECT_FALSE(ParseDeviceInformation("Other.InstanceName=\"a\""));
}

TEST(ManagementData, EventRoundTrip) {
  // Bus and device appear both in the name and as numbers, and the two are carried separately.
  EventRecord event{"HXD6W2K1", 2, "HX600 bus 2 dev 11", 2, 11};
  auto parsed = ParseEvent(FormatEvent(event));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->trapCause, 2u);
  EXPECT_EQ(parsed->devName, "HX600 bus 2 dev 11");
  EXPECT_EQ(parsed->bus, 2);
}
