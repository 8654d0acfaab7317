// The table of control codes against a real hxboardd: each code is answered on the
// thread its row names (a computing one on a worker, behind the request the only
// worker is busy with; any other at once by the event loop), a shared-region slot
// carries every code but the socket-only ones, and fault injection names every code.
// The requests of every row go to a board of the second family, so that a simulated
// failure or reset leaves the main family's board computing the long request alone.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "board_calls.hpp"
#include "hx/devaccess/control_codes.hpp"
#include "mapped_region.hpp"
#include "test_daemon.hpp"

using namespace hx::devaccess;
using namespace hx::testref;
using hx::testing::TestDaemon;
using namespace std::chrono_literals;

namespace {

// The default boards, a second-family board for the table's requests, one worker.
const std::string kTableBoards = std::string(kDefaultBoardsToml) + R"(
[[board]]
type = 0x0350
family = "second"
bus = 5
device = 1
[limits]
workers = 1
)";

// Whether the daemon has written an answer to `client` that nobody read yet.
bool AnswerWaiting(const RawClient& client) {
  pollfd p{client.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

std::string Hex(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", code);
  return text;
}

TEST(ControlCodeTable, EachCodeIsAnsweredOnTheThreadItsRowNames) {
  TestDaemon daemon(kTableBoards);
  RegionClient watch(Socket(daemon, DriverFamily::Main, 0));
  ASSERT_TRUE(watch.ready());
  RawClient busy(Socket(daemon, DriverFamily::Main, 1));
  RawClient caller(Socket(daemon, DriverFamily::Second, 0));
  ASSERT_TRUE(busy.Open() && caller.Open());
  LongExponentiation work;
  Operand result = Operand::Out(work.n.bits);
  const wire::ControlRequest longRequest = MathWireRequest(HX_MATH_MOD_EXP, work.n, work.m, work.e, result);

  for (const ControlCodeInfo& row : kControlCodes) {
    // An event wait waits for an event; the event tests cover it.
    if (row.Has(kAwaitsEvent)) continue;
    SCOPED_TRACE(row.name);
    // The only worker computes a long request. On one worker, a request that goes to
    // a worker is answered after it; the event loop answers any other meanwhile.
    // (A long request that ended before the call was answered makes it try again.)
    bool decided = false;
    for (int attempt = 0; attempt < 3 && !decided; ++attempt) {
      // The worker's count of the previous request may not have dropped yet: seen
      // busy then, the worker might take this row's call before the long request.
      const auto giveUp = std::chrono::steady_clock::now() + 5s;
      while (watch.busyWorkers() != 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
      ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the worker stayed busy after its answers";
      ASSERT_TRUE(busy.Send(longRequest));
      while (watch.busyWorkers() == 0 && !AnswerWaiting(busy) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
      ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the worker never took the long request";
      ASSERT_TRUE(caller.Send(Request(row.code, row.replySize)));
      ASSERT_TRUE(caller.Receive()) << "no answer";
      const bool longDone = AnswerWaiting(busy);
      if (row.Has(kComputes)) {
        EXPECT_TRUE(longDone) << "a computing code was answered while the only worker was busy: by the event loop";
        decided = true;
      } else {
        decided = !longDone;
      }
      ASSERT_TRUE(busy.Receive());
    }
    EXPECT_TRUE(decided) << "a code answered at once waited for the busy worker";
  }
}

TEST(ControlCodeTable, ASlotCarriesEveryCodeButTheSocketOnlyOnes) {
  TestDaemon daemon(kTableBoards);
  RegionClient client(Socket(daemon, DriverFamily::Second, 0));
  ASSERT_TRUE(client.ready());
  std::uint32_t sequence = 0;
  for (const ControlCodeInfo& row : kControlCodes) {
    SCOPED_TRACE(row.name);
    client.region().Publish(0, ++sequence, wire::EncodeControlRequest(Request(row.code, row.replySize)));
    auto reply = client.region().Answer(0, sequence, 5s);
    ASSERT_TRUE(reply) << "the slot was not answered";
    const bool refused = !reply->ok && reply->error == kErrorInvalidFunction;
    EXPECT_EQ(refused, row.Has(kSocketOnly))
        << (refused ? "a slot refused a code it carries" : "a slot carried a socket-only code");
  }
}

TEST(ControlCodeTable, FaultInjectionNamesEveryCode) {
  TestDaemon daemon;
  for (const ControlCodeInfo& row : kControlCodes) {
    for (const std::string& named : {std::string(row.name), Hex(row.code)}) {
      SCOPED_TRACE(named);
      EXPECT_NO_THROW(daemon.Command({"inject", "1", "refuse", "1", named}));
      EXPECT_NO_THROW(daemon.Command({"inject", "1", "clear"}));
    }
  }
  EXPECT_ANY_THROW(daemon.Command({"inject", "1", "refuse", "1", "IOCTL_HX_NO_SUCH_CODE"}));
  EXPECT_ANY_THROW(daemon.Command({"inject", "1", "refuse", "1", Hex(HxControlCode(0x804))}));
}

}  // namespace
