#pragma once
// The transport between device handles and hxboardd, over a Unix stream socket per
// device instance. Every message is a frame: a u32 payload length, then the payload.
// All integers are little-endian.
//
//   Open    client -> {u32 kMsgOpen, u32 kProtocolVersion[, u32 flags]}
//           daemon -> {u32 error (0 = opened), u32 session, u64 token}
//           The connection that opened a session is its primary connection: the session
//           (the open handle) ends when it closes. With kOpenSharedRegion in flags the
//           answer goes on {u32 slots, u32 slot bytes, u32 notify descriptors} and, when
//           slots is not 0, carries the session's shared region, the driver's watch page
//           and that many slot notify descriptors (0 or slots) as descriptors
//           (SCM_RIGHTS); shared_region.hpp has their layout.
//   Attach  client -> {u32 kMsgAttach, u32 session, u64 token}
//           daemon -> {u32 error}
//           Further connections of the same handle, so that several threads can have
//           requests in flight at once.
//   Control client -> {u32 kMsgControl, u32 code, u32 outputSize, bytes record, u32 n,
//                      n x {u32 flags, bytes data}}
//           daemon -> {u32 ok, u32 error, u32 bytesReturned, bytes output, bytes record,
//                      u32 n, n x {bytes data}}
//           "bytes" is a u32 length and that many bytes. The request record travels in
//           its documented 32-bit layout, each pointer field holding the 1-based index of
//           a buffer sent along (0 = null). An input buffer (kBufferIn) carries its data;
//           an output-only buffer carries a length and no data. The reply returns the
//           record as the driver left it (written-back lengths) and, for every buffer
//           with kBufferOut, its new contents, exactly as long as sent.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hx/platform/unique_fd.hpp"

namespace hx::devaccess::wire {

inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::uint32_t kMsgOpen = 1;
inline constexpr std::uint32_t kMsgAttach = 2;
inline constexpr std::uint32_t kMsgControl = 3;
// Open flags.
inline constexpr std::uint32_t kOpenSharedRegion = 1;
// Management socket (kControlSocketName in the device folder):
//   client -> {u32 kMsgManage, u32 argc, argc x bytes}   daemon -> {u32 status, bytes text}
//   After "wmi events" the daemon goes on sending {u32 0, bytes event line} frames.
inline constexpr std::uint32_t kMsgManage = 10;
inline constexpr const char* kControlSocketName = "hxboardd.control";

inline constexpr std::uint32_t kBufferIn = 1;
inline constexpr std::uint32_t kBufferOut = 2;

// No frame is larger: two 1 MiB crypto areas and the records fit well inside.
inline constexpr std::uint32_t kMaxFrame = 8u << 20;
inline constexpr std::uint32_t kMaxBuffers = 16;

using Bytes = std::vector<std::uint8_t>;

class Writer {
 public:
  void U32(std::uint32_t v);
  void U64(std::uint64_t v);
  void Blob(std::span<const std::uint8_t> data);  // u32 length + data
  void Raw(std::span<const std::uint8_t> data);
  void Reserve(std::size_t bytes) { out_.reserve(bytes); }
  Bytes& bytes() { return out_; }

 private:
  Bytes out_;
};

// Reads fields in order; after the first short read every later read fails too.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  std::optional<std::uint32_t> U32();
  std::optional<std::uint64_t> U64();
  std::optional<std::span<const std::uint8_t>> Blob(std::uint32_t maxLength = kMaxFrame);
  bool done() const { return ok_ && pos_ == in_.size(); }
  bool ok() const { return ok_; }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// A point in time a transfer must be done by; kNoDeadline waits for ever.
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();
Deadline DeadlineIn(std::chrono::milliseconds timeout);

enum class Io {
  Ok,
  Closed,    // the connection closed or broke, or the frame is oversized
  TimedOut,  // the deadline passed first
};

// Connects a non-blocking Unix stream socket (close-on-exec) to `path`; -1 with errno
// set when it does not connect (ETIMEDOUT: the listener's backlog stayed full until
// the deadline).
int ConnectUnixSocket(const std::string& path, Deadline deadline = kNoDeadline);

// Frame I/O, on blocking and non-blocking sockets alike. Writes never raise SIGPIPE.
Io SendFrame(int fd, std::span<const std::uint8_t> payload, Deadline deadline);
Io ReceiveFrame(int fd, Bytes& payload, Deadline deadline);
// The same, keeping the descriptors that came with the frame (at most kMaxPassed).
inline constexpr std::size_t kMaxPassed = 40;  // a shared region's among them
Io ReceiveFrame(int fd, Bytes& payload, Deadline deadline, std::vector<platform::UniqueFd>& passed);
// Without a deadline: false on a closed or broken connection or an oversized frame.
bool SendFrame(int fd, std::span<const std::uint8_t> payload);
bool ReceiveFrame(int fd, Bytes& payload);

// A control request as it travels.
struct Buffer {
  std::uint32_t flags = 0;
  Bytes data;  // for an output-only buffer: zeros of the promised size
};
struct ControlRequest {
  std::uint32_t code = 0;
  std::uint32_t outputSize = 0;
  Bytes record;
  std::vector<Buffer> buffers;
};
struct ControlReply {
  bool ok = false;
  std::uint32_t error = 0;
  std::uint32_t bytesReturned = 0;
  Bytes output;
  Bytes record;
  std::vector<Bytes> outBuffers;  // one per buffer with kBufferOut, in order
};

Bytes EncodeControlRequest(const ControlRequest& request);
// Output-only buffers are rebuilt as zero-filled areas of their promised size.
std::optional<ControlRequest> DecodeControlRequest(std::span<const std::uint8_t> payload);

// Decoding with a memory budget: `cost` is what the decoded request (record and
// buffers) and the largest reply it can get take together. A request whose cost
// would pass `maxCost` is not decoded further (nothing of its buffers is allocated)
// and reports overBudget instead.
struct DecodedRequest {
  std::optional<ControlRequest> request;
  bool overBudget = false;
  std::size_t cost = 0;
};
DecodedRequest DecodeControlRequest(std::span<const std::uint8_t> payload, std::size_t maxCost);
// The most bytes EncodeControlReply can produce for `request`.
std::size_t ReplyBound(const ControlRequest& request);
Bytes EncodeControlReply(const ControlReply& reply, const ControlRequest& request);
std::optional<ControlReply> DecodeControlReply(std::span<const std::uint8_t> payload);

}  // namespace hx::devaccess::wire
