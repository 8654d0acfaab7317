/*
 * Opens sessions on the device sockets and carries control requests over them. A request is
 * checked by Refusal, turned into wire form by a Marshaller and sent on the handle's connection;
 * TakeReply then copies the answer into the caller's memory. The blocking calls do this in one go
 * through Control, while DeviceIoControlSubmit splits it, leaving the second half to
 * PendingControl::Collect. Failures are told through a per-thread last error, and each call holds
 * its own reference to the connection while it runs.
 */
#include "hx/devaccess/device.hpp"

#include <algorithm>
#include <cstring>

#include "hx/devaccess/device_names.hpp"
#include "hx/devaccess/transport.hpp"
#include "hx/devaccess/wire_layout.hpp"
#include "hx/platform/blocking_call.hpp"
#include "hx/platform/paths.hpp"
#include "shared_channel.hpp"

namespace hx::devaccess {

namespace {
// One value per thread. Code run inside RunBlocking reports through a local variable and the
// caller stores it here afterwards, so the error lands on the calling thread whichever thread did
// the work.
thread_local std::uint32_t tLastError = 0;
}

std::uint32_t LastError() { return tLastError; }
void SetLastError(std::uint32_t error) { tLastError = error; }

DeviceHandle::~DeviceHandle() { Close(); }
// The exchange leaves the source empty, so its destructor has no session to close.
DeviceHandle::DeviceHandle(DeviceHandle&& other) noexcept : connection_(other.connection_.exchange(nullptr)) {}
DeviceHandle& DeviceHandle::operator=(DeviceHandle&& other) noexcept {
  // Without this check a self-move would close the handle's own session.
  if (this != &other) {
    Close();
    connection_.store(other.connection_.exchange(nullptr));
  }
  return *this;
}

std::uint32_t DeviceHandle::value() const {
  auto connection = connection_.load();
  // An empty handle reads as 0xFFFFFFFF, so callers can ask for the value without checking the
  // handle first.
  return connection ? connection->session() : 0xFFFFFFFFu;
}

std::uint64_t DeviceHandle::sessionGeneration() const {
  auto connection = connection_.load();
  return connection ? connection->generation() : 0;
}

void DeviceHandle::SetTimeout(std::chrono::milliseconds timeout) {
  if (auto connection = connection_.load()) connection->SetTimeout(timeout);
}

void DeviceHandle::Close() {
  // The handle is emptied before the connection is closed, so a repeated Close() finds null and
  // does nothing.
  if (auto connection = connection_.exchange(nullptr)) connection->Close();
}

namespace {

// A session on the device's socket, opened by `deadline` (at the latest by the call
// deadline); null with LastError() set.
std::shared_ptr<DeviceConnection> Connect(std::string_view devicePath, wire::Deadline deadline) {
  const std::string_view base = DeviceBaseName(devicePath);
  // The name has to be a single path component: an empty name or "." would give the device folder
  // itself, and ".." or "a/b" a path that is not directly in it.
  if (base.empty() || base.find('/') != std::string_view::npos || base == "." || base == "..") {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  const std::filesystem::path socket = platform::DeviceDir() / std::string(base);
  std::uint32_t error = 0;
  auto connection = platform::RunBlocking([&] { return DeviceConnection::Open(socket, deadline, &error); });
  if (!connection) SetLastError(error);
  return connection;
}

}  // namespace

DeviceHandle OpenBoardDevice(std::string_view devicePath, bool /*overlapped*/) {
  DeviceHandle handle;
  // A failed Connect stores null, which leaves the handle invalid, with the reason in LastError().
  handle.connection_.store(Connect(devicePath, wire::kNoDeadline));
  return handle;
}

DeviceHandle OpenBoardDeviceWithin(std::chrono::steady_clock::duration within, std::string_view devicePath,
                                   bool /*overlapped*/) {
  DeviceHandle handle;
  // The span becomes a fixed point in time here, so all steps of opening share it instead of each
  // getting the full time.
  handle.connection_.store(Connect(devicePath, std::chrono::steady_clock::now() + within));
  return handle;
}

namespace {

// Writes a reply back into the caller's record, buffers and output, as
// DeviceIoControl answers.
bool TakeReply(const wire::ControlReply& reply, wire::Marshaller& marshaller, void* output, std::uint32_t outputSize,
               std::uint32_t* bytesReturned) {
  if (!reply.ok) {
    // A refused call leaves the caller's memory as it was.
    SetLastError(reply.error ? reply.error : kErrorGenFailure);
    return false;
  }
  // The size is compared before Unmarshal runs, so an output that does not fit is refused before
  // the caller's record is touched. With outputSize 16, a reply of 12 bytes is taken and one of 20
  // ends in kErrorDeviceGone.
  if (reply.output.size() > outputSize || !marshaller.Unmarshal(reply)) {
    SetLastError(kErrorDeviceGone);
    return false;
  }
  // With outputSize 0 the output pointer may be null, and memcpy must not be given a null pointer
  // even for no bytes.
  if (!reply.output.empty()) std::memcpy(output, reply.output.data(), reply.output.size());
  // This is the count the reply states, which is a field apart from the length of the output
  // copied above.
  if (bytesReturned) *bytesReturned = reply.bytesReturned;
  SetLastError(0);
  return true;
}

// Why a call with these arguments cannot be made at all; 0 when it can.
std::uint32_t Refusal(const std::shared_ptr<DeviceConnection>& connection, const void* input, std::uint32_t inputSize,
                      const void* output, std::uint32_t outputSize) {
  if (!connection) return kErrorInvalidHandle;
  // A null pointer is fine as long as its size is 0; null with a size would be read or written
  // later.
  if ((input == nullptr && inputSize != 0) || (output == nullptr && outputSize != 0)) return kErrorInvalidParameter;
  return 0;
}

// One control request on `connection`, answered by `deadline` at the latest (the
// handle's own deadline when that comes first).
bool Control(const std::shared_ptr<DeviceConnection>& connection, wire::Deadline deadline, std::uint32_t code,
             void* input, std::uint32_t inputSize, void* output, std::uint32_t outputSize,
             std::uint32_t* bytesReturned) {
  // Cleared before the first check, so the caller reads 0 after a failure of whatever kind.
  if (bytesReturned) *bytesReturned = 0;
  if (const std::uint32_t refusal = Refusal(connection, input, inputSize, output, outputSize); refusal != 0) {
    SetLastError(refusal);
    return false;
  }
  // The marshaller outlives the call because TakeReply needs it again to put the reply back into
  // the caller's record and buffers.
  wire::Marshaller marshaller(code, input, inputSize, outputSize);
  auto request = marshaller.Marshal();
  if (!request) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  std::uint32_t error = 0;
  auto reply = platform::RunBlocking([&] { return connection->Call(*request, deadline, &error); });
  // No reply means the exchange itself failed. A request the driver refused does come back as a
  // reply, with ok false, and is dealt with in TakeReply.
  if (!reply) {
    SetLastError(error);
    return false;
  }
  return TakeReply(*reply, marshaller, output, outputSize, bytesReturned);
}

}  // namespace

bool DeviceIoControl(const DeviceHandle& device, std::uint32_t code, void* input, std::uint32_t inputSize, void* output,
                     std::uint32_t outputSize, std::uint32_t* bytesReturned) {
  // A reference of this call's own: a Close() meanwhile cannot free it.
  return Control(device.connection_.load(), wire::kNoDeadline, code, input, inputSize, output, outputSize,
                 bytesReturned);
}

bool DeviceIoControlWithin(std::chrono::steady_clock::duration within, const DeviceHandle& device, std::uint32_t code,
                           void* input, std::uint32_t inputSize, void* output, std::uint32_t outputSize,
                           std::uint32_t* bytesReturned) {
  // Taken before marshalling, so that work counts against the time allowed as well.
  const wire::Deadline deadline = std::chrono::steady_clock::now() + within;
  return Control(device.connection_.load(), deadline, code, input, inputSize, output, outputSize, bytesReturned);
}

// Only the output's address is kept, and Collect writes through it: the caller's memory has to
// stay valid until the call has been collected.
PendingControl::PendingControl(std::unique_ptr<wire::Marshaller> marshaller, std::unique_ptr<PendingCall> call,
                               void* output, std::uint32_t outputSize)
    : marshaller_(std::move(marshaller)), call_(std::move(call)), output_(output), outputSize_(outputSize) {}

PendingControl::~PendingControl() = default;

int PendingControl::descriptor() const { return call_ ? call_->descriptor() : -1; }

// May be called again for as long as it answers Pending. The first final outcome uses the call up;
// a later Collect fails with kErrorInvalidHandle.
PendingControl::State PendingControl::Collect(std::uint32_t* bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  if (!call_) {
    SetLastError(kErrorInvalidHandle);
    return State::Failed;
  }
  wire::ControlReply reply;
  std::uint32_t error = 0;
  const PendingCall::State state = call_->Collect(reply, &error);
  // LastError() is left as it was, since nothing has been decided yet.
  if (state == PendingCall::State::Pending) return State::Pending;
  // From here on descriptor() gives -1. The reply is already in a local, so it does not depend on
  // the call.
  call_.reset();
  if (state == PendingCall::State::Failed) {
    SetLastError(error);
    return State::Failed;
  }
  // A call that completed but was refused by the driver counts as Failed, with the driver's error
  // in LastError().
  return TakeReply(reply, *marshaller_, output_, outputSize_, bytesReturned) ? State::Done : State::Failed;
}

// Sends the request without waiting for its answer. Null means there is nothing to collect,
// because the arguments were refused, marshalling failed or Submit gave no call.
std::unique_ptr<PendingControl> DeviceIoControlSubmit(std::chrono::steady_clock::duration within,
                                                      const DeviceHandle& device, std::uint32_t code, void* input,
                                                      std::uint32_t inputSize, void* output, std::uint32_t outputSize) {
  const std::shared_ptr<DeviceConnection> connection = device.connection_.load();
  if (const std::uint32_t refusal = Refusal(connection, input, inputSize, output, outputSize); refusal != 0) {
    SetLastError(refusal);
    return nullptr;
  }
  auto marshaller = std::make_unique<wire::Marshaller>(code, input, inputSize, outputSize);
  auto request = marshaller->Marshal();
  if (!request) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  std::uint32_t error = 0;
  std::unique_ptr<PendingCall> call = connection->Submit(*request, std::chrono::steady_clock::now() + within, &error);
  // Stored on success too: error starts at 0, so LastError() is cleared unless Submit wrote
  // something else.
  SetLastError(error);
  if (!call) return nullptr;
  return std::unique_ptr<PendingControl>(
      new PendingControl(std::move(marshaller), std::move(call), output, outputSize));
}

}  // namespace hx::devaccess
