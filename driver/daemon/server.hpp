#pragma once
// hxboardd's sockets: one listening Unix socket per device instance name (both the
// Windows 2000 and the NT 4.0 name sets) and the management socket, served by one
// event loop (epoll) that only moves bytes, and a fixed pool of workers for the boards'
// computations. Event waits hold no thread: they are callbacks of the event hub.
//
// Every client is bounded by the limits of the configuration: the number of
// connections and one user's share of them (connection_quota.hpp), the size of a
// frame, the memory one connection may hold (the frame being read, the request in
// flight and its unread reply), how long a half-sent frame may stall and how long a
// connection may take to say hello. Out of descriptors, the daemon stops accepting
// until one frees.
//
// A session opened with a shared region (hx/devaccess/shared_region.hpp) also sends
// its calls through the region's slots, which the workers look into themselves; the
// region counts against its primary connection's memory.
//
// server.cpp holds the event loop: accepting, reading frames, replies, completions,
// deadlines and closing. A connection's first frame is answered by the hello and
// attach handshake (hello_handshake.cpp) or, on the management socket, by the
// management commands (management_commands.cpp); "wmi events" subscribers are fed in
// subscriptions.cpp.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "board_set.hpp"
#include "connection_quota.hpp"
#include "event_hub.hpp"
#include "frame_io.hpp"
#include "hx/devaccess/wire_protocol.hpp"
#include "hx/platform/mutex.hpp"
#include "hx/platform/unique_fd.hpp"
#include "management.hpp"
#include "request_handler.hpp"
#include "sealed_memory.hpp"
#include "session_region.hpp"
#include "worker_pool.hpp"

namespace hx::driver {

namespace wire = devaccess::wire;

// What a socket serves: a device instance of a family, or the management commands.
struct Endpoint {
  bool control = false;
  devaccess::DriverFamily family = devaccess::DriverFamily::Main;
  int instance = 0;
};

struct ServerStatus {
  std::size_t connections = 0;
  std::size_t maxConnections = 0;
  std::size_t maxConnectionsPerUser = 0;
  std::size_t sessions = 0;
  std::size_t waits = 0;
  std::size_t subscriptions = 0;
  std::size_t memory = 0;   // bytes the connections hold, their shared regions included
  std::size_t regions = 0;  // sessions with a shared region
  unsigned workers = 0;
};

class Server {
 public:
  Server(const DaemonConfig& config, std::filesystem::path deviceDir);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Creates the sockets (the caller holds the folder's lock); false with *error
  // saying exactly why.
  bool Start(std::string* error);
  // Starts the workers and serves until Stop(); then ends every connection and
  // removes the sockets this process created.
  void Run();
  // Safe from a signal handler.
  void Stop();

  // For tests and fuzzing, without sockets of its own: serves an already connected
  // socket as if accepted on `endpoint`, and runs whatever is ready without blocking
  // (computations run on the calling thread while no worker is started).
  bool Adopt(int fd, const Endpoint& endpoint);
  void RunReady();
  ServerStatus status();

 private:
  struct Listener {
    platform::UniqueFd fd;
    Endpoint endpoint;
    std::filesystem::path path;
    bool created = false;  // this process bound the socket file
  };
  enum class Stage { Hello, Device, Management, Subscribed };
  struct Connection {  // the loop thread's, as everything reached through connections_
    std::uint64_t id = 0;
    platform::UniqueFd fd;
    Endpoint endpoint;
    uid_t user = ConnectionQuota::kUnknownUser;  // the peer's
    std::chrono::steady_clock::time_point accepted;
    Stage stage = Stage::Hello;
    FrameReader reader;
    FrameWriter writer;
    std::shared_ptr<Session> session;
    std::shared_ptr<SessionRegion> region;  // the session's shared region (primary only)
    bool primary = false;                   // closing it ends the session
    bool busy = false;                      // a request is in flight
    bool closeWhenSent = false;             // the last reply is queued
    std::uint64_t wait = 0;                 // its pending event wait
    std::size_t reserved = 0;               // memory the request in flight holds
    std::uint64_t subscription = 0;
    bool timing = false;  // a frame has started arriving
    std::chrono::steady_clock::time_point frameStart;
    std::uint32_t interest = 0;  // epoll events asked for
  };
  // An answer that reaches the loop from another thread (a worker, an ended wait, an
  // event for a subscriber). Allocated before the work starts, so that posting it
  // cannot fail.
  struct Completion {
    std::uint64_t connection = 0;
    wire::Bytes reply;
    bool endsRequest = true;  // false: a further event line of a subscription
    bool failed = false;      // the answer could not be made: close the connection
    std::shared_ptr<Completion> next;
  };

  bool Listen(Listener& listener, std::string* error);
  // One turn of the loop; answers whether anything was ready.
  bool Serve(bool block) REQUIRES(loop_);
  void Accept(Listener& listener) REQUIRES(loop_);
  bool Adopt(int fd, const Endpoint& endpoint, uid_t user) REQUIRES(loop_);
  void PauseAccepting(bool outOfDescriptors, int error) REQUIRES(loop_);
  void ResumeAccepting() REQUIRES(loop_);
  void OnReady(Connection& connection, std::uint32_t events) REQUIRES(loop_);
  void OnFrame(Connection& connection, wire::Bytes frame) REQUIRES(loop_);
  void OnHello(Connection& connection, const wire::Bytes& frame) REQUIRES(loop_);
  // Makes the session's shared region when the limits allow one; null otherwise.
  std::shared_ptr<SessionRegion> OfferRegion(Connection& connection) REQUIRES(loop_);
  // Without workers: answers what waits in the regions on the calling thread.
  bool ServeRegions() REQUIRES(loop_);
  void OnManagement(Connection& connection, const wire::Bytes& frame) REQUIRES(loop_);
  // Makes the connection a subscriber to every event, or refuses it past its user's share.
  void Subscribe(Connection& connection) REQUIRES(loop_);
  // Reads and drops what a subscriber sends; closes it when it has gone.
  void DropSubscriberInput(Connection& connection) REQUIRES(loop_);
  void OnRequest(Connection& connection, wire::Bytes frame) REQUIRES(loop_);
  void Reply(Connection& connection, wire::Bytes payload, std::vector<platform::UniqueFd> descriptors = {})
      REQUIRES(loop_);
  void Flush(Connection& connection) REQUIRES(loop_);
  void UpdateInterest(Connection& connection) REQUIRES(loop_);
  void CloseConnection(std::uint64_t id) REQUIRES(loop_);
  void Post(std::shared_ptr<Completion> completion) EXCLUDES(completionMutex_);
  bool TakeCompletions() REQUIRES(loop_) EXCLUDES(completionMutex_);
  // Closes the connections past their deadline (Deadline()).
  void CheckDeadlines(std::chrono::steady_clock::time_point now) REQUIRES(loop_);
  // When a connection is closed unless it moves on: a half-sent frame's deadline, and
  // until it has said hello (on the management socket: until it is answered) its
  // hello's; time_point::max() for none.
  std::chrono::steady_clock::time_point Deadline(const Connection& connection) const REQUIRES(loop_);
  int NextTimeout(std::chrono::steady_clock::time_point now) const REQUIRES(loop_);
  void Shutdown() REQUIRES(loop_);
  void RemoveSockets() REQUIRES(loop_);
  std::size_t Memory(const Connection& connection) const REQUIRES(loop_);
  std::string StatusText() REQUIRES(loop_);

  DaemonConfig config_;
  EventHub events_;
  BoardSet boards_;
  RequestHandler handler_;
  Management management_;
  std::filesystem::path deviceDir_;
  std::vector<Listener> listeners_ GUARDED_BY(loop_);
  platform::UniqueFd epoll_;  // constant after construction, as are config_ and wake_
  platform::UniqueFd wake_;   // eventfd: a completion was posted, or Stop()
  std::atomic<bool> stopRequested_{false};
  // The event loop's thread: the one that calls Start, Run, Adopt, RunReady or status()
  // (they claim it), never a worker's. What that thread alone touches is GUARDED_BY it.
  platform::ThreadRole loop_;

  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_ GUARDED_BY(loop_);
  std::uint64_t nextConnection_ GUARDED_BY(loop_) = 1;
  ConnectionQuota quota_ GUARDED_BY(loop_);
  bool acceptPaused_ GUARDED_BY(loop_) = false;
  bool pauseLogged_ GUARDED_BY(loop_) = false;
  std::chrono::steady_clock::time_point resumeAccepting_ GUARDED_BY(loop_){};
  std::chrono::steady_clock::time_point nextDeadlineCheck_ GUARDED_BY(loop_) =
      std::chrono::steady_clock::time_point::max();

  // The page that tells clients whether a worker watches the regions.
  std::optional<SealedMemory> watchPage_ GUARDED_BY(loop_);
  std::map<std::uint32_t, std::shared_ptr<SessionRegion>> regions_ GUARDED_BY(loop_);  // by session
  // The descriptors the regions' notify eventfds may take: what the descriptor limit
  // leaves beside the connections the quota admits. A region offered when they would
  // go beyond it comes without them (its client keeps to calls that wait).
  std::size_t notifyRoom_ GUARDED_BY(loop_) = SIZE_MAX;

  platform::Mutex completionMutex_;
  std::shared_ptr<Completion> completionHead_ GUARDED_BY(completionMutex_);
  Completion* completionTail_ GUARDED_BY(completionMutex_) = nullptr;

  WorkerPool workers_;  // declared last: stopped first
};

}  // namespace hx::driver
