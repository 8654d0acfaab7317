// Sending the library's math and key requests on its device handle.
#include "library_board.hpp"

#include <atomic>
#include <string>

#include "board_state.hpp"
#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/discovery.hpp"
#include "hx/devaccess/transport.hpp"
#include "hx/offload/hxmodex.h"
#include "hx/platform/paths.hpp"

namespace hx::offload {

namespace {

using Clock = BoardBreaker::Clock;

// Opening the device: a session's hello and its shared region, answered by the driver.
constexpr CallKind kOpenKind{};

CallKind KindOf(const HxMathRequest& request) {
  return {devaccess::IOCTL_HX_MATH_REQUEST, request.operation, request.w.bits, 0};
}

CallKind KindOf(const HxKeyRequest& request) {
  const std::uint32_t exponentBits = request.opcode == devaccess::HX_OP_RSA_MOD_EXP ? request.rsa.exponent.bits : 0;
  return {devaccess::IOCTL_HX_KEY_REQUEST, request.opcode, request.rsa.output.bits, exponentBits};
}

// The device socket `name` names in the device folder.
std::string SocketPath(const std::string& name) {
  return (platform::DeviceDir() / std::string(devaccess::DeviceBaseName(name))).string();
}

// What a failed open of `device` says of the board.
void NoteOpenFailure(std::uint32_t error, const std::string& device) {
  if (error == devaccess::kErrorTimeout) {
    ProcessBoardState().Note(HX_OFFLOAD_BOARD_NOT_ANSWERING, SocketPath(device));
  } else if (error == devaccess::kErrorAccessDenied) {
    ProcessBoardState().Note(HX_OFFLOAD_BOARD_PERMISSION_DENIED, SocketPath(device));
  } else {
    ProcessBoardState().Note(HX_OFFLOAD_BOARD_NO_DEVICE, platform::DeviceDir().string());
  }
}

}  // namespace

LibraryBoardSource::Pace::Pace()
    : deadline(std::chrono::duration_cast<AnswerTimes::Duration>(devaccess::DefaultCallTimeout())), breaker(deadline) {}

class LibraryBoardSource::HandleBoard final : public BoardDevice,
                                              public std::enable_shared_from_this<LibraryBoardSource::HandleBoard> {
 public:
  HandleBoard(devaccess::DeviceHandle handle, std::shared_ptr<Pace> pace, std::string socketPath)
      : handle_(std::move(handle)), pace_(std::move(pace)), socketPath_(std::move(socketPath)) {}

  bool SubmitMath(HxMathRequest& request, HxResult& reply) override {
    return Send(KindOf(request), &request, devaccess::kHxMathRequestSize, reply);
  }
  bool SubmitKey(HxKeyRequest& request, HxResult& reply) override {
    return Send(KindOf(request), &request, devaccess::kHxKeyRequestSize, reply);
  }
  std::unique_ptr<PendingKey> StartKey(HxKeyRequest& request, HxResult& reply, bool* failed) override;
  bool answering() const override { return pace_->breaker.answering(); }
  bool gone() const { return gone_.load(std::memory_order_relaxed); }
  const std::string& socketPath() const { return socketPath_; }

 private:
  class PendingSlot;

  // The breaker's pass for a call sent now; kRefused, with the board's state and
  // LastError() said, when the board is left alone.
  BoardBreaker::Pass Admit(Clock::time_point sent) {
    const BoardBreaker::Pass pass = pace_->breaker.Admit(sent);
    if (pass == BoardBreaker::Pass::kRefused) {
      ProcessBoardState().Note(HX_OFFLOAD_BOARD_NOT_ANSWERING, socketPath_);
      devaccess::SetLastError(devaccess::kErrorTimeout);
    }
    return pass;
  }

  // What a call admitted with `pass` and sent at `sent` tells of the board: answered,
  // or failed with LastError().
  void Report(const CallKind& kind, BoardBreaker::Pass pass, Clock::time_point sent, bool answered) {
    if (answered) {
      pace_->times.Answered(kind, std::chrono::duration_cast<AnswerTimes::Duration>(Clock::now() - sent));
      pace_->breaker.Answered(pass);
      ProcessBoardState().Note(HX_OFFLOAD_BOARD_IN_USE, socketPath_);
      return;
    }
    const std::uint32_t error = devaccess::LastError();
    if (error == devaccess::kErrorDeviceGone) gone_.store(true, std::memory_order_relaxed);
    if (error == devaccess::kErrorTimeout) {
      ProcessBoardState().Note(HX_OFFLOAD_BOARD_NOT_ANSWERING, socketPath_);
      pace_->breaker.Unanswered(pass, Clock::now());
    } else {
      pace_->breaker.Answered(pass);  // refused or gone, but not stalled
    }
  }

  bool SendAdmitted(const CallKind& kind, BoardBreaker::Pass pass, Clock::time_point sent, void* record,
                    std::uint32_t size, HxResult& reply) {
    const AnswerTimes::Duration patience = pace_->times.Patience(kind, pace_->deadline);
    const bool answered =
        devaccess::DeviceIoControlWithin(patience, handle_, kind.code, record, size, &reply, devaccess::kHxResultSize);
    Report(kind, pass, sent, answered);
    return answered;
  }

  bool Send(const CallKind& kind, void* record, std::uint32_t size, HxResult& reply) {
    const auto sent = Clock::now();
    const BoardBreaker::Pass pass = Admit(sent);
    return pass != BoardBreaker::Pass::kRefused && SendAdmitted(kind, pass, sent, record, size, reply);
  }

  const devaccess::DeviceHandle handle_;
  const std::shared_ptr<Pace> pace_;
  const std::string socketPath_;
  std::atomic<bool> gone_{false};
};

// A key request in a slot of the session's shared region. The call waits no longer
// than the patience a synchronous one would get: its wait descriptor turns readable
// then at the latest, and the call gives up.
class LibraryBoardSource::HandleBoard::PendingSlot final : public PendingKey {
 public:
  PendingSlot(std::shared_ptr<HandleBoard> board, const CallKind& kind, BoardBreaker::Pass pass, Clock::time_point sent,
              std::unique_ptr<devaccess::PendingControl> control)
      : board_(std::move(board)), kind_(kind), pass_(pass), sent_(sent), control_(std::move(control)) {}
  // A call given up on before its end is not reported: a probe among them stops
  // counting as one after the call deadline, as one whose thread ended.
  ~PendingSlot() override = default;
  PendingSlot(const PendingSlot&) = delete;
  PendingSlot& operator=(const PendingSlot&) = delete;

  int descriptor() const override { return control_ ? control_->descriptor() : -1; }
  State Finish() override {
    if (!control_) return state_;
    const devaccess::PendingControl::State state = control_->Collect();
    if (state == devaccess::PendingControl::State::Pending) return State::kPending;
    control_.reset();
    const bool answered = state == devaccess::PendingControl::State::Done;
    board_->Report(kind_, pass_, sent_, answered);
    state_ = answered ? State::kAnswered : State::kFailed;
    return state_;
  }

 private:
  const std::shared_ptr<HandleBoard> board_;
  const CallKind kind_;
  const BoardBreaker::Pass pass_;
  const Clock::time_point sent_;
  std::unique_ptr<devaccess::PendingControl> control_;  // null once ended
  State state_ = State::kFailed;
};

std::unique_ptr<PendingKey> LibraryBoardSource::HandleBoard::StartKey(HxKeyRequest& request, HxResult& reply,
                                                                      bool* failed) {
  *failed = true;
  const CallKind kind = KindOf(request);
  const auto sent = Clock::now();
  const BoardBreaker::Pass pass = Admit(sent);
  if (pass == BoardBreaker::Pass::kRefused) return nullptr;
  const AnswerTimes::Duration patience = pace_->times.Patience(kind, pace_->deadline);
  auto control = devaccess::DeviceIoControlSubmit(patience, handle_, kind.code, &request, devaccess::kHxKeyRequestSize,
                                                  &reply, devaccess::kHxResultSize);
  if (control) return std::make_unique<PendingSlot>(shared_from_this(), kind, pass, sent, std::move(control));
  if (devaccess::LastError() != 0) {
    Report(kind, pass, sent, false);
    return nullptr;
  }
  // No room in the region: the request waits for its answer here, with its pass.
  *failed = !SendAdmitted(kind, pass, sent, &request, devaccess::kHxKeyRequestSize, reply);
  return nullptr;
}

LibraryBoardSource::LibraryBoardSource() { Open(pace_->breaker.Admit(Clock::now())); }

void LibraryBoardSource::Open(BoardBreaker::Pass pass) {
  const auto started = Clock::now();
  std::string device;
  devaccess::DeviceHandle handle =
      devaccess::OpenLibraryDeviceWithin(pace_->times.Patience(kOpenKind, pace_->deadline), true, false, &device);
  if (handle.valid()) {
    pace_->times.Answered(kOpenKind, std::chrono::duration_cast<AnswerTimes::Duration>(Clock::now() - started));
    current_ = std::make_shared<HandleBoard>(std::move(handle), pace_, SocketPath(device));
    pace_->breaker.Answered(pass);
    ProcessBoardState().Note(HX_OFFLOAD_BOARD_IN_USE, current_->socketPath());
    return;
  }
  current_.reset();
  NoteOpenFailure(devaccess::LastError(), device);
  if (devaccess::LastError() == devaccess::kErrorTimeout) {
    pace_->breaker.Unanswered(pass, Clock::now());
  } else {
    pace_->breaker.Answered(pass);  // no driver there: nothing to wait for
  }
}

std::shared_ptr<BoardDevice> LibraryBoardSource::Acquire() {
  if (current_ && !current_->gone()) return current_;
  // Opening is a call to the driver too: while the breaker is open only a probe
  // opens.
  const BoardBreaker::Pass pass = pace_->breaker.Admit(Clock::now());
  if (pass == BoardBreaker::Pass::kRefused) {
    ProcessBoardState().Note(HX_OFFLOAD_BOARD_NOT_ANSWERING);
    return nullptr;
  }
  Open(pass);
  return current_;
}

void LibraryBoardSource::LockForFork() {
  pace_->breaker.LockForFork();
  pace_->times.LockForFork();
}

void LibraryBoardSource::UnlockAfterFork() {
  pace_->times.UnlockAfterFork();
  pace_->breaker.UnlockAfterFork();
}

void LibraryBoardSource::Reconfigure() {
  // Calls in flight keep the device and the pace they took; the next ones take the
  // new ones.
  current_.reset();
  ProcessBoardState().Reset();
  pace_ = std::make_shared<Pace>();
  Open(pace_->breaker.Admit(Clock::now()));
}

}  // namespace hx::offload
