#pragma once
// CThroughputPage, the hardware throughput test page: two timed soak tests with many
// threads at once that count operations and errors.
//
// - The packet test drives the board's cipher and authentication engine directly:
//   each worker sends its packet request with operation 21 and then 22 on the page's
//   session with the device selected on the board test page, and checks the digest of
//   1456-byte packets.
// - The key test runs RSA encryptions and decryptions of the board test page's test
//   key through CryptoAPI, with the offload library switched in for private-key
//   operations only.
//
// The sheet creates the page but shows it nowhere (its template 156 is not among the
// program's resources). It works on the board selected on the board test page and
// writes its messages into that page's log. Like the other pages it is a plain class:
// a front end sets a ThroughputPageView and forwards its events to the On... methods,
// all on the user-interface thread; the workers never touch the page's view or log.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hx/devaccess/device.hpp"
#include "hx/devaccess/records.hpp"
#include "hx/diag/headless_throughput_view.hpp"
#include "hx/diag/test_time.hpp"
#include "hx/diag/throughput_view.hpp"
#include "hx/diag/worker_threads.hpp"

namespace hx::diag {

class CPSheet;
class CDiagPage;

enum class ThroughputTest { Packet, Key };

// The values bound to one test's controls.
struct ThroughputTestValues {
  std::string choice;            // packet size or key length text; "" when none is selected
  std::uint32_t threads = 1;     // packet test 1 to 20, key test 0 to 100
  TestTime time;                 // days 0 to 30, hours 0 to 23, minutes and seconds 0 to 59
  std::uint32_t operations = 0;  // shown
  std::uint32_t errors = 0;      // shown
};

// One test's controls, and the range of its thread count.
struct ThroughputTestControls {
  ThroughputControl choice, threads, days, hours, minutes, seconds, operations, errors, button;
  std::uint32_t minThreads, maxThreads;
};

class CThroughputPage {
 public:
  static constexpr int kTemplate = 156;
  static constexpr int kTimerId = 1;
  static constexpr int kTimerPeriodMs = 1000;
  static constexpr std::array<const char*, 6> kPacketSizes = {"1456", "1024", "512", "256", "128", "64"};
  static constexpr std::uint32_t kMaxPacketThreads = 20;
  static constexpr std::uint32_t kMaxKeyThreads = 100;

  explicit CThroughputPage(CPSheet* sheet = nullptr);
  // Ends running tests without logging: the workers are stopped and waited for, the
  // offload switches restored.
  ~CThroughputPage();
  CThroughputPage(const CThroughputPage&) = delete;
  CThroughputPage& operator=(const CThroughputPage&) = delete;

  CPSheet* sheet() const { return sheet_; }
  // The page starts with a HeadlessThroughputView of its own; a view set here must
  // outlive the page or be reset (nullptr: back to the page's own).
  void SetView(ThroughputPageView* view);
  ThroughputPageView& view() const { return *view_; }

  // The page's first showing: takes the board test page from the sheet, fills the two
  // lists (the key lengths, or on Windows NT 4.0 disables the key test), prepares the
  // authentication state on the selected device and shows the values. Runs once.
  // Each packet test start prepares the state again on its own session, which is new:
  // a state the driver could not prepare here (it was down) is not used.
  void OnInitDialog();
  // The buttons: start the test, or stop it while it runs.
  void OnPacketButton();  // 1067
  void OnKeyButton();     // 1075
  // The one-second timer: counts each running test down and refreshes its totals;
  // stops a test whose time is up.
  void OnTimer(int id);

  // Data exchange. Reading takes every input control into the values below and
  // refuses (false, the view told why) a value that is not an integer in its range;
  // writing shows the values.
  bool UpdateData(bool saveAndValidate);

  bool running(ThroughputTest test) const;
  std::size_t workerCount(ThroughputTest test) const;
  // The time left of a running test, in seconds.
  std::uint32_t remainingSeconds(ThroughputTest test) const;
  // The authentication state the driver prepared, at the first showing and again at
  // each packet test start.
  const std::array<std::uint8_t, devaccess::kPacketMacStateSize>& authState() const { return authState_; }

  static const ThroughputTestControls& ControlsOf(ThroughputTest test);
  ThroughputTestValues& ValuesOf(ThroughputTest test);

  ThroughputTestValues m_packet;
  ThroughputTestValues m_key;

 private:
  struct TestRun;
  TestRun& RunOf(ThroughputTest test) const;

  void StartPacketTest();
  // Has the driver prepare the authentication state on `device`; false when it
  // cannot (the state is then not one the board's digests match).
  bool SetUpPacketState(const devaccess::DeviceHandle& device);
  void StartKeyTest();
  // Steps shared by both starts once the workers are ready.
  void Launch(ThroughputTest test, std::vector<WorkerThreads::Body> bodies);
  void SetFieldsEnabled(ThroughputTest test, bool enabled);
  void AllocationFailed(ThroughputTest test);
  // A message to the board test page's log, shown on this page too.
  void Report(std::string_view text);
  void StopTest(ThroughputTest test);
  void RefreshTotals(ThroughputTest test);
  void EndQuietly(ThroughputTest test);

  CPSheet* sheet_;
  CDiagPage* diag_ = nullptr;  // taken from the sheet at the first showing
  HeadlessThroughputView ownView_;
  ThroughputPageView* view_ = &ownView_;
  bool initialized_ = false;
  bool inTimer_ = false;
  std::array<std::uint8_t, devaccess::kPacketMacStateSize> authState_{};
  std::unique_ptr<TestRun> packetRun_;
  std::unique_ptr<TestRun> keyRun_;
};

}  // namespace hx::diag
