#pragma once
// Shared pieces of the tests of the throughput page, the CryptoAPI commands and the
// test tools page: a prepared sheet with headless views on the three pages, the
// operator's filling of a throughput test's controls, and the fake offload library's
// record of its switch calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "capi_test_support.hpp"
#include "hx/diag/diag_page.hpp"
#include "hx/diag/headless_diag_view.hpp"
#include "hx/diag/sheet.hpp"
#include "hx/diag/test_tools_page.hpp"
#include "hx/diag/throughput_page.hpp"
#include "hx/offload_binding/expo_offload.hpp"
#include "hx/platform/registry.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "test_daemon.hpp"

namespace hx::diag::testing {

// Where the counters are in hx::testing::TestDaemon::Stats().
inline constexpr std::size_t kStatBlocksEncrypted = 0;
inline constexpr std::size_t kStatBitsEncrypted = 2;
inline constexpr std::size_t kStatBitsDecrypted = 3;
inline constexpr std::size_t kStatBoardStatus = 9;

// The process setting of a test of its own: no offload library (an empty library
// folder), the default Windows version, a private registry and a private key folder.
struct PrivateSetting {
  hx::platform::testing::TempDir noLibraries;
  hx::platform::testing::ScopedEnv libraries{"HX_LIB_DIR", noLibraries.path().string()};
  hx::platform::testing::ScopedEnv os{"HX_OS_VERSION", std::nullopt};
  hx::testing::TestRegistry registry;
  capi::testing::PrivateDataHome dataHome;
};

// What "ExpoOffload" holds, or nothing.
inline std::optional<std::string> ExpoOffloadValue() {
  const auto value = platform::RegGetValue(platform::Hive::LocalMachine, offload_binding::kOffloadRegistryKey,
                                           offload_binding::kExpoOffloadValueName);
  if (!value) return std::nullopt;
  return value->AsString();
}

// The sheet as a front end would have it once shown: the board test page started
// (discovery against whatever hxboardd the test runs), views on every page. The
// throughput page is shown by ShowThroughput(), when a test wants its first showing.
struct SheetHarness {
  HeadlessDiagView diagView;
  HeadlessThroughputView throughputView;
  HeadlessTestToolsView toolsView;
  CPSheet sheet{"caption"};

  SheetHarness() {
    sheet.PrepareRun();
    diag().SetView(&diagView);
    diag().OnInitDialog();
    throughput().SetView(&throughputView);
    tools().SetView(&toolsView);
  }
  CDiagPage& diag() { return *sheet.diagPage; }
  CThroughputPage& throughput() { return *sheet.throughputPage(); }
  CTestTools& tools() { return *sheet.testToolsPage(); }
  ThroughputTestValues& values(ThroughputTest test) { return throughput().ValuesOf(test); }

  void ShowThroughput() { throughput().OnInitDialog(); }

  // The operator fills a test's controls (choice "" leaves the list unselected).
  void Fill(ThroughputTest test, const std::string& choice, unsigned threads, const TestTime& time) {
    const ThroughputTestControls& c = CThroughputPage::ControlsOf(test);
    if (!choice.empty()) {
      EXPECT_TRUE(throughputView.SelectComboItem(c.choice, choice)) << choice;
    }
    throughputView.TypeText(c.threads, std::to_string(threads));
    throughputView.TypeText(c.days, std::to_string(time.days));
    throughputView.TypeText(c.hours, std::to_string(time.hours));
    throughputView.TypeText(c.minutes, std::to_string(time.minutes));
    throughputView.TypeText(c.seconds, std::to_string(time.seconds));
  }
  void Click(ThroughputTest test) {
    if (test == ThroughputTest::Packet) {
      throughput().OnPacketButton();
    } else {
      throughput().OnKeyButton();
    }
  }
  // The front end's timer, `ticks` times in a row (no waiting).
  void Tick(int ticks = 1) {
    for (int i = 0; i < ticks; ++i) throughput().OnTimer(CThroughputPage::kTimerId);
  }
  // Ticks every 50 ms until the running test's shown operations are above 0 (at most
  // 10 s): the workers have surely done some work by then.
  void TickUntilCounted(ThroughputTest test) {
    for (int i = 0; i < 200 && throughput().running(test) && values(test).operations == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Tick();
    }
  }
  std::string Shown(ThroughputControl control) const { return throughputView.ControlText(control); }

  std::vector<std::string> LogFrom(std::size_t from) {
    const auto& lines = diag().logLines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
  }
};

// The fake offload library's switch calls: EnableHWAccel calls and last value,
// EnableHWAccelPublicKey calls and last value.
struct SwitchCalls {
  int accelCalls = 0;
  int accel = -1;
  int publicKeyCalls = 0;
  int publicKey = -1;
  bool operator==(const SwitchCalls&) const = default;
};

inline SwitchCalls FakeSwitchCalls(const CPSheet& sheet) {
  int calls[4] = {0, -1, 0, -1};
  if (sheet.offloadModule) {
    if (auto* read = sheet.offloadModule->Function<void(int*)>("HxFakeOffloadCalls")) read(calls);
  }
  return {calls[0], calls[1], calls[2], calls[3]};
}

inline std::ostream& operator<<(std::ostream& out, const SwitchCalls& c) {
  return out << "{EnableHWAccel " << c.accelCalls << " calls, last " << c.accel << "; EnableHWAccelPublicKey "
             << c.publicKeyCalls << " calls, last " << c.publicKey << "}";
}

}  // namespace hx::diag::testing
