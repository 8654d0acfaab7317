#include "server.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/futex.hpp"
#include "hx/devaccess/shared_region.hpp"
#include "hx/platform/system_error_text.hpp"
#include "request_context.hpp"
#include "request_dispatch.hpp"

namespace hx::driver {

using devaccess::DriverFamily;
using Clock = std::chrono::steady_clock;

namespace {

// epoll keys: connections count up from 1; listeners carry this bit; 0 is the wake-up.
constexpr std::uint64_t kListenerKey = std::uint64_t{1} << 63;
constexpr std::uint64_t kWakeKey = 0;
// Descriptors kept free for the daemon's own use (epoll, eventfd, lock, OpenSSL's
// files, logs) when the connection limit is fitted to the descriptor limit.
constexpr std::size_t kReservedDescriptors = 32;
// After running out of descriptors, accepting is tried again this often.
constexpr auto kAcceptRetry = std::chrono::milliseconds(500);
// Connections accepted per wake-up of one listener, so that no listener starves the rest.
constexpr int kAcceptBurst = 64;

// The user at the other end of a connection.
uid_t PeerUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return ConnectionQuota::kUnknownUser;
  return peer.uid;
}

namespace shared = devaccess::shared;

// A failed call's reply, as small as a reply gets.
wire::Bytes FailedCallReply(std::uint32_t error, const wire::ControlRequest& request) {
  return wire::EncodeControlReply(FailCall(error), request);
}

}  // namespace

Server::Server(const DaemonConfig& config, std::filesystem::path deviceDir)
    : config_(config),
      boards_(config, events_),
      handler_(boards_),
      management_(boards_),
      deviceDir_(std::move(deviceDir)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      quota_(config.limits.maxConnections, config.limits.maxConnectionsPerUser) {
  if (epoll_.valid() && wake_.valid()) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event);
  }
  // Without the page (or a kernel that can sleep on many futexes) sessions keep to
  // their sockets.
  if (devaccess::FutexWaitAnySupported()) {
    watchPage_ = SealedMemory::Create("hxboardd-watch", shared::kWatchPageBytes, true);
    if (watchPage_) workers_.SetWatchPage(watchPage_->data());
  }
}

// Tasks given to the workers hold a plain pointer to this server and post to its queue, so the
// threads must end before the members do. After Run the listener list is already empty and the
// second call does nothing.
Server::~Server() {
  workers_.Stop();
  RemoveSockets();
}

bool Server::Listen(Listener& listener, std::string* error) {
  const std::string path = listener.path.string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its closing zero: with Linux's 108-byte sun_path, 107 characters fit
  // and 108 do not.
  if (path.size() >= sizeof addr.sun_path) {
    *error = "socket path too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The folder's lock is ours: a socket file there is a gone daemon's.
  ::unlink(path.c_str());
  // Non-blocking, because Accept keeps calling accept4 until the queue is empty and must not sleep
  // there.
  listener.fd = platform::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.fd.valid() || ::bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = "cannot create socket " + path + ": " + platform::SystemErrorText(errno);
    return false;
  }
  // Set as soon as bind has made the file, so that RemoveSockets deletes it even if chmod or
  // listen fails below.
  listener.created = true;
  // The mode is set before listening; until then connects are refused, so nobody gets in under the
  // mode that bind left.
  if (::chmod(path.c_str(), 0660) != 0 || ::listen(listener.fd.get(), SOMAXCONN) != 0) {
    *error = "cannot create socket " + path + ": " + platform::SystemErrorText(errno);
    return false;
  }
  return true;
}

bool Server::Start(std::string* error) {
  loop_.Claim();
  if (!epoll_.valid() || !wake_.valid()) {
    *error = std::string("cannot create the event loop: ") + platform::SystemErrorText(errno);
    return false;
  }
  for (auto family : {DriverFamily::Main, DriverFamily::Second}) {
    if (!boards_.Serves(family)) continue;
    const int boards = static_cast<int>(boards_.Boards(family).size());
    for (int instance = 0; instance <= std::min(boards, devaccess::kMaxInstances - 1); ++instance) {
      for (bool nt4 : {false, true}) {
        Listener listener;
        listener.endpoint = {false, family, instance};
        listener.path =
            deviceDir_ / std::string(devaccess::DeviceBaseName(devaccess::DeviceName(family, instance, nt4)));
        listeners_.push_back(std::move(listener));
      }
    }
  }
  Listener control;
  control.endpoint.control = true;
  control.path = deviceDir_ / wire::kControlSocketName;
  listeners_.push_back(std::move(control));
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    if (!Listen(listeners_[i], error)) {
      RemoveSockets();
      return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerKey | i;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listeners_[i].fd.get(), &event) != 0) {
      *error = std::string("cannot watch the sockets: ") + platform::SystemErrorText(errno);
      RemoveSockets();
      return false;
    }
  }
  // Fit the connection limit to the descriptors this process may open, the
  // management socket's room kept; what is left beside the connections is the room of
  // the regions' notify descriptors. The soft limit is raised first, as far as the
  // hard one lets it, to what every region's notify descriptors need.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const std::size_t own = listeners_.size() + kReservedDescriptors + ConnectionQuota::kManagementRoom;
    const std::size_t wanted = own + quota_.maxDevice() + WorkerPool::kMaxSources * SessionRegion::kNotifyDescriptors;
    if (files.rlim_cur < wanted && files.rlim_max > files.rlim_cur) {
      rlimit raised = files;
      raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(files.rlim_max, wanted);
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    const std::size_t fit = files.rlim_cur > own ? files.rlim_cur - own : 1;
    quota_.SetMaxDevice(std::min<std::size_t>(quota_.maxDevice(), fit));
    notifyRoom_ = files.rlim_cur > own + quota_.maxDevice() ? files.rlim_cur - own - quota_.maxDevice() : 0;
  }
  return true;
}

void Server::RemoveSockets() {
  for (auto& listener : listeners_) {
    listener.fd.Reset();
    // Only files this server bound are deleted. Clearing the list afterwards lets both Shutdown
    // and the destructor call this.
    if (listener.created) ::unlink(listener.path.c_str());
    listener.created = false;
  }
  listeners_.clear();
}

void Server::Stop() {
  // The flag is set before the wake-up, so the loop roused by the write finds it. Without the
  // write, epoll_wait could sleep on with no timeout.
  stopRequested_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void Server::Run() {
  loop_.Claim();
  workers_.SetWorkBeside(config_.limits.crtHalvesInParallel);
  const unsigned started = workers_.Start(config_.limits.workers);
  if (started == 0) std::cerr << "hxboardd: no worker thread could be started: computing on the event loop\n";
  while (!stopRequested_.load()) Serve(true);
  Shutdown();
}

void Server::RunReady() {
  loop_.Claim();
  // Until nothing is left to do: each round may make work for another.
  for (int round = 0; round < 1000; ++round) {
    const bool served = Serve(false);
    if (!ServeRegions() && !served) break;
  }
}

bool Server::ServeRegions() {
  if (workers_.threads() != 0) return false;
  kPoolLock.Claim();  // no worker runs: this thread stands in for the pool
  bool any = false;
  for (auto& [id, region] : regions_) {
    while (auto job = region->Take()) {
      job->compute();
      if (job->answer) job->answer();
      any = true;
    }
  }
  return any;
}

void Server::Shutdown() {
  // No new connections, every wait ends, the workers finish, every connection closes.
  for (auto& listener : listeners_) listener.fd.Reset();
  events_.Shutdown();
  workers_.Stop();
  // The numbers are gathered first, because CloseConnection erases from the map and would
  // invalidate the iterator of a loop over it.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, connection] : connections_) ids.push_back(id);
  for (auto id : ids) CloseConnection(id);
  RemoveSockets();
}

int Server::NextTimeout(Clock::time_point now) const {
  Clock::time_point next = nextDeadlineCheck_;
  if (acceptPaused_ && resumeAccepting_ != Clock::time_point{}) next = std::min(next, resumeAccepting_);
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

bool Server::Serve(bool block) {
  epoll_event ready[64];
  const int n = ::epoll_wait(epoll_.get(), ready, 64, block ? NextTimeout(Clock::now()) : 0);
  if (n < 0 && errno != EINTR) {
    // Nothing sensible is left to wait on; end rather than spin.
    std::cerr << "hxboardd: event loop failed: " << platform::SystemErrorText(errno) << "\n";
    stopRequested_.store(true);
    return false;
  }
  for (int i = 0; i < n; ++i) {
    const std::uint64_t key = ready[i].data.u64;
    if (key == kWakeKey) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t r = ::read(wake_.get(), &count, sizeof count);
    } else if (key & kListenerKey) {
      const std::size_t index = key & ~kListenerKey;
      if (index < listeners_.size() && listeners_[index].fd.valid()) Accept(listeners_[index]);
    } else if (auto it = connections_.find(key); it != connections_.end()) {
      OnReady(*it->second, ready[i].events);
    }
  }
  const bool answered = TakeCompletions();
  const auto now = Clock::now();
  if (now >= nextDeadlineCheck_) CheckDeadlines(now);
  if (acceptPaused_ && resumeAccepting_ != Clock::time_point{} && now >= resumeAccepting_) ResumeAccepting();
  return n > 0 || answered;
}

void Server::Accept(Listener& listener) {
  const bool management = listener.endpoint.control;
  for (int i = 0; i < kAcceptBurst; ++i) {
    // The management socket has room of its own: the devices being full leaves it open.
    if (!management && quota_.DeviceFull()) {
      PauseAccepting(false, 0);
      return;
    }
    platform::UniqueFd fd(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) PauseAccepting(true, errno);
      return;
    }
    // A connection beyond its user's share (or the management room) is closed at once.
    const uid_t user = PeerUser(fd.get());
    bool first = false;
    if (!quota_.Admits(management, user, &first)) {
      if (first)
        std::cerr << "hxboardd: user " << user << " holds the most " << (management ? "management " : "")
                  << "connections one user may: refusing more until some close\n";
      continue;
    }
    if (Adopt(fd.get(), listener.endpoint, user)) (void)fd.Release();
  }
}

void Server::PauseAccepting(bool outOfDescriptors, int error) {
  if (!pauseLogged_) {
    if (outOfDescriptors) {
      std::cerr << "hxboardd: cannot accept connections (" << platform::SystemErrorText(error)
                << "): not accepting more until one closes\n";
    } else {
      std::cerr << "hxboardd: " << quota_.device()
                << " connections, the most allowed: not accepting more until one closes\n";
    }
    pauseLogged_ = true;
  }
  // Full devices leave the management socket its own room; out of descriptors, all wait.
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    if (!listeners_[i].fd.valid() || (listeners_[i].endpoint.control && !outOfDescriptors)) continue;
    epoll_event event{};
    event.data.u64 = kListenerKey | i;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listeners_[i].fd.get(), &event);
  }
  acceptPaused_ = true;
  // Descriptors may also free outside this process: look again after a while.
  resumeAccepting_ = outOfDescriptors ? Clock::now() + kAcceptRetry : Clock::time_point{};
}

void Server::ResumeAccepting() {
  acceptPaused_ = false;
  resumeAccepting_ = {};
  // Clients that queued up during the pause are reported at the next epoll_wait. If the limit is
  // still reached, Accept pauses again.
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    if (!listeners_[i].fd.valid()) continue;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerKey | i;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listeners_[i].fd.get(), &event);
  }
}

bool Server::Adopt(int fd, const Endpoint& endpoint) {
  loop_.Claim();
  return Adopt(fd, endpoint, PeerUser(fd));
}

bool Server::Adopt(int fd, const Endpoint& endpoint, uid_t user) {
  try {
    auto connection = std::make_unique<Connection>();
    connection->id = nextConnection_++;
    connection->endpoint = endpoint;
    connection->user = user;
    connection->accepted = Clock::now();
    connection->interest = EPOLLIN | EPOLLRDHUP;
    epoll_event event{};
    event.events = connection->interest;
    event.data.u64 = connection->id;
    auto [it, inserted] = connections_.emplace(connection->id, std::move(connection));
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
      connections_.erase(it);
      return false;
    }
    it->second->fd = platform::UniqueFd(fd);
    quota_.Add(endpoint.control, user);
    nextDeadlineCheck_ = std::min(nextDeadlineCheck_, Deadline(*it->second));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The memory charged to a connection: input held by the reader, the reserve for a request in
// flight, unsent output and the shared region, if it has one.
std::size_t Server::Memory(const Connection& connection) const {
  return connection.reader.held() + connection.reserved + connection.writer.pending() +
         (connection.region ? SessionRegion::kBytes : 0);
}

void Server::UpdateInterest(Connection& connection) {
  std::uint32_t interest = EPOLLRDHUP;
  // A busy connection is not watched for input, so its next request waits in the socket. Output is
  // watched only while some is pending, because a writable socket would otherwise wake the loop
  // constantly.
  if (!connection.busy && !connection.closeWhenSent) interest |= EPOLLIN;
  if (connection.writer.pending() > 0) interest |= EPOLLOUT;
  if (interest == connection.interest) return;
  epoll_event event{};
  event.events = interest;
  event.data.u64 = connection.id;
  // The new mask is remembered only if the kernel took it, so a failed change is tried again at
  // the next call.
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, connection.fd.get(), &event) == 0) connection.interest = interest;
}

void Server::OnReady(Connection& connection, std::uint32_t events) {
  const std::uint64_t id = connection.id;
  if (events & EPOLLOUT) {
    Flush(connection);
    if (!connections_.count(id)) return;
  }
  // A peer that went away while its request is in flight or its wait is pending
  // frees everything at once; otherwise what it sent last is still read first.
  const bool hungUp = events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP);
  if (hungUp && (connection.busy || connection.closeWhenSent || !(events & EPOLLIN))) {
    CloseConnection(id);
    return;
  }
  if (!(events & EPOLLIN) || connection.busy || connection.closeWhenSent) return;
  if (connection.stage == Stage::Subscribed) {
    DropSubscriberInput(connection);
    return;
  }
  switch (connection.reader.Read(connection.fd.get(), config_.limits.maxFrameBytes)) {
    case FrameReader::Result::Waiting:
      if (connection.reader.started() && !connection.timing) {
        connection.timing = true;
        connection.frameStart = Clock::now();
        nextDeadlineCheck_ = std::min(nextDeadlineCheck_, Deadline(connection));
      }
      return;
    case FrameReader::Result::Frame:
      connection.timing = false;
      OnFrame(connection, connection.reader.TakeFrame());
      return;
    case FrameReader::Result::TooLarge:
    case FrameReader::Result::Closed:
    case FrameReader::Result::Failed: CloseConnection(id); return;
  }
}

// Running out of memory here costs this one connection, not the daemon. A management connection
// gets one command; a second frame closes it.
void Server::OnFrame(Connection& connection, wire::Bytes frame) {
  try {
    switch (connection.stage) {
      case Stage::Hello:
        if (connection.endpoint.control) {
          OnManagement(connection, frame);
        } else {
          OnHello(connection, frame);
        }
        return;
      case Stage::Device: OnRequest(connection, std::move(frame)); return;
      case Stage::Management:
      case Stage::Subscribed: CloseConnection(connection.id); return;
    }
  } catch (const std::bad_alloc&) {
    CloseConnection(connection.id);
  }
}

void Server::OnRequest(Connection& connection, wire::Bytes frame) {
  // A request on a connection whose handle was closed ends that connection.
  if (!connection.session || !connection.session->open) {
    CloseConnection(connection.id);
    return;
  }
  const std::size_t cap = config_.limits.maxConnectionMemory;
  const std::size_t held = frame.size() + connection.writer.pending();
  AdmittedRequest admitted = AdmitRequest(frame, cap > held ? cap - held : 0, RequestPath::Socket);
  frame = {};
  using Route = AdmittedRequest::Route;
  if (admitted.route == Route::Refused) {
    Reply(connection, std::move(admitted.refusal));
    return;
  }
  if (admitted.route == Route::Malformed) {
    CloseConnection(connection.id);
    return;
  }
  auto request = std::make_shared<wire::ControlRequest>(std::move(admitted.request));
  const std::uint64_t id = connection.id;

  if (admitted.route == Route::EventWait) {
    if (request->outputSize < devaccess::kHxEventSize) {
      Reply(connection, FailedCallReply(devaccess::kErrorInsufficientBuffer, *request));
      return;
    }
    auto answer = std::make_shared<Completion>();
    answer->connection = id;
    connection.busy = true;
    connection.reserved = admitted.cost;
    connection.wait = events_.Wait(
        connection.session, [this, answer, request](std::optional<devaccess::HxEvent> event, std::uint32_t error) {
          try {
            answer->reply = wire::EncodeControlReply(event ? RecordReply(*request, *event) : FailCall(error), *request);
          } catch (const std::bad_alloc&) {
            answer->failed = true;
          }
          Post(answer);
        });
    UpdateInterest(connection);
    return;
  }

  if (admitted.route == Route::AtOnce) {
    Reply(connection, AnswerRequest(handler_, connection.session, *request));
    return;
  }

  auto answer = std::make_shared<Completion>();
  answer->connection = id;
  auto task = [this, answer, request, session = connection.session] {
    try {
      answer->reply = AnswerRequest(handler_, session, *request);
    } catch (const std::bad_alloc&) {
      answer->failed = true;
    }
    Post(answer);
  };
  connection.busy = true;
  connection.reserved = admitted.cost;
  UpdateInterest(connection);
  // The session's requests take turns with other sessions'.
  if (!workers_.Submit(connection.session->id, task)) task();
}

void Server::Reply(Connection& connection, wire::Bytes payload, std::vector<platform::UniqueFd> descriptors) {
  if (!connection.writer.Queue(std::move(payload), std::move(descriptors))) {
    CloseConnection(connection.id);
    return;
  }
  Flush(connection);
}

void Server::Flush(Connection& connection) {
  switch (connection.writer.Flush(connection.fd.get())) {
    case FrameWriter::Result::Failed: CloseConnection(connection.id); return;
    case FrameWriter::Result::Done:
      if (connection.closeWhenSent) {
        CloseConnection(connection.id);
        return;
      }
      break;
    case FrameWriter::Result::Pending:
      // What a subscriber does not read piles up only to its memory limit.
      if (connection.stage == Stage::Subscribed && Memory(connection) > config_.limits.maxConnectionMemory) {
        CloseConnection(connection.id);
        return;
      }
      // The rest stays queued, and UpdateInterest below asks for EPOLLOUT, which leads OnReady
      // back here.
      break;
  }
  UpdateInterest(connection);
}

void Server::CloseConnection(std::uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  std::unique_ptr<Connection> connection = std::move(it->second);
  connections_.erase(it);
  if (connection->wait) events_.Abandon(connection->wait);
  if (connection->subscription) events_.Unsubscribe(connection->subscription);
  if (connection->region) {
    // A job taken from it before still answers into its memory, which lives as long.
    connection->region->Close();
    workers_.RemoveSource(connection->session->id);
    regions_.erase(connection->session->id);
  }
  if (connection->primary && connection->session) events_.Close(connection->session);
  if (connection->fd.valid()) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, connection->fd.get(), nullptr);
  // A subscription counts among the device connections, the management socket's
  // other connections in its room.
  quota_.Remove(connection->endpoint.control && connection->stage != Stage::Subscribed, connection->user);
  // A worker still computing its request posts an answer nobody collects.
  connection.reset();
  if (quota_.device() <= quota_.maxDevice() * 3 / 4) pauseLogged_ = false;  // the episode is over
  // A descriptor is free again; a device connection only when it was one.
  if (acceptPaused_ && (resumeAccepting_ != Clock::time_point{} || !quota_.DeviceFull())) ResumeAccepting();
}

void Server::Post(std::shared_ptr<Completion> completion) {
  {
    platform::MutexLock lock(completionMutex_);
    Completion* raw = completion.get();
    if (completionTail_) {
      completionTail_->next = std::move(completion);
    } else {
      completionHead_ = std::move(completion);
    }
    completionTail_ = raw;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

bool Server::TakeCompletions() {
  std::shared_ptr<Completion> head;
  {
    platform::MutexLock lock(completionMutex_);
    head = std::move(completionHead_);
    completionTail_ = nullptr;
  }
  const bool any = head != nullptr;
  while (head) {
    std::shared_ptr<Completion> next = std::move(head->next);
    auto it = connections_.find(head->connection);
    if (it != connections_.end()) {
      Connection& connection = *it->second;
      if (head->failed) {
        CloseConnection(connection.id);
      } else {
        if (head->endsRequest) {
          connection.busy = false;
          connection.wait = 0;
          connection.reserved = 0;
        }
        Reply(connection, std::move(head->reply));
      }
    }
    head = std::move(next);
  }
  return any;
}

Clock::time_point Server::Deadline(const Connection& connection) const {
  auto deadline = Clock::time_point::max();
  if (connection.timing) deadline = connection.frameStart + config_.limits.frameTimeout;
  if (connection.stage == Stage::Hello || connection.stage == Stage::Management)
    deadline = std::min(deadline, connection.accepted + config_.limits.helloTimeout);
  return deadline;
}

void Server::CheckDeadlines(Clock::time_point now) {
  nextDeadlineCheck_ = Clock::time_point::max();
  std::vector<std::uint64_t> late;
  for (const auto& [id, connection] : connections_) {
    const auto deadline = Deadline(*connection);
    if (deadline <= now) {
      late.push_back(id);
    } else {
      nextDeadlineCheck_ = std::min(nextDeadlineCheck_, deadline);
    }
  }
  for (auto id : late) CloseConnection(id);
}

ServerStatus Server::status() {
  loop_.Claim();
  ServerStatus status;
  status.connections = connections_.size();
  status.maxConnections = quota_.maxDevice();
  status.maxConnectionsPerUser = quota_.perUser();
  const auto counts = events_.counts();
  status.sessions = counts.sessions;
  status.waits = counts.waits;
  status.subscriptions = counts.subscriptions;
  for (const auto& [id, connection] : connections_) status.memory += Memory(*connection);
  status.regions = regions_.size();
  status.workers = workers_.threads();
  return status;
}

}  // namespace hx::driver
