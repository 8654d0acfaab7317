// The continuous test of the board test page: up to forty workers keep
// sending requests on one open handle until the operator stops them or one fails;
// the user-interface thread polls with the 1000 ms timer and alone writes the log.
#include <cstring>
#include <system_error>

#include "hx/devaccess/control_codes.hpp"
#include "hx/diag/diag_page.hpp"
#include "hx/diag/log_format.hpp"
#include "hx/platform/blocking_call.hpp"

namespace hx::diag {

using namespace devaccess;

void ManualResetEvent::Set() {
  {
    // Changing the flag under the lock keeps a waiter from missing the notification between
    // testing the flag and going to sleep.
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

bool ManualResetEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

void ManualResetEvent::Wait() const {
  std::unique_lock lock(mutex_);
  // Returns at once if the event was set earlier, and the predicate absorbs spurious wake-ups.
  changed_.wait(lock, [this] { return set_; });
}

namespace {

// The worker thread: its own record, the shared handle and the shared stop flag.
void RunWorker(ContinuousWorker& worker, std::atomic<bool>& stopRequested) {
  std::uint32_t exitCode = 0;
  // The flag is looked at between requests, so a stop takes effect once the request in progress
  // returns.
  while (!stopRequested.load()) {
    HxResult reply{};
    if (worker.useKeyRequest) {
      if (!DeviceIoControl(*worker.deviceHandle, IOCTL_HX_KEY_REQUEST, &worker.request, kKeyRequestBufferSize, &reply,
                           sizeof reply)) {
        exitCode = kWorkerSendFailed;
        break;
      }
      // The board must report success and also deliver the known answer; the result area is
      // compared only after a good result code.
      if (reply.result != kResultOk ||
          std::memcmp(worker.resultArea.data(), kKnownAnswerExpected.data(), kKnownAnswerBytes) != 0) {
        exitCode = kWorkerBoardFailed;
        break;
      }
    } else {
      if (!DeviceIoControl(*worker.deviceHandle, IOCTL_HX_SELF_TEST, nullptr, 0, &reply, sizeof reply)) {
        exitCode = kWorkerSendFailed;
        break;
      }
      if (reply.result != kResultPassed) {
        exitCode = kWorkerBoardFailed;
        break;
      }
    }
    // Counts successful requests alone. Relaxed order is enough because no other data depends on
    // the counter.
    worker.iterations.fetch_add(1, std::memory_order_relaxed);
  }
  // One failing worker ends all others.
  stopRequested.store(true);
  // Stored before the event is set, so whoever sees the event finds the exit code in place.
  worker.exitCode = exitCode;
  worker.doneEvent->Set();
}

// The request points into the worker itself, at its result area. Workers are held by unique_ptr,
// so these addresses stay valid when the vector grows.
void PrepareKnownAnswerRequest(ContinuousWorker& worker) {
  auto& rsa = worker.request.key.rsa;
  auto number = [](const KnownAnswerNumber& value) {
    return HxNumber{kKnownAnswerBits, const_cast<std::uint8_t*>(value.data())};  // read only by the driver
  };
  rsa.output = HxNumber{kKnownAnswerBits, worker.resultArea.data()};
  rsa.input = number(kKnownAnswerBase);
  rsa.modulus = number(kKnownAnswerModulus);
  rsa.exponent = number(kKnownAnswerExponent);
  worker.request.key.opcode = HX_OP_RSA_MOD_EXP;
}

}  // namespace

void CDiagPage::OnContinuousTest() {
  if (!testButtonsAvailable_) return;  // the button is disabled
  if (testRunning_) {
    StopContinuousTest();
  } else {
    StartContinuousTest();
  }
}

void CDiagPage::OnTimer(int id) {
  // This is how a worker's failure reaches the page: the worker sets the stop flag, and the next
  // tick runs the stop routine on the user-interface thread. The test of testRunning_ makes a tick
  // after the stop harmless.
  if (id == kPollTimerId && testRunning_ && stopRequested_.load()) StopContinuousTest();
}

void CDiagPage::StartContinuousTest() {
  // 1. The handle stays open until the stop routine.
  table_.OpenCurrentDevice();
  // 2, 3.
  view_->SetButtonEnabled(DiagControl::SelfTest, false);
  view_->SetButtonEnabled(DiagControl::Reset, false);
  AppendLog(Format("Starting continuous test ... %s", TimeStamp().c_str()));
  // 4, 5.
  workerCount_ = table_.mainFamilyFound ? kMainFamilyWorkers : 1;
  workers_.clear();
  workerEvents_.clear();
  for (int i = 0; i < workerCount_; ++i) {
    auto worker = std::make_unique<ContinuousWorker>();
    worker->doneEvent = std::make_shared<ManualResetEvent>();
    workerEvents_.push_back(worker->doneEvent);
    // A pointer to the table's one handle, shared by all workers, so the device must not be closed
    // before they have been joined.
    worker->deviceHandle = &table_.currentHandle;
    worker->useKeyRequest = table_.mainFamilyFound;
    PrepareKnownAnswerRequest(*worker);
    workers_.push_back(std::move(worker));
  }
  // 6.
  testRunning_ = true;
  // Must be cleared before the threads start: a flag left over from the last run would end them
  // before their first request.
  stopRequested_.store(false);
  continuousTestPassed_.reset();
  // 7. A thread that cannot be created leaves its exit code unreadable.
  for (auto& worker : workers_) {
    try {
      worker->thread = std::thread(RunWorker, std::ref(*worker), std::ref(stopRequested_));
    } catch (const std::system_error&) {
      // No thread will set this event, and without this the stop routine would wait for it for
      // ever.
      worker->doneEvent->Set();
    }
  }
  // 8 to 10.
  AppendLog("Testing...");
  view_->SetButtonText(DiagControl::ContinuousTest, "Stop Test");
  view_->StartTimer(kPollTimerId, kPollPeriodMs);
}

void CDiagPage::StopContinuousTest() {
  // 1, 2.
  view_->StopTimer(kPollTimerId);
  // Cleared before the wait, during which a user-interface thread may go on handling events;
  // OnTimer then ignores a late tick.
  testRunning_ = false;
  // Already set when a worker failed; needed when the operator stops the test.
  stopRequested_.store(true);
  platform::RunBlocking([this] {
    for (const auto& event : workerEvents_) event->Wait();
  });
  // 3, 4.
  bool failed = false;
  int selfTestFailures = 0;
  for (auto& worker : workers_) {
    // Drops the worker's share of the event. workerEvents_ still holds the object, which a thread
    // may be using in notify_all although its flag has been seen; it is released after the joins.
    worker->doneEvent.reset();
    if (worker->thread.joinable()) worker->thread.join();
    if (!worker->exitCode) {
      AppendLog("Couldn't get thread error code");
    } else if (const std::uint32_t code = *worker->exitCode; code != 0) {
      failed = true;
      if (code == kWorkerSendFailed) {
        AppendLog("Device IO Control failed");
      } else if (code == kWorkerBoardFailed) {
        // However many workers report a board failure, the line appears once; send failures get a
        // line each.
        if (++selfTestFailures == 1) AppendLog("Self test failed");
      } else {
        AppendLog(Format("Error code %x returned from thread", code));
      }
    }
    worker->thread = std::thread();
  }
  workerEvents_.clear();
  // 5 to 8.
  AppendLog(Format("Stopped continuous test ... %s", TimeStamp().c_str()));
  AppendLog(failed ? "Continuous test failed" : "Continuous test passed");
  view_->SetButtonText(DiagControl::ContinuousTest, "Continuous Test");
  view_->SetButtonEnabled(DiagControl::SelfTest, true);
  view_->SetButtonEnabled(DiagControl::Reset, true);
  // Comes after the joins, since the workers read this handle until they end.
  table_.CloseCurrentDevice();
  continuousTestPassed_ = !failed;
}

// Ends a running test without touching log, buttons or timer, and leaves continuousTestPassed_
// unset. Joining the threads is enough here, so the done events are not waited for; the device is
// again closed last.
void CDiagPage::EndWorkersQuietly() {
  if (!testRunning_) return;
  testRunning_ = false;
  stopRequested_.store(true);
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  workerEvents_.clear();
  table_.CloseCurrentDevice();
}

}  // namespace hx::diag
