#include "hx/devaccess/transport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <new>

#include "connection_registry.hpp"
#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/shared_region.hpp"
#include "hx/platform/call_timeout.hpp"
#include "shared_channel.hpp"

namespace hx::devaccess {

namespace {

std::uint32_t ConnectError(int error) {
  if (error == EACCES || error == EPERM) return kErrorAccessDenied;
  if (error == ETIMEDOUT) return kErrorTimeout;
  return kErrorFileNotFound;
}

std::uint32_t IoError(wire::Io io) { return io == wire::Io::TimedOut ? kErrorTimeout : kErrorDeviceGone; }

// A session found alive this recently is not asked again before a call through its
// shared region (asking costs a system call).
constexpr std::chrono::milliseconds kAliveTrusted{1};

std::int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::chrono::milliseconds DefaultCallTimeout() { return platform::CallTimeoutSetting(); }

std::shared_ptr<DeviceConnection> DeviceConnection::Open(const std::filesystem::path& socket, std::uint32_t* error) {
  return Open(socket, wire::kNoDeadline, error);
}

std::shared_ptr<DeviceConnection> DeviceConnection::Open(const std::filesystem::path& socket, wire::Deadline deadline,
                                                         std::uint32_t* error) {
  std::shared_ptr<DeviceConnection> connection(new DeviceConnection(socket));
  RegisterConnection(connection.get());
  platform::MutexLock opening(connection->openMutex_);
  if (!connection->Reopen(std::min(deadline, wire::DeadlineIn(connection->timeout())), error)) return nullptr;
  return connection;
}

DeviceConnection::DeviceConnection(std::filesystem::path socket)
    : socket_(std::move(socket)), timeout_(DefaultCallTimeout()) {}

DeviceConnection::~DeviceConnection() {
  UnregisterConnection(this);
  Close();
}

void DeviceConnection::LockForFork() { mutex_.lock(); }

void DeviceConnection::UnlockAfterFork(bool inChild) {
  if (inChild) ForgetInheritedSession();
  mutex_.unlock();
}

void DeviceConnection::ForgetInheritedSession() {
  // Only this thread came along: whichever parent thread held the opening lock, or
  // had a connection or slot in use, is not here to give it back.
  new (&openMutex_) platform::Mutex;
  // Closing the child's copies (UniqueFd closes, nothing more) leaves the parent's
  // connections and session open; a shutdown would end them for both, and the region
  // is dropped without a word to it, whose slots and wake-ups are the parent's.
  idle_.clear();
  busy_.clear();
  primary_ = -1;
  channel_.reset();
  session_.id = 0;
  session_.token = 0;
  aliveSeen_ = 0;
}

std::uint32_t DeviceConnection::session() const {
  platform::MutexLock lock(mutex_);
  return session_.id;
}

std::uint64_t DeviceConnection::generation() const {
  platform::MutexLock lock(mutex_);
  return session_.generation;
}

void DeviceConnection::SetTimeout(std::chrono::milliseconds timeout) {
  platform::MutexLock lock(mutex_);
  timeout_ = std::clamp(timeout, std::chrono::milliseconds(1), platform::kLongestCallTimeout);
}

std::chrono::milliseconds DeviceConnection::timeout() const {
  platform::MutexLock lock(mutex_);
  return timeout_;
}

bool DeviceConnection::Reopen(wire::Deadline deadline, std::uint32_t* error) {
  platform::UniqueFd fd(wire::ConnectUnixSocket(socket_.string(), deadline));
  if (!fd.valid()) {
    *error = ConnectError(errno);
    return false;
  }
  wire::Writer hello;
  hello.U32(wire::kMsgOpen);
  hello.U32(wire::kProtocolVersion);
  hello.U32(wire::kOpenSharedRegion);
  wire::Bytes answer;
  std::vector<platform::UniqueFd> passed;
  wire::Io io = wire::SendFrame(fd.get(), hello.bytes(), deadline);
  if (io == wire::Io::Ok) io = wire::ReceiveFrame(fd.get(), answer, deadline, passed);
  if (io != wire::Io::Ok) {
    *error = io == wire::Io::TimedOut ? kErrorTimeout : kErrorFileNotFound;
    return false;
  }
  wire::Reader r(answer);
  auto status = r.U32();
  auto id = r.U32();
  auto token = r.U64();
  if (!status || !id || !token || *status != 0) {
    *error = status && *status != 0 ? *status : kErrorFileNotFound;
    return false;
  }
  // A driver that offers no region (or one this process cannot map) leaves the
  // session on its socket.
  std::shared_ptr<SharedChannel> channel;
  auto slots = r.U32();
  auto slotBytes = r.U32();
  auto notify = r.U32();
  if (slots && slotBytes && *slots > 0 && passed.size() >= shared::kRegionDescriptors) {
    std::vector<platform::UniqueFd> notifyFds;
    if (notify && *notify == passed.size() - shared::kRegionDescriptors)
      std::move(passed.begin() + shared::kRegionDescriptors, passed.end(), std::back_inserter(notifyFds));
    platform::UniqueFd hangUp(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    channel = SharedChannel::Map(std::move(passed[0]), std::move(passed[1]), std::move(notifyFds), std::move(hangUp),
                                 *slots, *slotBytes);
  }
  platform::MutexLock lock(mutex_);
  if (closed_) {
    *error = kErrorInvalidHandle;
    return false;
  }
  // The connections of the session before are of no use any more.
  idle_.clear();
  session_.id = *id;
  session_.token = *token;
  ++session_.generation;
  idle_.push_back({std::move(fd), session_.generation});
  primary_ = idle_.back().fd.get();
  channel_ = std::move(channel);
  aliveSeen_ = SteadyNanoseconds();
  return true;
}

bool DeviceConnection::SessionAlive() {
  if (primary_ < 0) return false;
  // The driver closes the session's connection when it goes away; it never writes to
  // an idle connection otherwise.
  pollfd p{primary_, POLLRDHUP, 0};
  // The zero timeout makes this a look, not a wait, and 0 means no hang-up or error is pending.
  // Only POLLRDHUP is asked for, so an answer waiting to be read on a busy primary connection does
  // not count as the end. The caller holds mutex_.
  return ::poll(&p, 1, 0) == 0;
}

std::optional<DeviceConnection::Link> DeviceConnection::Attach(wire::Deadline deadline, std::uint32_t* error) {
  Session session;
  {
    platform::MutexLock lock(mutex_);
    session = session_;
  }
  platform::UniqueFd fd(wire::ConnectUnixSocket(socket_.string(), deadline));
  if (!fd.valid()) {
    *error = errno == ETIMEDOUT ? kErrorTimeout : kErrorDeviceGone;
    return std::nullopt;
  }
  wire::Writer attach;
  attach.U32(wire::kMsgAttach);
  attach.U32(session.id);
  attach.U64(session.token);
  wire::Bytes answer;
  wire::Io io = wire::SendFrame(fd.get(), attach.bytes(), deadline);
  if (io == wire::Io::Ok) io = wire::ReceiveFrame(fd.get(), answer, deadline);
  wire::Reader r(answer);
  auto status = io == wire::Io::Ok ? r.U32() : std::nullopt;
  if (!status || *status != 0) {
    *error = io == wire::Io::TimedOut ? kErrorTimeout : kErrorDeviceGone;
    return std::nullopt;
  }
  platform::MutexLock lock(mutex_);
  if (closed_) {
    *error = kErrorInvalidHandle;
    return std::nullopt;
  }
  busy_.push_back(std::move(fd));
  return Link{busy_.back().get(), session.generation};
}

bool DeviceConnection::EnsureSession(wire::Deadline deadline, std::uint32_t* error, bool recent) {
  if (closed_) {
    *error = kErrorInvalidHandle;
    return false;
  }
  if (recent && SteadyNanoseconds() - aliveSeen_.load(std::memory_order_relaxed) <
                    std::chrono::nanoseconds(kAliveTrusted).count())
    return true;
  platform::MutexLock lock(mutex_);
  if (SessionAlive()) {
    aliveSeen_ = SteadyNanoseconds();
    return true;
  }
  lock.unlock();
  platform::MutexLock opening(openMutex_);
  lock.lock();
  if (closed_) {
    *error = kErrorInvalidHandle;
    return false;
  }
  if (SessionAlive()) return true;
  // The driver went away: the session is opened again, on whichever driver serves
  // the socket now. Its connection closes with the pool's; a busy one when its call
  // ends.
  primary_ = -1;
  channel_.reset();
  lock.unlock();
  std::uint32_t openError = 0;
  if (!Reopen(deadline, &openError)) {
    *error = openError == kErrorTimeout || openError == kErrorInvalidHandle ? openError : kErrorDeviceGone;
    return false;
  }
  return true;
}

std::optional<DeviceConnection::Link> DeviceConnection::Acquire(wire::Deadline deadline, std::uint32_t* error) {
  if (!EnsureSession(deadline, error, false)) return std::nullopt;
  {
    platform::MutexLock lock(mutex_);
    while (!idle_.empty()) {
      IdleLink link = std::move(idle_.back());
      idle_.pop_back();
      if (link.generation != session_.generation) continue;  // closes it
      busy_.push_back(std::move(link.fd));
      return Link{busy_.back().get(), link.generation};
    }
  }
  return Attach(deadline, error);
}

platform::UniqueFd DeviceConnection::TakeBusy(const Link& link) {
  auto it = std::find_if(busy_.begin(), busy_.end(), [&](const platform::UniqueFd& fd) { return fd.get() == link.fd; });
  if (it == busy_.end()) return {};
  platform::UniqueFd fd = std::move(*it);
  busy_.erase(it);
  return fd;
}

void DeviceConnection::Release(const Link& link) {
  platform::MutexLock lock(mutex_);
  platform::UniqueFd fd = TakeBusy(link);
  if (closed_ || link.generation != session_.generation) return;  // closes it
  idle_.push_back({std::move(fd), link.generation});
}

void DeviceConnection::Discard(const Link& link) {
  platform::MutexLock lock(mutex_);
  const platform::UniqueFd closing = TakeBusy(link);
  if (link.fd == primary_) {  // the session ends with it
    primary_ = -1;
    channel_.reset();
    aliveSeen_ = 0;
  }
}

void DeviceConnection::Close() {
  platform::MutexLock lock(mutex_);
  if (closed_) return;
  closed_ = true;
  // Shutting down wakes threads still waiting on a busy connection; they close it.
  for (const platform::UniqueFd& fd : busy_) ::shutdown(fd.get(), SHUT_RDWR);
  idle_.clear();
  primary_ = -1;
  // Calls waiting on a slot end too; the region stays mapped until the last of them.
  if (channel_) channel_->Close();
  channel_.reset();
}

std::optional<wire::ControlReply> DeviceConnection::CallShared(const wire::ControlRequest& request,
                                                               wire::Deadline deadline, std::uint32_t* error) {
  if (!EnsureSession(deadline, error, true)) return std::nullopt;
  std::shared_ptr<SharedChannel> channel;
  std::uint64_t generation = 0;
  {
    platform::MutexLock lock(mutex_);
    channel = channel_;
    generation = session_.generation;
  }
  if (!channel) return std::nullopt;
  auto alive = [this, generation] {
    platform::MutexLock lock(mutex_);
    return !closed_ && session_.generation == generation && SessionAlive();
  };
  wire::ControlReply reply;
  switch (channel->Call(request, deadline, alive, reply)) {
    case SharedChannel::Outcome::Answered:
      aliveSeen_.store(SteadyNanoseconds(), std::memory_order_relaxed);
      return reply;
    case SharedChannel::Outcome::NoSlot: return std::nullopt;
    case SharedChannel::Outcome::TimedOut: *error = kErrorTimeout; return std::nullopt;
    case SharedChannel::Outcome::Gone: {
      // The next call opens the session again.
      platform::MutexLock lock(mutex_);
      if (session_.generation == generation) {
        primary_ = -1;
        channel_.reset();
        aliveSeen_ = 0;
      }
      *error = closed_ ? kErrorInvalidHandle : kErrorDeviceGone;
      return std::nullopt;
    }
    case SharedChannel::Outcome::Closed: *error = kErrorInvalidHandle; return std::nullopt;
    case SharedChannel::Outcome::Pending: return std::nullopt;  // only of a submitted call
  }
  return std::nullopt;
}

std::unique_ptr<PendingCall> DeviceConnection::Submit(const wire::ControlRequest& request, wire::Deadline sooner,
                                                      std::uint32_t* error) {
  const wire::Deadline deadline = std::min(sooner, wire::DeadlineIn(timeout()));
  if (HasControlFlag(request.code, kSocketOnly)) return nullptr;
  if (!EnsureSession(deadline, error, true)) return nullptr;
  std::shared_ptr<SharedChannel> channel;
  {
    platform::MutexLock lock(mutex_);
    channel = channel_;
  }
  if (!channel) return nullptr;
  SharedChannel::Submitted call;
  switch (channel->Submit(request, deadline, &call)) {
    case SharedChannel::Outcome::Pending: return std::make_unique<PendingCall>(std::move(channel), call);
    case SharedChannel::Outcome::Closed: *error = kErrorInvalidHandle; return nullptr;
    default: return nullptr;
  }
}

PendingCall::PendingCall(std::shared_ptr<SharedChannel> channel, const SharedChannel::Submitted& call)
    : channel_(std::move(channel)), call_(call) {}

PendingCall::~PendingCall() {
  if (!done_) channel_->Abandon(call_);
}

int PendingCall::descriptor() const { return channel_->WaitDescriptor(call_); }

PendingCall::State PendingCall::Collect(wire::ControlReply& reply, std::uint32_t* error) {
  if (done_) {
    *error = kErrorInvalidHandle;
    return State::Failed;
  }
  const SharedChannel::Outcome outcome = channel_->Collect(call_, reply);
  if (outcome == SharedChannel::Outcome::Pending) return State::Pending;
  done_ = true;
  switch (outcome) {
    case SharedChannel::Outcome::Answered: return State::Answered;
    case SharedChannel::Outcome::TimedOut: *error = kErrorTimeout; break;
    case SharedChannel::Outcome::Closed: *error = kErrorInvalidHandle; break;
    default: *error = kErrorDeviceGone; break;  // the next call opens the session again
  }
  return State::Failed;
}

std::optional<wire::ControlReply> DeviceConnection::Call(const wire::ControlRequest& request, std::uint32_t* error) {
  return Call(request, wire::kNoDeadline, error);
}

std::optional<wire::ControlReply> DeviceConnection::Call(const wire::ControlRequest& request, wire::Deadline sooner,
                                                         std::uint32_t* error) {
  const wire::Deadline deadline = std::min(sooner, wire::DeadlineIn(timeout()));
  if (!HasControlFlag(request.code, kSocketOnly)) {
    std::uint32_t sharedError = 0;
    if (auto reply = CallShared(request, deadline, &sharedError)) return reply;
    if (sharedError != 0) {
      *error = sharedError;
      return std::nullopt;
    }
  }
  auto link = Acquire(deadline, error);
  if (!link) return std::nullopt;
  // An event wait (kNoDeadline) lasts until an event, a cancel, the handle's closing or the
  // driver's end; every other call has its deadline.
  const wire::Deadline answerBy = HasControlFlag(request.code, kNoDeadline) ? wire::kNoDeadline : deadline;
  wire::Bytes answer;
  wire::Io io = wire::SendFrame(link->fd, wire::EncodeControlRequest(request), answerBy);
  if (io == wire::Io::Ok) io = wire::ReceiveFrame(link->fd, answer, answerBy);
  if (io != wire::Io::Ok) {
    // Dropping the connection discards whatever answer comes late.
    Discard(*link);
    *error = IoError(io);
    return std::nullopt;
  }
  auto reply = wire::DecodeControlReply(answer);
  if (!reply) {
    Discard(*link);
    *error = kErrorDeviceGone;
    return std::nullopt;
  }
  Release(*link);
  return reply;
}

}  // namespace hx::devaccess
