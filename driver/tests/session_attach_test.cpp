// Attaching further connections to a session: a session opened on one device
// instance is reachable only through that instance's sockets (its Windows 2000 and
// NT 4.0 names alike), never through another instance's or the other family's.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "daemon_probe.hpp"
#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/device_names.hpp"
#include "hx/devaccess/records.hpp"
#include "test_daemon.hpp"

using namespace hx::devaccess;
using namespace hx::testref;
using hx::testing::TestDaemon;
using namespace std::chrono_literals;

namespace {

// The default boards and one of the second family, so that both families have a
// board 1 and an instance 0.
const std::string kBothFamilies =
    std::string(kDefaultBoardsToml) + "[[board]]\ntype = 0x0320\nfamily = \"second\"\nslot = 6\n";

struct Endpoint {
  DriverFamily family;
  int instance;
  bool nt4;
};

std::filesystem::path SocketOf(const TestDaemon& daemon, const Endpoint& at) {
  return daemon.deviceDir() / std::string(DeviceBaseName(DeviceName(at.family, at.instance, at.nt4)));
}

const char* FamilyName(DriverFamily family) { return family == DriverFamily::Main ? "main" : "second"; }

TEST(SessionAttach, OnlyTheSessionsOwnInstanceTakesItsConnections) {
  TestDaemon daemon(kBothFamilies);
  struct Case {
    Endpoint opened;
    Endpoint attached;
    bool accepted;
  };
  constexpr auto kMain = DriverFamily::Main;
  constexpr auto kSecond = DriverFamily::Second;
  const Case cases[] = {
      {{kMain, 1, false}, {kMain, 1, false}, true},     // the same socket
      {{kMain, 1, false}, {kMain, 1, true}, true},      // the same instance under its NT 4.0 name
      {{kMain, 1, false}, {kMain, 2, false}, false},    // another board
      {{kMain, 1, false}, {kMain, 0, false}, false},    // the family's instance 0
      {{kMain, 0, false}, {kMain, 1, false}, false},    // from instance 0 to a board
      {{kMain, 1, false}, {kSecond, 1, false}, false},  // the other family's board 1
      {{kMain, 0, false}, {kSecond, 0, false}, false},  // the other family's instance 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("session on ") + FamilyName(c.opened.family) + " " + std::to_string(c.opened.instance) +
                 ", attached on " + FamilyName(c.attached.family) + " " + std::to_string(c.attached.instance) +
                 (c.attached.nt4 ? " (NT 4.0 name)" : ""));
    RawClient owner(SocketOf(daemon, c.opened));
    ASSERT_TRUE(owner.Open());
    RawClient other(SocketOf(daemon, c.attached));
    ASSERT_TRUE(other.connected());
    auto error = other.Attach(owner.session(), owner.token());
    ASSERT_TRUE(error) << "the daemon did not answer the attach";
    if (c.accepted) {
      EXPECT_EQ(*error, 0u);
      auto reply = other.Call(Request(IOCTL_HX_GET_BOARD_COUNT, 4));
      ASSERT_TRUE(reply);
      EXPECT_TRUE(reply->ok);
      continue;
    }
    if (*error != kErrorInvalidHandle) {
      ADD_FAILURE() << "a session of one instance was attached through another's socket (error " << *error << ")";
      continue;
    }
    // Nothing reaches a board through the refused connection: the daemon closed it.
    EXPECT_TRUE(Eventually([&] { return other.ClosedByPeer(); }, 5s)) << "the refused connection stays open";
    other.Send(Request(IOCTL_HX_SELF_TEST, kHxResultSize));
    EXPECT_FALSE(other.Receive()) << "a request on the refused connection was answered";
    // The owner's session is untouched.
    auto reply = owner.Call(Request(IOCTL_HX_GET_BOARD_COUNT, 4));
    ASSERT_TRUE(reply);
  }
}

TEST(SessionAttach, AWrongTokenAttachesNowhere) {
  TestDaemon daemon;
  RawClient owner(SocketOf(daemon, {DriverFamily::Main, 1, false}));
  ASSERT_TRUE(owner.Open());
  RawClient other(SocketOf(daemon, {DriverFamily::Main, 1, false}));
  auto error = other.Attach(owner.session(), owner.token() ^ 1);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, kErrorInvalidHandle);
}

}  // namespace
