// The emulated driver's devices: discovery and naming, board addressing, failure,
// reset and events, concurrency on one handle, bad requests, and a daemon that goes
// away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "driver_client.hpp"
#include "hx/devaccess/discovery.hpp"
#include "hx/devaccess/driver_file.hpp"
#include "hx/devaccess/wire_layout.hpp"
#include "ossl_reference.hpp"
#include "test_daemon.hpp"

using namespace hx::devaccess;
using namespace hx::testref;
using hx::testing::TestDaemon;

namespace {

// Runs the driver daemon with a chosen board configuration, opens handles to its device names and
// checks what control requests, statistics and events come back. Info and Simple wrap the two most
// repeated requests, while key requests are built from Operand buffers and sent with
// SendKeyRequest. The TestDaemon object is the second way in: its commands inject faults, raise
// events and read counters, so a test can compare what a client saw with what the daemon counted.
// Tests using the default configuration rely on board 1 at bus 2 device 11 and board 2 in slot 4.
constexpr const char* kMixedFamilies = R"(
driver_version = "3.4.5"
[[board]]
type = 0x0600
family = "main"
bus = 2
device = 11
[[board]]
type = 0x0610
family = "main"
slot = 4
[[board]]
type = 0x0350
family = "second"
bus = 5
device = 1
)";

// Instance numbers start at 1 while the device numbers here start at 0, so instance n sits at
// device n - 1 and the tenth board reports bus 3 device 9.
std::string TenBoards() {
  std::string config;
  for (int i = 0; i < 10; ++i) config += "[[board]]\ntype = 0x0600\nbus = 3\ndevice = " + std::to_string(i) + "\n";
  return config;
}

// Without a board number the request carries no input and the handle's own board answers. With
// one, its four bytes are the input, which is how a handle on instance 0 picks a board. A failed
// call is recorded by EXPECT_TRUE but does not stop the test.
HxDeviceInfo Info(const DeviceHandle& device, std::optional<std::uint32_t> board = std::nullopt) {
  HxDeviceInfo info{};
  std::uint32_t number = board.value_or(0);
  EXPECT_TRUE(
      DeviceIoControl(device, IOCTL_HX_GET_DEVICE_INFO, board ? &number : nullptr, board ? 4 : 0, &info, sizeof info));
  return info;
}

// Sends a request that has no input and answers with an HxResult. The record starts zeroed, and a
// caller that must tell a refused call from a returned result passes `called`.
HxResult Simple(const DeviceHandle& device, std::uint32_t code, bool* called = nullptr) {
  HxResult result{};
  const bool ok = DeviceIoControl(device, code, nullptr, 0, &result, sizeof result);
  if (called) *called = ok;
  return result;
}

// Instance numbers are counted per family, so main has instances 1 and 2 and second has its own
// instance 1. Discovery lists one device per instance number and prefers main, which is why the
// HX350 appears only when it is opened by its second-family name.
TEST(Discovery, MainAndSecondFamiliesAndTheTable) {
  TestDaemon daemon(kMixedFamilies);
  DeviceTable table;
  std::vector<int> treeItems;
  auto handles = DiscoverInstances(table, [&](int i, const DeviceHandle& h, DeviceTable&) {
    EXPECT_TRUE(h.valid());
    treeItems.push_back(i);
  });
  // Instances 0 to 2 exist under the main family; the second family's instance 1 is
  // hidden behind the main family's.
  EXPECT_EQ(treeItems, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(table.mainFamilyFound);
  // Instance 0 gets a tree item and a path but is not counted as a board, so three callbacks go
  // with a count of two.
  EXPECT_EQ(table.openedCount, 2);
  EXPECT_EQ(table.instances[0].devicePath, "\\\\.\\HXD6W2K");
  EXPECT_EQ(table.instances[1].devicePath, "\\\\.\\HXD6W2K1");
  EXPECT_EQ(table.instances[1].locationText, "bus 2 dev 11");
  EXPECT_EQ(table.instances[2].locationText, "slot 4");
  EXPECT_EQ(table.instances[3].devicePath, "");
  EXPECT_FALSE(handles[3].valid());

  // The second family on its own: its instance 1 answers for the HX350.
  DeviceHandle second = OpenBoardDevice(DeviceName(DriverFamily::Second, 1));
  ASSERT_TRUE(second.valid());
  EXPECT_EQ(Info(second).deviceType, kChipHx350);
  EXPECT_EQ(ReadLocationText(second), "bus 5 dev 1");
  EXPECT_EQ(ReadDriverFileVersion(DriverFilePath()), "3.4.5");
}

// With no main family the callback never runs, yet the board is still opened, counted and entered
// in the table. Code that relies on the callback alone would therefore miss boards of the second
// family.
TEST(Discovery, OnlySecondFamily) {
  TestDaemon daemon("[[board]]\ntype = 0x0600\nfamily = \"second\"\nslot = 7\n");
  DeviceTable table;
  int treeItems = 0;
  DiscoverInstances(table, [&](int, const DeviceHandle&, DeviceTable&) { ++treeItems; });
  EXPECT_EQ(treeItems, 0);
  EXPECT_FALSE(table.mainFamilyFound);
  EXPECT_EQ(table.openedCount, 1);
  EXPECT_EQ(table.instances[1].devicePath, "\\\\.\\HXD3W2K1");
  EXPECT_EQ(table.instances[1].locationText, "slot 7");
}

// Separates two outcomes that both leave no board: a count of 0 when the driver answers on
// instance 0 without boards, and -1 when nothing can be opened. The inner scope ends the daemon
// before the second half begins.
TEST(Discovery, OnlyInstanceZeroAndNoDaemon) {
  {
    TestDaemon daemon("families = [\"main\"]\n");
    DeviceTable table;
    DiscoverInstances(table);
    EXPECT_EQ(table.openedCount, 0) << "instance 0 is not a board";
    EXPECT_EQ(table.instances[0].devicePath, "\\\\.\\HXD6W2K");
  }
  // An empty folder stands for a machine without the driver, so opening reports that the file is
  // not found instead of a timeout or a lost device.
  hx::testing::TempDir empty;
  ::setenv("HX_DEVICE_DIR", empty.path().c_str(), 1);
  DeviceTable table;
  DiscoverInstances(table);
  EXPECT_EQ(table.openedCount, -1);
  EXPECT_FALSE(OpenLibraryDevice().valid());
  EXPECT_EQ(LastError(), kErrorFileNotFound);
}

// The instance number is appended to the base name without a separator, so HXD6NT4 and 10 give
// HXD6NT410. The variable is set before the daemon starts and stays set through discovery, so the
// whole exchange happens under the same naming.
TEST(Discovery, Nt4NamesAndInstanceTen) {
  ::setenv("HX_OS_VERSION", "nt4", 1);
  TestDaemon daemon(TenBoards());
  EXPECT_EQ(DeviceName(DriverFamily::Main, 10), "\\\\.\\HXD6NT410");
  DeviceTable table;
  DiscoverInstances(table);
  ::unsetenv("HX_OS_VERSION");
  // Ten boards are found although instance 0 is also present, and the entry after the last board
  // keeps an empty path.
  EXPECT_EQ(table.openedCount, 10);
  EXPECT_EQ(table.instances[10].devicePath, "\\\\.\\HXD6NT410");
  EXPECT_EQ(table.instances[10].locationText, "bus 3 dev 9");
  EXPECT_EQ(table.instances[11].devicePath, "");
}

// A handle on instance 0 reaches a board by the number in the request, while a handle on a
// numbered instance needs none. Both routes to board 2 must report the same chip.
TEST(Addressing, InstanceZeroAnswersForNumberedBoards) {
  TestDaemon daemon;
  DeviceHandle all = OpenBoardDevice(DeviceName(DriverFamily::Main, 0));
  DeviceHandle second = OpenBoardDevice(DeviceName(DriverFamily::Main, 2));
  std::uint32_t count = 0;
  ASSERT_TRUE(DeviceIoControl(all, IOCTL_HX_GET_BOARD_COUNT, nullptr, 0, &count, sizeof count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Info(all, 2).deviceType, kChipHx610);
  EXPECT_EQ(Info(second).deviceType, kChipHx610);
  EXPECT_EQ(Info(all, 1).deviceType, kChipHx600);
  HxDeviceInfo info{};
  // One past the count of 2, so this is the smallest board number that has to be refused.
  std::uint32_t bad = 3;
  EXPECT_FALSE(DeviceIoControl(all, IOCTL_HX_GET_DEVICE_INFO, &bad, 4, &info, sizeof info));

  // Statistics by location, slot form included, and as totals with 4 zero bytes.
  HxStatsQuery slot{-1, 4};
  HxStatsReply stats{};
  EXPECT_TRUE(DeviceIoControl(all, IOCTL_HX_GET_STATISTICS, &slot, sizeof slot, &stats, sizeof stats));
  HxStatsQuery missing{9, 9};
  EXPECT_FALSE(DeviceIoControl(all, IOCTL_HX_GET_STATISTICS, &missing, sizeof missing, &stats, sizeof stats));
  std::uint32_t zero = 0;
  EXPECT_TRUE(DeviceIoControl(all, IOCTL_HX_GET_STATISTICS, &zero, 4, &stats, sizeof stats));

  HxPciConfig pci{};
  EXPECT_TRUE(DeviceIoControl(second, IOCTL_HX_GET_PCI_CONFIG, nullptr, 0, &pci, sizeof pci));
  EXPECT_NE(pci.vendorId, 0u);
}

// Follows one board through failure and reset while the other keeps working. The counters checked
// midway are exact, so an extra request added before them changes the expected numbers.
TEST(FailureAndReset, SimulatedFailureFailsOperationsUntilReset) {
  TestDaemon daemon;
  DeviceHandle board1 = OpenBoardDevice(DeviceName(DriverFamily::Main, 1));
  DeviceHandle all = OpenBoardDevice(DeviceName(DriverFamily::Main, 0));
  // A handle of its own for events, opened before the failure is simulated, so that the three
  // events are waiting for it when they are read at the end.
  DeviceHandle events = OpenBoardDevice(DeviceName(DriverFamily::Main, 0));

  EXPECT_EQ(Simple(board1, IOCTL_HX_SELF_TEST).result, kResultPassed);
  ASSERT_TRUE(DeviceIoControl(board1, IOCTL_HX_SIMULATE_FAILURE, nullptr, 0, nullptr, 0));
  HxResult selfTest = Simple(board1, IOCTL_HX_SELF_TEST);
  EXPECT_NE(selfTest.result, kResultPassed);
  EXPECT_NE(selfTest.mcr, 0u);
  EXPECT_NE(selfTest.control, 0u);
  EXPECT_NE(selfTest.status, 0u);
  EXPECT_NE(selfTest.errAddr, 0u);

  // Operations on the failed board fail; instance 0 skips it and uses the other one.
  Operand out = Operand::Out(32), in = Operand::In({5}), mod = Operand::In({23}), exp = Operand::In({3});
  // Computes 5^3 mod 23, which is 125 mod 23 = 10. The request is local, so the length written
  // back goes into it and `out` keeps its full 32-bit capacity for the next call.
  auto modExp = [&](const DeviceHandle& device) {
    HxKeyRequest request{};
    request.opcode = HX_OP_RSA_MOD_EXP;
    request.rsa.output = out.Number();
    request.rsa.input = in.Number();
    request.rsa.modulus = mod.Number();
    request.rsa.exponent = exp.Number();
    return SendKeyRequest(device, request);
  };
  EXPECT_NE(modExp(board1).result.result, kResultOk);
  // Four requests in a row, so that one landing on the healthy board by chance is not enough to
  // pass.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(modExp(all).result.result, kResultOk);
  auto stats1 = daemon.Stats("1"), stats2 = daemon.Stats("2");
  // The failed board counted one self test and one key request, the single call on board1 above.
  // All four requests through instance 0 are found on board 2, which shows that skipping the
  // failed board adds no errors to it.
  EXPECT_EQ(stats1[9], 1u) << "boardStatus";
  EXPECT_EQ(stats1[8], 1u) << "selfTestErrs";
  EXPECT_EQ(stats1[6], 1u) << "keyErrs";
  EXPECT_EQ(stats2[4], 4u) << "keyOps";

  // The reset has to come before the next self test and key request, which then pass, and it also
  // returns the board status to 0.
  EXPECT_EQ(Simple(board1, IOCTL_HX_RESET).result, kResultPassed);
  EXPECT_EQ(Simple(board1, IOCTL_HX_SELF_TEST).result, kResultPassed);
  EXPECT_EQ(modExp(board1).result.result, kResultOk);
  EXPECT_EQ(daemon.Stats("1")[9], 0u);

  // The handle opened before all this saw failure, self test failed, reset, in order.
  std::vector<std::uint32_t> codes;
  for (int i = 0; i < 3; ++i) {
    HxEvent event{};
    ASSERT_TRUE(DeviceIoControl(events, IOCTL_HX_WAIT_EVENT, nullptr, 0, &event, sizeof event));
    EXPECT_EQ(event.bus, 2);
    EXPECT_EQ(event.device, 11);
    codes.push_back(event.eventCode);
  }
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{kEventBoardFailure, kEventSelfTestFailed, kEventBoardReset}));
}

// The injected faults differ in where they show: fail-result gives an error in the result record,
// corrupt reports success with a wrong value, and refuse fails the device call itself. Callers
// must therefore check `called`, the result and, where it matters, the value.
TEST(FaultInjection, FailResultCorruptAndRefuse) {
  TestDaemon daemon;
  DeviceHandle board = OpenBoardDevice(DeviceName(DriverFamily::Main, 1));
  Operand in = Operand::In({5}), mod = Operand::In({23}), exp = Operand::In({3});
  auto modExp = [&](Operand& out) {
    HxKeyRequest request{};
    request.opcode = HX_OP_RSA_MOD_EXP;
    request.rsa.output = out.Number();
    request.rsa.input = in.Number();
    request.rsa.modulus = mod.Number();
    request.rsa.exponent = exp.Number();
    return SendKeyRequest(board, request);
  };
  Operand out = Operand::Out(32);
  daemon.Command({"inject", "1", "fail-result", "1"});
  EXPECT_NE(modExp(out).result.result, kResultOk);
  EXPECT_EQ(modExp(out).result.result, kResultOk) << "the fault was for one request";
  EXPECT_EQ(out.Value(32), Bytes{125 % 23});

  daemon.Command({"inject", "1", "corrupt"});
  Operand corrupted = Operand::Out(32);
  EXPECT_EQ(modExp(corrupted).result.result, kResultOk);
  // The result code was good in the line before, so only comparing the number reveals this fault.
  EXPECT_NE(corrupted.Value(32), Bytes{125 % 23});

  daemon.Command({"inject", "1", "refuse"});
  EXPECT_FALSE(modExp(out).called);
  EXPECT_FALSE(DeviceIoControl(board, IOCTL_HX_GET_LOCATION, nullptr, 0, nullptr, 0));
  daemon.Command({"inject", "1", "clear"});
  EXPECT_TRUE(modExp(out).called);

  // A fault for one control code alone: the board's other requests go on succeeding.
  ASSERT_EQ(daemon.Ctl({"inject", "1", "refuse", "1", "IOCTL_HX_GET_PCI_CONFIG"}).status, 0);
  HxLocation location{};
  HxPciConfig pci{};
  // The location and key requests pass without using up the fault. It is still there for the first
  // PCI request, and the second one then succeeds.
  EXPECT_TRUE(DeviceIoControl(board, IOCTL_HX_GET_LOCATION, nullptr, 0, &location, sizeof location));
  EXPECT_TRUE(modExp(out).called);
  EXPECT_FALSE(DeviceIoControl(board, IOCTL_HX_GET_PCI_CONFIG, nullptr, 0, &pci, sizeof pci));
  EXPECT_TRUE(DeviceIoControl(board, IOCTL_HX_GET_PCI_CONFIG, nullptr, 0, &pci, sizeof pci)) << "one request";
  // A count of 0 keeps the fault until it is cleared, and the control code may be given as a
  // number instead of a name. The self test below passes because the fault is tied to the key
  // request's code.
  daemon.Command({"inject", "1", "fail-result", "0", "0x222007"});
  EXPECT_NE(modExp(out).result.result, kResultOk);
  EXPECT_NE(modExp(out).result.result, kResultOk) << "until cleared";
  EXPECT_EQ(Simple(board, IOCTL_HX_SELF_TEST).result, kResultPassed);
  daemon.Command({"inject", "1", "clear"});
  EXPECT_EQ(modExp(out).result.result, kResultOk);
  // An unknown name and numbers that match no control code are rejected by the command itself, so
  // a typing error cannot leave a test running without its fault.
  for (const char* code : {"IOCTL_HX_NOTHING", "0x222013", "7"}) {
    EXPECT_NE(daemon.Ctl({"inject", "1", "refuse", "1", code}).status, 0) << code << " is no control code";
  }
  EXPECT_NE(daemon.Ctl({"inject", "1", "wait-fail", "1", "IOCTL_HX_WAIT_EVENT"}).status, 0)
      << "event waits fail by their count alone";
}

// The statistics and event records as bytes at their documented offsets, not through
// the record structures that the daemon shares with its clients.
TEST(Records, StatisticsAndEventsHaveTheDocumentedBytes) {
  TestDaemon daemon;
  DeviceHandle all = OpenBoardDevice(DeviceName(DriverFamily::Main, 0));
  // Puts four bytes together, lowest first. The top byte is widened to unsigned before its shift,
  // because a promoted int would overflow into its sign bit for values from 0x80. FF FF FF FF thus
  // reads as 0xFFFFFFFF, the bit pattern of -1.
  auto word = [](const std::uint8_t* bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
                                      static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
  };

  // The ten counters in driver order; word 7 is used by no one and stays 0.
  const auto set = daemon.Ctl({"wmi", "set", "HXD6W2K2", "hxBlocksEncrypted=101", "hxBlocksDecrypted=102",
                               "hxBitsEncrypted=103", "hxBitsDecrypted=104", "hxKeyOps=105", "hxCryptoErrs=106",
                               "hxKeyErrs=107", "hxSelfTestErrs=109", "hxBoardStatus=1"});
  ASSERT_EQ(set.status, 0) << set.output;
  std::uint8_t slot4[8] = {0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0};  // bus -1, device 4
  std::uint8_t stats[40];
  // The fill pattern makes a word that the driver leaves unwritten show up as 0xCDCDCDCD instead
  // of passing for a zero counter.
  std::memset(stats, 0xCD, sizeof stats);
  ASSERT_TRUE(DeviceIoControl(all, IOCTL_HX_GET_STATISTICS, slot4, sizeof slot4, stats, sizeof stats));
  // Each counter was set to its own value, so two swapped fields cannot go unnoticed. The values
  // skip 108, which would belong to word 7.
  const std::uint32_t expected[10] = {101, 102, 103, 104, 105, 106, 107, 0, 109, 1};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(word(stats, 4 * i), expected[i]) << "offset " << 4 * i;

  // Events: u32 code, i32 bus, i32 device.
  DeviceHandle events = OpenBoardDevice(DeviceName(DriverFamily::Main, 0));
  daemon.Command({"event", "1", "3"});
  daemon.Command({"event", "2", "4"});
  // Board 1 reports bus 2 and device 11. Board 2 sits in a slot, so its bus is -1, seen here as
  // 0xFFFFFFFF, and its device is the slot number 4.
  const std::uint32_t expectedEvents[2][3] = {{3, 2, 11}, {4, 0xFFFFFFFF, 4}};
  for (const auto& fields : expectedEvents) {
    std::uint8_t event[12];
    std::memset(event, 0xCD, sizeof event);
    ASSERT_TRUE(DeviceIoControl(events, IOCTL_HX_WAIT_EVENT, nullptr, 0, event, sizeof event));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(word(event, 4 * i), fields[i]) << "offset " << 4 * i;
  }
}

// A wait can end by cancellation, by an injected failure or with an event, and this test takes one
// handle through all three in turn. The last step shows that the two failed waits left the handle
// usable.
TEST(Events, CancelReleasesAWaitAndInjectedWaitFailure) {
  TestDaemon daemon;
  DeviceHandle device = OpenLibraryDevice();
  // The error is read on the waiting thread directly after the call and returned together with the
  // outcome, so the main thread's own requests cannot get in between.
  auto wait = [&] {
    HxEvent event{};
    const bool ok = DeviceIoControl(device, IOCTL_HX_WAIT_EVENT, nullptr, 0, &event, sizeof event);
    return std::make_pair(ok, LastError());
  };
  auto pending = std::async(std::launch::async, wait);
  // Gives the other thread time to enter its wait, since the cancel is meant to release a wait
  // already in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_HX_CANCEL_EVENT, nullptr, 0, nullptr, 0));
  auto [ok, error] = pending.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, kErrorOperationAborted);

  auto failing = std::async(std::launch::async, wait);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  daemon.Command({"inject", "1", "wait-fail"});
  EXPECT_FALSE(failing.get().first);

  daemon.Command({"event", "2", "7"});
  HxEvent event{};
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_HX_WAIT_EVENT, nullptr, 0, &event, sizeof event));
  EXPECT_EQ(event.eventCode, 7u);
  EXPECT_EQ(event.bus, -1);
  EXPECT_EQ(event.device, 4);
}

// One handle carries a blocked event wait and 200 key requests from 40 threads. A wait that held
// the handle exclusively would stall the requests, and mixed-up replies would show as wrong
// numbers.
TEST(Concurrency, FortyThreadsOfKeyRequestsWithAWaitReleasedByCancel) {
  TestDaemon daemon;
  DeviceHandle device = OpenLibraryDevice();
  Pkey key = GenerateKey("RSA", 2048);
  Bn n = GetBn(key.get(), "n"), e = GetBn(key.get(), "e");
  const Bytes modulus = LeFromBn(n.get(), 256), exponent = LeFromBn(e.get());

  auto waiter = std::async(std::launch::async, [&] {
    HxEvent event{};
    return DeviceIoControl(device, IOCTL_HX_WAIT_EVENT, nullptr, 0, &event, sizeof event);
  });
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 40; ++t) {
    threads.emplace_back([&, t] {
      // A BN_CTX must not be used by several threads at once, so each thread makes its own. The
      // BIGNUMs of the key are shared but only read.
      BN_CTX* ctx = BN_CTX_new();
      for (int i = 0; i < 5; ++i) {
        // The inputs are sized from 2000 to 2039 bits, below the 2048-bit modulus, and differ
        // between threads so that a reply delivered to the wrong caller does not match.
        Bn m = RandomBn(2000 + t), expected = NewBn();
        BN_mod_exp(expected.get(), m.get(), e.get(), n.get(), ctx);
        // Operands are built anew for each request because the driver writes into the output area,
        // and sharing one would let threads overwrite each other's results.
        Operand out = Operand::Out(2048), in = Operand::In(LeFromBn(m.get(), 256), 2048),
                mod = Operand::In(modulus, 2048), exp = Operand::In(exponent);
        HxKeyRequest request{};
        request.opcode = HX_OP_RSA_MOD_EXP;
        request.rsa.output = out.Number();
        request.rsa.input = in.Number();
        request.rsa.modulus = mod.Number();
        request.rsa.exponent = exp.Number();
        auto sent = SendKeyRequest(device, request);
        if (sent.called && sent.result.result == kResultOk &&
            out.Value(request.rsa.output.bits) == LeFromBn(expected.get()))
          ++good;
      }
      BN_CTX_free(ctx);
    });
  }
  // Lets the wait and the first requests get under way, so the cancel arrives on a busy handle.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_HX_CANCEL_EVENT, nullptr, 0, nullptr, 0));
  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
  for (auto& t : threads) t.join();
  // 40 threads times 5 requests, each counted only if the call, the result code and the number are
  // all right.
  EXPECT_EQ(good.load(), 200);
}

// Two kinds of bad request are told apart: malformed device calls, which are refused outright, and
// well-formed records whose content cannot be computed, which are counted on the board.
TEST(BadRequests, AreRefusedCountedAndTheDaemonServesOn) {
  TestDaemon daemon;
  DeviceHandle device = OpenBoardDevice(DeviceName(DriverFamily::Main, 1));
  HxResult result{};
  std::uint8_t shortRecord[40] = {};
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_HX_KEY_REQUEST, shortRecord, sizeof shortRecord, &result, sizeof result));
  EXPECT_FALSE(DeviceIoControl(device, 0x222FFF, nullptr, 0, &result, sizeof result));
  EXPECT_EQ(LastError(), kErrorInvalidFunction);
  HxKeyRequest request{};
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_HX_KEY_REQUEST, &request, kHxKeyRequestSize, &result, 8))
      << "an output area smaller than HxResult";

  // `fill` spoils a request that has already been filled in correctly, so each case has exactly
  // one defect and the failure can be put down to it.
  struct Case {
    const char* what;
    std::function<void(HxKeyRequest&)> fill;
  };
  Operand out = Operand::Out(64), in = Operand::In({5}), mod = Operand::In({23}), exp = Operand::In({3});
  // 600 bytes of 0x11 make 4800 bits less the three leading zero bits of the top byte, so the
  // operand is 4797 bits long.
  Operand huge = Operand::In(Bytes(600, 0x11));
  const Case cases[] = {
      {"unknown opcode", [&](HxKeyRequest& r) { r.opcode = 0x99; }},
      {"missing modulus", [&](HxKeyRequest& r) { r.rsa.modulus = {}; }},
      {"operand over 4096 bits", [&](HxKeyRequest& r) { r.rsa.modulus = huge.Number(); }},
      {"no result area", [&](HxKeyRequest& r) { r.rsa.output = {}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HxKeyRequest r{};
    r.opcode = HX_OP_RSA_MOD_EXP;
    r.rsa.output = out.Number();
    r.rsa.input = in.Number();
    r.rsa.modulus = mod.Number();
    r.rsa.exponent = exp.Number();
    c.fill(r);
    auto sent = SendKeyRequest(device, r);
    // Either form of rejection is accepted here, a failed call or an error result. The counter
    // check after the loop is what requires that the board noticed each one.
    EXPECT_TRUE(!sent.called || sent.result.result != kResultOk);
  }
  // Requests the engine itself rejects count as key errors, as the board's failures do.
  EXPECT_EQ(daemon.Stats("1")[6], std::size(cases)) << "keyErrs: each rejected key request is one key error";
  EXPECT_EQ(Simple(device, IOCTL_HX_SELF_TEST).result, kResultPassed);
}

TEST(Lifecycle, AHandleWhoseDaemonWentAwayFailsAndNeverHangs) {
  // Held by pointer so that the test can destroy the daemon at a chosen moment while its handles
  // still exist.
  auto daemon = std::make_unique<TestDaemon>();
  DeviceHandle device = OpenLibraryDevice();
  auto waiter = std::async(std::launch::async, [&] {
    HxEvent event{};
    return DeviceIoControl(device, IOCTL_HX_WAIT_EVENT, nullptr, 0, &event, sizeof event);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  daemon->Kill();
  // The bounded wait turns a hang into a test failure, and `get` is reached only once the waiter
  // has finished.
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
  std::uint32_t count = 0;
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_HX_GET_BOARD_COUNT, nullptr, 0, &count, sizeof count));
  EXPECT_EQ(LastError(), kErrorDeviceGone);

  // A new daemon on the same folder replaces the stale sockets.
  daemon->Start();
  // A new handle is opened after the restart, and it must fail in turn once the daemon object is
  // destroyed.
  DeviceHandle fresh = OpenLibraryDevice();
  EXPECT_TRUE(DeviceIoControl(fresh, IOCTL_HX_GET_BOARD_COUNT, nullptr, 0, &count, sizeof count));
  daemon.reset();
  EXPECT_FALSE(DeviceIoControl(fresh, IOCTL_HX_GET_BOARD_COUNT, nullptr, 0, &count, sizeof count));
}

// Starts the program directly and not through TestDaemon, because the exit status and the printed
// message are what is tested here.
TEST(Lifecycle, StartFailuresSayWhy) {
  hx::testing::TempDir dir;
  const auto config = dir.path() / "bad.toml";
  { std::ofstream(config) << "[[board]]\ntype = 0x600\nbus = 1\n"; }
  auto bad = hx::testing::Run({hx::testing::ProgramPath("hxboardd").string(), "--foreground", "--device-dir",
                               (dir.path() / "dev").string(), "--config", config.string()});
  EXPECT_NE(bad.status, 0);
  // The configuration gives a bus without a device, and the message has to name the board and both
  // keys.
  EXPECT_NE(bad.output.find("board 1: give both 'bus' and 'device'"), std::string::npos) << bad.output;

  // Nobody can create a folder under /proc, not even root, so this start fails whatever rights the
  // tests run with.
  auto unwritable = hx::testing::Run(
      {hx::testing::ProgramPath("hxboardd").string(), "--foreground", "--device-dir", "/proc/hxboardd-test"});
  EXPECT_NE(unwritable.status, 0);
  EXPECT_NE(unwritable.output.find("/proc/hxboardd-test"), std::string::npos) << unwritable.output;
}

}  // namespace
