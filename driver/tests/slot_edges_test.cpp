// The edges of a session's shared region against a real hxboardd: a request or a
// reply that fills a slot to its last byte is carried like any other (one byte more
// is refused); the slots of a session take turns, so that the last one is not held
// back by the others' requests coming again and again; and slots whose calls timed
// out during a stall are used again only once the daemon answered them, so that the
// call after the stall is served.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "board_calls.hpp"
#include "hx/devaccess/discovery.hpp"
#include "hx/devaccess/shared_region.hpp"
#include "hx/devaccess/wire_layout.hpp"
#include "mapped_region.hpp"
#include "test_daemon.hpp"

using namespace hx::devaccess;
using namespace hx::testref;
using hx::testing::TestDaemon;
using namespace std::chrono_literals;
namespace shared = hx::devaccess::shared;

namespace {

// A x B mod N as it travels, its N operand padded with zero bytes (the daemon reads
// only the bytes its length names) until the encoding is `encodedBytes` long.
wire::ControlRequest PaddedMultiplication(Multiplication& model, std::size_t encodedBytes) {
  wire::ControlRequest request = MathWireRequest(HX_MATH_MOD_MUL, model.n, model.a, model.b, model.result);
  const std::uint32_t modulusRef = wire::Get32(request.record, wire::kMathW + 4);
  Bytes& modulus = request.buffers.at(modulusRef - 1).data;
  const std::size_t encoded = wire::EncodeControlRequest(request).size();
  modulus.resize(modulus.size() + (encodedBytes - encoded), 0);
  return request;
}

// A random-number request whose reply takes exactly `replyBytes`, as it travels.
wire::ControlRequest RandomFilling(std::size_t replyBytes) {
  wire::ControlRequest request = Request(IOCTL_HX_RNG_GENERATE, kHxResultSize);
  request.record.assign(kHxRngRequestSize, 0);
  request.buffers.push_back({wire::kBufferOut, {}});
  const std::size_t area = replyBytes - wire::ReplyBound(request);
  request.buffers[0].data.assign(area, 0);
  wire::Put32(request.record, wire::kRngLength, static_cast<std::uint32_t>(area * 8));
  wire::Put32(request.record, wire::kRngOutput, 1);
  wire::Put32(request.record, wire::kRngMode, 1);
  return request;
}

TEST(SlotEdges, ARequestThatFillsASlotExactlyIsAnsweredAndOneByteMoreIsRefused) {
  TestDaemon daemon;
  RegionClient client(Socket(daemon, DriverFamily::Main, 0));
  ASSERT_TRUE(client.ready());
  MappedRegion& region = client.region();

  Multiplication model(512);
  const wire::ControlRequest exact = PaddedMultiplication(model, shared::kPayloadBytes);
  ASSERT_EQ(wire::EncodeControlRequest(exact).size(), shared::kPayloadBytes);
  ASSERT_LE(wire::ReplyBound(exact), shared::kPayloadBytes);
  region.Publish(0, 1, wire::EncodeControlRequest(exact));
  auto reply = region.Answer(0, 1, 5s);
  ASSERT_TRUE(reply) << "no answer to a request of exactly " << shared::kPayloadBytes << " bytes";
  ASSERT_TRUE(reply->ok) << "a request that fits its slot exactly failed with error " << reply->error;
  ASSERT_EQ(reply->outBuffers.size(), 1u);
  Operand product;
  product.bytes = reply->outBuffers[0];
  product.bits = wire::Get32(reply->record, wire::kMathResult);
  EXPECT_EQ(product.Value(product.bits), model.expected()) << "the product is not OpenSSL's";

  // A length one beyond the payload cannot be a request the slot holds. (The byte
  // past the payload is the next slot's first, which this test does not use.)
  const wire::ControlRequest over = PaddedMultiplication(model, shared::kPayloadBytes + 1);
  region.Publish(0, 2, wire::EncodeControlRequest(over));
  auto refused = region.Answer(0, 2, 5s);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->error, kErrorInvalidParameter);
}

TEST(SlotEdges, AReplyThatFillsASlotExactlyReachesItsCaller) {
  TestDaemon daemon;
  // Written into a slot by hand: the daemon's side.
  {
    RegionClient client(Socket(daemon, DriverFamily::Main, 0));
    ASSERT_TRUE(client.ready());
    MappedRegion& region = client.region();
    const wire::ControlRequest request = RandomFilling(shared::kPayloadBytes);
    ASSERT_EQ(wire::ReplyBound(request), shared::kPayloadBytes);
    region.Publish(5, 9, wire::EncodeControlRequest(request));
    auto reply = region.Answer(5, 9, 5s);
    ASSERT_TRUE(reply) << "no answer whose reply fills the slot";
    EXPECT_TRUE(reply->ok) << "a reply that fits its slot exactly failed the call with error " << reply->error;
    EXPECT_EQ(shared::Word(region.Slot(5), shared::kLengthOffset).load(), shared::kPayloadBytes);
  }
  // Through a device handle: the client's side reads the full slot back.
  DeviceHandle device = OpenLibraryDevice();
  ASSERT_TRUE(device.valid());
  HxRngRequest record{};
  record.mode = 1;
  record.output = &record;  // any address: an empty area adds only its fixed cost
  wire::Marshaller empty(IOCTL_HX_RNG_GENERATE, &record, kHxRngRequestSize, kHxResultSize);
  Bytes area(shared::kPayloadBytes - wire::ReplyBound(*empty.Marshal()), 0);
  record.output = area.data();
  record.length = static_cast<std::uint32_t>(area.size() * 8);
  wire::Marshaller full(IOCTL_HX_RNG_GENERATE, &record, kHxRngRequestSize, kHxResultSize);
  ASSERT_EQ(wire::ReplyBound(*full.Marshal()), shared::kPayloadBytes);
  HxResult result{};
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_HX_RNG_GENERATE, &record, kHxRngRequestSize, &result, sizeof result))
      << "a reply that fits its slot exactly failed the call with error " << LastError();
  EXPECT_EQ(result.result, kResultOk);
  EXPECT_EQ(record.length, area.size() * 8);
  EXPECT_NE(std::count(area.begin(), area.end(), 0), static_cast<long>(area.size())) << "no random bytes came back";
}

TEST(SlotEdges, TheSlotsOfASessionTakeTurns) {
  // One worker, and a session whose first slots always have a long request waiting
  // again by the time the worker looks: its last slot's short request waits for one
  // turn of the others, not until they stop.
  TestDaemon daemon(kOneWorker);
  RegionClient client(Socket(daemon, DriverFamily::Main, 0));
  ASSERT_TRUE(client.ready());
  MappedRegion& region = client.region();
  LongExponentiation work(2048, 2048);
  Operand out = Operand::Out(work.n.bits);
  const wire::Bytes longRequest =
      wire::EncodeControlRequest(MathWireRequest(HX_MATH_MOD_EXP, work.n, work.m, work.e, out));

  constexpr std::uint32_t kLast = shared::kRegionSlots - 1;
  std::vector<std::uint32_t> sequence(shared::kRegionSlots, 1);
  for (std::uint32_t slot = 0; slot < kLast; ++slot) region.Publish(slot, sequence[slot], longRequest);
  region.Publish(kLast, 1, wire::EncodeControlRequest(Request(IOCTL_HX_GET_BOARD_COUNT, 4)));
  auto answered = [&](std::uint32_t slot) {
    return (shared::Word(region.Slot(slot), shared::kStateOffset).load() & shared::kSlotStateMask) ==
           shared::kSlotAnswer;
  };
  // One turn of every other slot, and as much again for where the worker was.
  constexpr int kFairShare = 2 * static_cast<int>(kLast);
  int before = 0;  // long requests answered before the last slot's
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (!answered(kLast) && before <= kFairShare && std::chrono::steady_clock::now() < giveUp) {
    for (std::uint32_t slot = 0; slot < kLast; ++slot) {
      if (!answered(slot)) continue;
      ++before;
      region.Publish(slot, ++sequence[slot], longRequest);
    }
    std::this_thread::yield();
  }
  ASSERT_TRUE(answered(kLast)) << "the last slot's request waited behind " << before
                               << " requests of the slots before it and was still not answered";
  EXPECT_LE(before, kFairShare);
}

TEST(SlotEdges, AfterEverySlotTimedOutInAStallTheNextCallIsServed) {
  TestDaemon daemon(kOneWorker);
  // Another session of its own, for the watch page.
  RegionClient watch(Socket(daemon, DriverFamily::Main, 0));
  ASSERT_TRUE(watch.ready());

  DeviceHandle device = OpenLibraryDevice();
  ASSERT_EQ(BoardCount(device), std::make_pair(true, 2u));
  device.SetTimeout(100ms);
  // The first call's request is taken by the worker, which stalls in the middle of it;
  // the others wait in the remaining slots. Every one of them times out. (A worker
  // that finished the first request before the stall began makes the test try again.)
  LongExponentiation work;
  bool stalledMidway = false;
  for (int attempt = 0; attempt < 3 && !stalledMidway; ++attempt) {
    auto first = std::async(std::launch::async, [&] { return work.Send(device) ? 0u : LastError(); });
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (watch.busyWorkers() == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    ASSERT_GT(watch.busyWorkers(), 0u) << "the worker never took the first request";
    daemon.Pause();
    const std::uint32_t error = first.get();
    stalledMidway = error != 0;
    if (!stalledMidway) daemon.Resume();
    ASSERT_TRUE(error == 0 || error == kErrorTimeout) << "the first call failed with error " << error;
  }
  ASSERT_TRUE(stalledMidway) << "the worker finished every first request before the daemon stopped";
  for (std::uint32_t call = 1; call < shared::kRegionSlots; ++call) {
    auto [ok, error] = BoardCount(device);
    ASSERT_FALSE(ok) << "call " << call << " was answered by a stopped daemon";
    ASSERT_EQ(error, kErrorTimeout) << "call " << call;
  }

  // The daemon goes on where it stopped, still computing the first request.
  daemon.Resume();
  device.SetTimeout(5s);
  auto [ok, answer] = BoardCount(device);
  EXPECT_TRUE(ok) << "the first call after the stall failed with error " << answer
                  << " (a slot whose request the daemon still held was given to it)";
  if (ok) {
    EXPECT_EQ(answer, 2u);
  }
  for (std::uint32_t call = 0; call < 3 * shared::kRegionSlots; ++call)
    ASSERT_EQ(BoardCount(device), std::make_pair(true, 2u)) << "call " << call << " after the stall";
}

}  // namespace
