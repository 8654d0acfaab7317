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

class LibraryBoardSource::HandleBoard final : public BoardDevice {
 public:
  HandleBoard(devaccess::DeviceHandle handle, std::shared_ptr<Pace> pace, std::string socketPath)
      : handle_(std::move(handle)), pace_(std::move(pace)), socketPath_(std::move(socketPath)) {}

  bool SubmitMath(HxMathRequest& request, HxResult& reply) override {
    return Send(KindOf(request), &request, devaccess::kHxMathRequestSize, reply);
  }
  bool SubmitKey(HxKeyRequest& request, HxResult& reply) override {
    return Send(KindOf(request), &request, devaccess::kHxKeyRequestSize, reply);
  }
  bool answering() const override { return pace_->breaker.answering(); }
  bool gone() const { return gone_.load(std::memory_order_relaxed); }
  const std::string& socketPath() const { return socketPath_; }

 private:
  bool Send(const CallKind& kind, void* record, std::uint32_t size, HxResult& reply) {
    const auto sent = Clock::now();
    const BoardBreaker::Pass pass = pace_->breaker.Admit(sent);
    if (pass == BoardBreaker::Pass::kRefused) {
      ProcessBoardState().Note(HX_OFFLOAD_BOARD_NOT_ANSWERING, socketPath_);
      devaccess::SetLastError(devaccess::kErrorTimeout);
      return false;
    }
    const AnswerTimes::Duration patience = pace_->times.Patience(kind, pace_->deadline);
    if (devaccess::DeviceIoControlWithin(patience, handle_, kind.code, record, size, &reply,
                                         devaccess::kHxResultSize)) {
      pace_->times.Answered(kind, std::chrono::duration_cast<AnswerTimes::Duration>(Clock::now() - sent));
      pace_->breaker.Answered(pass);
      ProcessBoardState().Note(HX_OFFLOAD_BOARD_IN_USE, socketPath_);
      return true;
    }
    const std::uint32_t error = devaccess::LastError();
    if (error == devaccess::kErrorDeviceGone) gone_.store(true, std::memory_order_relaxed);
    if (error == devaccess::kErrorTimeout) {
      ProcessBoardState().Note(HX_OFFLOAD_BOARD_NOT_ANSWERING, socketPath_);
      pace_->breaker.Unanswered(pass, Clock::now());
    } else {
      pace_->breaker.Answered(pass);  // refused or gone, but not stalled
    }
    return false;
  }

  const devaccess::DeviceHandle handle_;
  const std::shared_ptr<Pace> pace_;
  const std::string socketPath_;
  std::atomic<bool> gone_{false};
};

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
