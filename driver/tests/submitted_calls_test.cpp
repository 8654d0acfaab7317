// Calls submitted without waiting (DeviceIoControlSubmit) against a real hxboardd:
// many of them from one thread are answered through their slots' descriptors with
// OpenSSL's results; a stopped daemon makes a descriptor readable at the call's
// deadline and the call gives up; a killed daemon, a closed handle and a forked child
// end the pending calls they concern.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "board_calls.hpp"
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/discovery.hpp"
#include "hx/devaccess/shared_region.hpp"
#include "test_daemon.hpp"

using namespace hx::devaccess;
using namespace hx::testref;
using hx::testing::TestDaemon;
using namespace std::chrono_literals;

namespace {

// A x B mod N submitted on `device`: its record and operands stay with it.
struct SubmittedMultiplication {
  explicit SubmittedMultiplication(int bits) : model(bits) {}
  bool Submit(const DeviceHandle& device, std::chrono::milliseconds within) {
    record.w = model.n.Number();
    record.y = model.a.Number();
    record.z = model.b.Number();
    record.result = model.result.Number();
    record.operation = HX_MATH_MOD_MUL;
    pending = DeviceIoControlSubmit(within, device, IOCTL_HX_MATH_REQUEST, &record, kHxMathRequestSize, &reply,
                                    kHxResultSize);
    return pending != nullptr;
  }
  bool Right() const {
    Operand product = model.result;
    return reply.result == kResultOk && product.Value(record.result.bits) == model.expected();
  }
  Multiplication model;
  HxMathRequest record{};
  HxResult reply{};
  std::unique_ptr<PendingControl> pending;
};

// Whether `fd` turns readable within `limit`.
bool ReadableWithin(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// Waits on the descriptor of a call until Collect ends it; the state it ended in.
// `looks` counts the calls of Collect.
PendingControl::State Finish(PendingControl& pending, std::chrono::milliseconds limit, int* looks = nullptr) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (looks != nullptr) ++*looks;
    const PendingControl::State state = pending.Collect();
    if (state != PendingControl::State::Pending) return state;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms || !ReadableWithin(pending.descriptor(), left)) return PendingControl::State::Pending;
  }
}

TEST(SubmittedCalls, ManyFromOneThreadAreAnsweredThroughTheirDescriptors) {
  TestDaemon daemon;
  DeviceHandle device = OpenLibraryDevice();
  ASSERT_TRUE(device.valid());
  // Every slot of the region at once: all are submitted, none waits.
  std::vector<std::unique_ptr<SubmittedMultiplication>> calls;
  for (std::uint32_t i = 0; i < shared::kRegionSlots; ++i) {
    calls.push_back(std::make_unique<SubmittedMultiplication>(1024));
    ASSERT_TRUE(calls.back()->Submit(device, 5000ms))
        << "call " << i << " of " << shared::kRegionSlots << " was not submitted (error " << LastError() << ")";
    ASSERT_GE(calls.back()->pending->descriptor(), 0);
  }
  // One more finds no slot: the caller is told to take the call that waits.
  SubmittedMultiplication extra(1024);
  EXPECT_FALSE(extra.Submit(device, 5000ms));
  EXPECT_EQ(LastError(), 0u) << "no free slot is not a failure";

  std::size_t done = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (done < calls.size() && std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> waits;
    for (const auto& call : calls)
      if (call->pending) waits.push_back({call->pending->descriptor(), POLLIN, 0});
    ASSERT_GT(::poll(waits.data(), waits.size(), 5000), 0) << "no descriptor turned readable; " << done << " done";
    for (auto& call : calls) {
      if (!call->pending) continue;
      const PendingControl::State state = call->pending->Collect();
      if (state == PendingControl::State::Pending) continue;
      ASSERT_EQ(state, PendingControl::State::Done) << "error " << LastError();
      EXPECT_TRUE(call->Right()) << "a product is not OpenSSL's";
      call->pending.reset();
      ++done;
    }
  }
  EXPECT_EQ(done, calls.size());
  // The slots are free again, and the calls that wait still work beside them.
  SubmittedMultiplication after(1024);
  ASSERT_TRUE(after.Submit(device, 5000ms));
  EXPECT_EQ(Finish(*after.pending, 5s), PendingControl::State::Done);
  EXPECT_TRUE(after.Right());
  EXPECT_TRUE(Multiplication(512).Send(device).second);
}

TEST(SubmittedCalls, AStoppedDaemonMakesTheDescriptorReadableAtTheDeadline) {
  TestDaemon daemon;
  DeviceHandle device = OpenLibraryDevice();
  ASSERT_TRUE(device.valid());
  daemon.Pause();
  SubmittedMultiplication call(1024);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(call.Submit(device, 300ms)) << "error " << LastError();
  EXPECT_FALSE(ReadableWithin(call.pending->descriptor(), 150ms)) << "readable long before the deadline";
  ASSERT_TRUE(ReadableWithin(call.pending->descriptor(), 3000ms)) << "not readable at the deadline";
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(call.pending->Collect(), PendingControl::State::Failed);
  EXPECT_EQ(LastError(), kErrorTimeout);
  call.pending.reset();
  // Once the daemon goes on, the slot given up on is answered and the session serves.
  daemon.Resume();
  SubmittedMultiplication next(1024);
  ASSERT_TRUE(next.Submit(device, 5000ms));
  EXPECT_EQ(Finish(*next.pending, 5s), PendingControl::State::Done);
  EXPECT_TRUE(next.Right());
}

// A slot's timer is armed for the deadline of a call before when that comes no later:
// a call with a sooner deadline than the last one in its slot, or a later one, still
// gives up at its own deadline, and not before.
TEST(SubmittedCalls, ACallInASlotUsedBeforeGivesUpAtItsOwnDeadline) {
  const struct {
    const char* name;
    std::chrono::milliseconds before, deadline;
  } cases[] = {{"sooner than the call before", 5000ms, 300ms}, {"later than the call before", 200ms, 600ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDaemon daemon;
    DeviceHandle device = OpenLibraryDevice();
    ASSERT_TRUE(device.valid());
    SubmittedMultiplication earlier(1024);
    ASSERT_TRUE(earlier.Submit(device, c.before));
    ASSERT_EQ(Finish(*earlier.pending, 5s), PendingControl::State::Done);
    earlier.pending.reset();
    daemon.Pause();
    SubmittedMultiplication call(1024);  // in the slot the earlier call left: none other is out
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(call.Submit(device, c.deadline));
    int looks = 0;
    EXPECT_EQ(Finish(*call.pending, 3s, &looks), PendingControl::State::Failed) << "the call did not give up";
    EXPECT_EQ(LastError(), kErrorTimeout);
    // Woken at the deadline, and at most once before it by the earlier call's.
    EXPECT_LE(looks, 3) << "the descriptor stayed readable before the deadline";
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, c.deadline - 10ms) << "gave up before its deadline";
    EXPECT_LT(took, c.deadline + 500ms) << "gave up long after its deadline";
    daemon.Resume();
  }
}

TEST(SubmittedCalls, AKilledDaemonOrAClosedHandleEndsThePendingCalls) {
  for (const bool kill : {true, false}) {
    SCOPED_TRACE(kill ? "daemon killed" : "handle closed");
    TestDaemon daemon;
    DeviceHandle device = OpenLibraryDevice();
    ASSERT_TRUE(device.valid());
    daemon.Pause();
    SubmittedMultiplication call(1024);
    ASSERT_TRUE(call.Submit(device, 5000ms));
    const auto start = std::chrono::steady_clock::now();
    if (kill) {
      daemon.Kill();
    } else {
      device.Close();
    }
    ASSERT_TRUE(ReadableWithin(call.pending->descriptor(), 2000ms)) << "the pending call was not ended";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(call.pending->Collect(), PendingControl::State::Failed);
    EXPECT_EQ(LastError(), kill ? kErrorDeviceGone : kErrorInvalidHandle);
    if (!kill) daemon.Resume();
  }
}

TEST(SubmittedCalls, ADaemonShortOfDescriptorsOffersNoneForSlotsAndCallsWaitInstead) {
  // Its descriptor limit all taken by the connections it admits: a region comes
  // without notify descriptors, and a call to be submitted takes the path that waits.
  TestDaemon daemon({}, false);
  daemon.SetFileLimit(256);
  daemon.Start();
  RawClient raw(Socket(daemon, DriverFamily::Main, 0));
  auto open = raw.OpenShared();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->slots, shared::kRegionSlots);
  EXPECT_EQ(open->notify, 0u);
  EXPECT_EQ(open->descriptors.size(), shared::kRegionDescriptors);
  DeviceHandle device = OpenLibraryDevice();
  ASSERT_TRUE(device.valid());
  SubmittedMultiplication call(1024);
  EXPECT_FALSE(call.Submit(device, 5000ms));
  EXPECT_EQ(LastError(), 0u) << "not a failure: the call is to wait";
  EXPECT_TRUE(Multiplication(1024).Send(device).second);
}

TEST(SubmittedCalls, AChildNeverCollectsItsParentsCall) {
  TestDaemon daemon;
  DeviceHandle device = OpenLibraryDevice();
  ASSERT_TRUE(device.valid());
  daemon.Pause();
  SubmittedMultiplication call(1024);
  ASSERT_TRUE(call.Submit(device, 5000ms));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The slot is the parent's: the child's look ends the call without touching it.
    const bool ended = call.pending->Collect() == PendingControl::State::Failed && LastError() == kErrorDeviceGone;
    call.pending.reset();
    ::_exit(ended ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child collected its parent's call";
  daemon.Resume();
  EXPECT_EQ(Finish(*call.pending, 5s), PendingControl::State::Done) << "the parent lost its answer";
  EXPECT_TRUE(call.Right());
}

}  // namespace
