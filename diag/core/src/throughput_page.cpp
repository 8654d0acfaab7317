// The hardware throughput page: first showing, data exchange, the one-second timer,
// and the start and stop steps both tests share.
#include "hx/diag/throughput_page.hpp"

#include <charconv>

#include "hx/devaccess/control_codes.hpp"
#include "hx/diag/diag_page.hpp"
#include "hx/diag/log_format.hpp"
#include "hx/diag/packet_test_constants.hpp"
#include "hx/diag/sheet.hpp"
#include "hx/platform/os_version.hpp"
#include "throughput_run.hpp"

namespace hx::diag {

using C = ThroughputControl;

namespace {

// With the limits of the other fields, the longest run is 30:23:59:59, or 2,678,399 seconds, which
// fits easily in the 32-bit countdown.
constexpr std::uint32_t kMaxDays = 30;

// The loops over both tests go through this list, so the packet test's fields are read and checked
// before the key test's.
constexpr std::array kTests = {ThroughputTest::Packet, ThroughputTest::Key};

ThroughputTest Other(ThroughputTest test) {
  return test == ThroughputTest::Packet ? ThroughputTest::Key : ThroughputTest::Packet;
}

// What Windows NT 4.0 disables: the key test's controls (1072 to 1079 and the list
// 1090) and the items 1080 to 1088 and 1091.
std::vector<C> KeyTestItems() {
  std::vector<C> items;
  // The casts rely on the enumerators of ThroughputControl having the dialog's control numbers as
  // their values.
  for (int id = 1072; id <= 1088; ++id) items.push_back(static_cast<C>(id));
  items.push_back(C::KeyLength);
  items.push_back(static_cast<C>(1091));
  return items;
}

// Strips spaces and tabs from both ends. The result points into the given text, which must outlive
// it.
std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Reads the leading number of a list choice: " 1024 " gives 1024, and so would "1024 bits". Empty
// text, text without a leading digit and a number beyond 32 bits give 0.
std::uint32_t ChoiceNumber(std::string_view text) {
  std::uint32_t value = 0;
  const std::string_view digits = Trimmed(text);
  if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc()) return 0;
  return value;
}

// Opens a separate session by device path and leaves the table's own handle as it is. The table's
// current index must refer to an existing instance.
devaccess::DeviceHandle OpenSelectedDevice(const devaccess::DeviceTable& table) {
  return devaccess::OpenBoardDevice(table.instances[static_cast<std::size_t>(table.currentIndex)].devicePath);
}

// Workers may still be counting during the loop, so a sum taken in mid-run is a snapshot. Relaxed
// loads are enough, as no other data depends on the counters; the figures are final once the
// workers are done.
std::uint32_t CThroughputPage::TestRun::Operations() const {
  std::uint32_t sum = 0;
  for (const auto& c : counters) sum += c.operations.load(std::memory_order_relaxed);
  return sum;
}

std::uint32_t CThroughputPage::TestRun::Errors() const {
  std::uint32_t sum = 0;
  for (const auto& c : counters) sum += c.errors.load(std::memory_order_relaxed);
  return sum;
}

// Frees the session and the buffers, so the workers must have finished before this is called. The
// counters stay, and with them the result of workerCount.
void CThroughputPage::TestRun::Release() {
  device.Close();
  requests.clear();
  dataAreas.reset();
  digestAreas.reset();
  workAreas.reset();
  key.reset();
}

// The initializers are matched by position. The last two numbers are the allowed thread counts:
// the packet test needs at least one thread, while the key test also accepts 0.
const ThroughputTestControls& CThroughputPage::ControlsOf(ThroughputTest test) {
  static constexpr ThroughputTestControls kPacket{
      C::PacketSize,    C::PacketThreads,    C::PacketDays,   C::PacketHours,  C::PacketMinutes,
      C::PacketSeconds, C::PacketOperations, C::PacketErrors, C::PacketButton, 1,
      kMaxPacketThreads};
  static constexpr ThroughputTestControls kKey{
      C::KeyLength,     C::KeyThreads, C::KeyDays,   C::KeyHours, C::KeyMinutes, C::KeySeconds,
      C::KeyOperations, C::KeyErrors,  C::KeyButton, 0,           kMaxKeyThreads};
  return test == ThroughputTest::Packet ? kPacket : kKey;
}

ThroughputTestValues& CThroughputPage::ValuesOf(ThroughputTest test) {
  return test == ThroughputTest::Packet ? m_packet : m_key;
}

// The runs sit behind pointers, so this const method can still hand out a run that may be changed.
CThroughputPage::TestRun& CThroughputPage::RunOf(ThroughputTest test) const {
  return test == ThroughputTest::Packet ? *packetRun_ : *keyRun_;
}

CThroughputPage::CThroughputPage(CPSheet* sheet)
    : sheet_(sheet), packetRun_(std::make_unique<TestRun>()), keyRun_(std::make_unique<TestRun>()) {}

CThroughputPage::~CThroughputPage() {
  for (ThroughputTest test : kTests) EndQuietly(test);
}

// A null view selects the page's own one, so code using view_ needs no null test afterwards.
void CThroughputPage::SetView(ThroughputPageView* view) { view_ = view != nullptr ? view : &ownView_; }

bool CThroughputPage::running(ThroughputTest test) const { return RunOf(test).running; }

std::size_t CThroughputPage::workerCount(ThroughputTest test) const { return RunOf(test).counters.size(); }

// Gives 0 after a stop, even when the operator ended the test with time left on the countdown.
std::uint32_t CThroughputPage::remainingSeconds(ThroughputTest test) const {
  const TestRun& run = RunOf(test);
  return run.running ? run.remaining : 0;
}

void CThroughputPage::OnInitDialog() {
  if (initialized_) return;
  initialized_ = true;
  // 1.
  diag_ = sheet_ != nullptr ? sheet_->diagPage : nullptr;
  // 2.
  if (platform::IsWindows2000OrLater()) {
    view_->AddComboItem(C::KeyLength, "512");
    view_->AddComboItem(C::KeyLength, "1024");
    if (diag_ != nullptr && diag_->deviceTable().mainFamilyFound) view_->AddComboItem(C::KeyLength, "2048");
  } else {
    for (C item : KeyTestItems()) view_->SetControlEnabled(item, false);
  }
  // 3.
  for (const char* size : kPacketSizes) view_->AddComboItem(C::PacketSize, size);
  // 4. On a session of the page's own, so that a running continuous test keeps its
  // handle. The result matters only to a test start, which prepares the state again.
  if (diag_ != nullptr) {
    const devaccess::DeviceHandle device = OpenSelectedDevice(diag_->deviceTable());
    if (device) SetUpPacketState(device);
  }
  UpdateData(false);
}

bool CThroughputPage::SetUpPacketState(const devaccess::DeviceHandle& device) {
  devaccess::HxPacketSetup setup{devaccess::kPacketEncrypt, const_cast<std::uint8_t*>(kPacketAuthKey.data()),
                                 authState_.data()};  // the key is only read
  return devaccess::DeviceIoControl(device, devaccess::IOCTL_HX_PACKET_SETUP, &setup, devaccess::kHxPacketSetupSize,
                                    nullptr, 0);
}

// With false, copies the values of both tests to the controls; with true, reads them back and
// checks them. Reading stops at the first bad field, and fields before it have then already been
// stored. The operation and error totals go only to the screen.
bool CThroughputPage::UpdateData(bool saveAndValidate) {
  if (!saveAndValidate) {
    for (ThroughputTest test : kTests) {
      const ThroughputTestControls& c = ControlsOf(test);
      const ThroughputTestValues& v = ValuesOf(test);
      view_->SetControlText(c.choice, v.choice);
      view_->SetControlText(c.threads, std::to_string(v.threads));
      view_->SetControlText(c.days, std::to_string(v.time.days));
      view_->SetControlText(c.hours, std::to_string(v.time.hours));
      view_->SetControlText(c.minutes, std::to_string(v.time.minutes));
      view_->SetControlText(c.seconds, std::to_string(v.time.seconds));
      view_->SetControlText(c.operations, std::to_string(v.operations));
      view_->SetControlText(c.errors, std::to_string(v.errors));
    }
    return true;
  }
  // An integer in [low, high], or the operator is told the range.
  auto read = [this](C control, std::uint32_t low, std::uint32_t high, std::uint32_t& out) {
    const std::string text = view_->ControlText(control);
    const std::string_view digits = Trimmed(text);
    // Signed and 64 bits wide, so "-1" or "5000000000" is parsed as a number and then refused by
    // the range test.
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The parse must use up the whole trimmed text: " 12 " passes, "12x" does not.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < low || value > high) {
      view_->ShowExchangeFailure(control, Format("Please enter an integer between %u and %u.", low, high));
      return false;
    }
    out = static_cast<std::uint32_t>(value);
    return true;
  };
  for (ThroughputTest test : kTests) {
    const ThroughputTestControls& c = ControlsOf(test);
    ThroughputTestValues& v = ValuesOf(test);
    v.choice = view_->ControlText(c.choice);
    // The || chain ends at the first failure, so the operator gets one message rather than one for
    // each bad field.
    if (!read(c.threads, c.minThreads, c.maxThreads, v.threads) || !read(c.days, 0, kMaxDays, v.time.days) ||
        !read(c.hours, 0, 23, v.time.hours) || !read(c.minutes, 0, 59, v.time.minutes) ||
        !read(c.seconds, 0, 59, v.time.seconds)) {
      return false;
    }
  }
  return true;
}

void CThroughputPage::OnPacketButton() {
  if (packetRun_->running) {
    StopTest(ThroughputTest::Packet);
  } else {
    StartPacketTest();
  }
}

void CThroughputPage::OnKeyButton() {
  if (keyRun_->running) {
    StopTest(ThroughputTest::Key);
  } else {
    StartKeyTest();
  }
}

// One tick reads the fields, takes a second off each running test and writes the fields back. The
// screen's countdown and run.remaining go down side by side, but remaining decides the end: a
// start at 0:00:01:00 sets it to 60, and the 60th tick stops the test.
void CThroughputPage::OnTimer(int id) {
  // A tick that comes in while UpdateData is still reporting a bad field is dropped, so the
  // messages don't pile up.
  if (id != kTimerId || inTimer_) return;
  // 1.
  inTimer_ = true;
  const bool read = UpdateData(true);
  inTimer_ = false;
  if (!read) {
    // The fields of both tests are checked together, so a bad entry in either one ends whatever is
    // running.
    view_->StopTimer(kTimerId);
    for (ThroughputTest test : kTests) {
      if (RunOf(test).running) StopTest(test);
    }
    return;
  }
  // 2.
  for (ThroughputTest test : kTests) {
    TestRun& run = RunOf(test);
    if (!run.running) continue;
    ValuesOf(test).time.CountDown();
    // Launch must have set at least 1 here; the count is unsigned and would wrap if it started
    // from 0.
    if (--run.remaining == 0) {
      StopTest(test);
    } else {
      RefreshTotals(test);
    }
  }
  UpdateData(false);
}

// The choice list and the button are left alone.
void CThroughputPage::SetFieldsEnabled(ThroughputTest test, bool enabled) {
  const ThroughputTestControls& c = ControlsOf(test);
  for (C field : {c.threads, c.days, c.hours, c.minutes, c.seconds}) view_->SetControlEnabled(field, enabled);
}

// For use before Launch: it frees the run's memory without waiting for workers, so none may be
// running.
void CThroughputPage::AllocationFailed(ThroughputTest test) {
  RunOf(test).Release();
  RunOf(test).counters.clear();
  Report("Allocation failure, try reducing number of threads");
  // Nothing started: the page is ready for another start.
  view_->SetControlText(ControlsOf(test).button, "Start Test");
  SetFieldsEnabled(test, true);
}

// Writes to the diag page's log as well as the view, so it needs diag_ to be set.
void CThroughputPage::Report(std::string_view text) {
  diag_->AppendLog(text);
  view_->ShowMessage(text);
}

// The countdown is fixed from the time fields here. Both tests share one timer, which is started
// only when the other test isn't already using it; a test started second joins the ticks in
// progress, so its first second may be short.
void CThroughputPage::Launch(ThroughputTest test, std::vector<WorkerThreads::Body> bodies) {
  TestRun& run = RunOf(test);
  run.remaining = ValuesOf(test).time.TotalSeconds();
  run.workers.Start(std::move(bodies));
  view_->SetControlText(ControlsOf(test).button, "Stop Test");
  run.running = true;
  if (!RunOf(Other(test)).running) view_->StartTimer(kTimerId, kTimerPeriodMs);
}

// Updates the page's values only; they reach the screen with the next UpdateData(false).
void CThroughputPage::RefreshTotals(ThroughputTest test) {
  const TestRun& run = RunOf(test);
  ValuesOf(test).operations = run.Operations();
  ValuesOf(test).errors = run.Errors();
}

// Stops a running test and waits for its workers. The running flag is cleared first, so that a
// tick arriving meanwhile skips this test instead of counting it down or stopping it again.
void CThroughputPage::StopTest(ThroughputTest test) {
  TestRun& run = RunOf(test);
  const ThroughputTestControls& c = ControlsOf(test);
  // 1, 2.
  run.running = false;
  // The other test still needs the shared timer if it is running.
  if (!RunOf(Other(test)).running) view_->StopTimer(kTimerId);
  // Has to come before the wait, as this flag is what tells the workers to end early.
  run.stop.store(true);
  view_->SetControlText(c.button, "Stopping Test...");
  // 3, 4.
  run.workers.WaitAllDone();
  run.workers.Finish(*diag_);
  // 5.
  view_->SetControlText(c.button, "Start Test");
  SetFieldsEnabled(test, true);
  // The workers are done by now, so these are the final totals; the UpdateData call at the end
  // shows them.
  RefreshTotals(test);
  // 6. The packet test's session closes with the run's memory.
  run.Release();
  // Puts back the offload state kept in run.saved; the packet test has nothing to restore.
  if (test == ThroughputTest::Key) OffloadRegistration(sheet_).Restore(run.saved);
  // 7.
  UpdateData(false);
}

// The destructor's form of StopTest: the same order of flag, wait, release and restore, but
// without touching the view or the log. A test that isn't running is left as it is.
void CThroughputPage::EndQuietly(ThroughputTest test) {
  TestRun& run = RunOf(test);
  if (!run.running) return;
  run.running = false;
  run.stop.store(true);
  run.workers.WaitAllDone();
  run.workers.JoinQuietly();
  run.Release();
  if (test == ThroughputTest::Key) OffloadRegistration(sheet_).Restore(run.saved);
}

}  // namespace hx::diag
