/*
 * Moves length-prefixed frames over nonblocking Unix sockets under a deadline, and converts
 * requests and replies to and from bytes. Numbers travel as little-endian words whatever the
 * host's order, and variable data is preceded by its length. A transfer that stops halfway leaves
 * the stream out of step with its frames, so the connection has to be dropped. The decoders read
 * through a Reader that stays failed after its first bad read, and they check counts and sizes
 * before setting memory aside for them.
 */
#include "hx/devaccess/wire_protocol.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

namespace hx::devaccess::wire {

void Writer::U32(std::uint32_t v) {
  const std::uint8_t le[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                              static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  out_.insert(out_.end(), le, le + 4);
}

// The low word goes first: 0x0000000100000002 is written as 2, then 1.
void Writer::U64(std::uint64_t v) {
  U32(static_cast<std::uint32_t>(v));
  U32(static_cast<std::uint32_t>(v >> 32));
}

void Writer::Blob(std::span<const std::uint8_t> data) {
  U32(static_cast<std::uint32_t>(data.size()));
  Raw(data);
}

void Writer::Raw(std::span<const std::uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }

// A failed read clears ok_, after which later reads fail too, so a caller may read several fields
// and test them together.
std::optional<std::uint32_t> Reader::U32() {
  if (!ok_ || in_.size() - pos_ < 4) {
    ok_ = false;
    return std::nullopt;
  }
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{in_[pos_ + i]} << (8 * i);
  pos_ += 4;
  return v;
}

std::optional<std::uint64_t> Reader::U64() {
  auto lo = U32();
  auto hi = U32();
  if (!lo || !hi) return std::nullopt;
  return *lo | (std::uint64_t{*hi} << 32);
}

// The length is compared with what is left, not added to the position, where the sum could wrap.
// The span points into the reader's input and is valid only as long as that memory.
std::optional<std::span<const std::uint8_t>> Reader::Blob(std::uint32_t maxLength) {
  auto length = U32();
  if (!length || *length > maxLength || in_.size() - pos_ < *length) {
    ok_ = false;
    return std::nullopt;
  }
  auto blob = in_.subspan(pos_, *length);
  pos_ += *length;
  return blob;
}

Deadline DeadlineIn(std::chrono::milliseconds timeout) { return std::chrono::steady_clock::now() + timeout; }

namespace {

// Waits until the socket is ready for `events` or the deadline passes.
Io AwaitReady(int fd, short events, Deadline deadline) {
  while (true) {
    int timeout = -1;
    if (deadline != kNoDeadline) {
      // Rounded up, so that the last 0.3 ms become a 1 ms wait and not a run of zero-length polls.
      // The cap keeps the value within an int; after 60 seconds the loop works out the remaining
      // time again.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Io::TimedOut;
      timeout = static_cast<int>(std::min<long long>(left.count(), 60'000));
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, timeout);
    if (n > 0) return Io::Ok;  // ready, or an error the transfer itself reports
    // A signal or an expired poll goes round again with the time recomputed, so interruptions do
    // not stretch the deadline.
    if (n < 0 && errno != EINTR) return Io::Closed;
  }
}

Io WriteAll(int fd, const std::uint8_t* data, std::size_t size, Deadline deadline) {
  while (size > 0) {
    // Sends first and waits only when the socket is full, which saves a poll in the common case.
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
    // process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const Io ready = AwaitReady(fd, POLLOUT, deadline);
      if (ready != Io::Ok) return ready;
      continue;
    }
    return Io::Closed;
  }
  return Io::Ok;
}

// Reads `size` bytes; with `passed`, descriptors sent along are kept there (beyond
// kMaxPassed they are closed).
Io ReadAll(int fd, std::uint8_t* data, std::size_t size, Deadline deadline,
           std::vector<platform::UniqueFd>* passed = nullptr) {
  while (size > 0) {
    ssize_t n;
    if (passed) {
      iovec part{data, size};
      // Descriptors arrive with the bytes they were attached to, so a read that may meet them has
      // to offer this space; a plain recv would lose them.
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassed)];
      msghdr message{};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      for (cmsghdr* c = n > 0 ? CMSG_FIRSTHDR(&message) : nullptr; c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len includes the header: with two 4-byte descriptors, 8 bytes remain after the
        // subtraction, giving 2.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int received;
          std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
          // Owned before the limit is checked, so a surplus descriptor is closed at the end of
          // this pass and does not leak.
          platform::UniqueFd owned(received);
          if (passed->size() < kMaxPassed) passed->push_back(std::move(owned));
        }
      }
    } else {
      n = ::recv(fd, data, size, MSG_DONTWAIT);
    }
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const Io ready = AwaitReady(fd, POLLIN, deadline);
      if (ready != Io::Ok) return ready;
      continue;
    }
    // A result of 0 also ends here: the peer has closed, even if that is in the middle of a frame.
    return Io::Closed;
  }
  return Io::Ok;
}

}  // namespace

int ConnectUnixSocket(const std::string& path, Deadline deadline) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit as well, so a path exactly as long as sun_path is refused.
  // Callers find the reason in errno.
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A full backlog (a listener that does not accept) answers EAGAIN: try again
    // until the deadline.
    if (errno == EINTR) continue;
    if (errno == EAGAIN && (deadline == kNoDeadline || std::chrono::steady_clock::now() < deadline)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // Saved because close may change errno. EAGAIN gets this far only once the deadline has
    // passed, hence the timeout.
    const int error = errno == EAGAIN ? ETIMEDOUT : errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

Io SendFrame(int fd, std::span<const std::uint8_t> payload, Deadline deadline) {
  if (payload.size() > kMaxFrame) return Io::Closed;
  std::uint8_t header[4];
  const auto size = static_cast<std::uint32_t>(payload.size());
  // Lowest byte first: a 300-byte payload gets the header 44, 1, 0, 0.
  for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(size >> (8 * i));
  const Io io = WriteAll(fd, header, 4, deadline);
  return io == Io::Ok ? WriteAll(fd, payload.data(), payload.size(), deadline) : io;
}

namespace {

// Both reads take descriptors, since they can arrive as early as the header's bytes. The size is
// checked before the payload is resized, so a bad header cannot demand more than kMaxFrame. A size
// of 0 gives an empty payload without waiting for more.
Io ReceiveFrameInto(int fd, Bytes& payload, Deadline deadline, std::vector<platform::UniqueFd>* passed) {
  std::uint8_t header[4];
  const Io io = ReadAll(fd, header, 4, deadline, passed);
  if (io != Io::Ok) return io;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= std::uint32_t{header[i]} << (8 * i);
  if (size > kMaxFrame) return Io::Closed;
  payload.resize(size);
  return ReadAll(fd, payload.data(), size, deadline, passed);
}

}  // namespace

Io ReceiveFrame(int fd, Bytes& payload, Deadline deadline) { return ReceiveFrameInto(fd, payload, deadline, nullptr); }

Io ReceiveFrame(int fd, Bytes& payload, Deadline deadline, std::vector<platform::UniqueFd>& passed) {
  return ReceiveFrameInto(fd, payload, deadline, &passed);
}

bool SendFrame(int fd, std::span<const std::uint8_t> payload) { return SendFrame(fd, payload, kNoDeadline) == Io::Ok; }

bool ReceiveFrame(int fd, Bytes& payload) { return ReceiveFrame(fd, payload, kNoDeadline) == Io::Ok; }

namespace {

// The encoded request's size: the type, code and output size, the record, the count,
// and per buffer its flags and either its contents or its promised size.
std::size_t EncodedSize(const ControlRequest& request) {
  // A 40-byte record with a 16-byte input buffer and a 32-byte output-only buffer takes 20 + 40,
  // then 24, then 8: 92 bytes.
  std::size_t size = 4 * 4 + request.record.size() + 4;
  for (const auto& buffer : request.buffers) size += 4 + 4 + ((buffer.flags & kBufferIn) ? buffer.data.size() : 0);
  return size;
}

}  // namespace

Bytes EncodeControlRequest(const ControlRequest& request) {
  Writer w;
  w.Reserve(EncodedSize(request));
  w.U32(kMsgControl);
  w.U32(request.code);
  w.U32(request.outputSize);
  w.Blob(request.record);
  w.U32(static_cast<std::uint32_t>(request.buffers.size()));
  for (const auto& buffer : request.buffers) {
    w.U32(buffer.flags);
    if (buffer.flags & kBufferIn) {
      w.Blob(buffer.data);
    } else {
      w.U32(static_cast<std::uint32_t>(buffer.data.size()));
    }
  }
  return std::move(w.bytes());
}

std::optional<ControlRequest> DecodeControlRequest(std::span<const std::uint8_t> payload) {
  // SIZE_MAX lifts the cost limit; the format's own limits still apply.
  return DecodeControlRequest(payload, SIZE_MAX).request;
}

namespace {

// What a reply takes beyond the record, the output and the returned buffers: six
// words (ok, error, bytes returned, the output's and the record's lengths, the count)
// and a length per returned buffer.
constexpr std::size_t kReplyFixed = 6 * 4;
constexpr std::size_t kReplyPerBuffer = 4;

// The encoded size of a reply to `request` with an output and a record of these sizes.
std::size_t ReplySize(std::size_t outputBytes, std::size_t recordBytes, const ControlRequest& request) {
  std::size_t size = kReplyFixed + outputBytes + recordBytes;
  for (const auto& b : request.buffers) {
    if (b.flags & kBufferOut) size += kReplyPerBuffer + b.data.size();
  }
  return size;
}

}  // namespace

// The reply's size when the output area comes back full. For an 8-byte output area, a 40-byte
// record and one 32-byte output buffer it is 24 + 8 + 40 + 36 = 108.
std::size_t ReplyBound(const ControlRequest& request) {
  return ReplySize(request.outputSize, request.record.size(), request);
}

// Adds up what the request and its reply will hold, and checks each amount before making the copy
// it pays for. A malformed payload and one over maxCost both come back without a request;
// overBudget and cost mark the second case.
DecodedRequest DecodeControlRequest(std::span<const std::uint8_t> payload, std::size_t maxCost) {
  DecodedRequest decoded;
  Reader r(payload);
  ControlRequest request;
  auto type = r.U32();
  auto code = r.U32();
  auto outputSize = r.U32();
  auto record = r.Blob();
  auto count = r.U32();
  if (!type || *type != kMsgControl || !code || !outputSize || !record || !count || *count > kMaxBuffers)
    return decoded;
  if (*outputSize > kMaxFrame) return decoded;
  // The record is held twice (request and reply), the output area once.
  std::size_t cost = kReplyFixed + 2 * record->size() + *outputSize;
  // With a 40-byte record and an 8-byte output area the cost starts at 24 + 80 + 8 = 112. A
  // 16-byte input buffer makes it 128, and a 32-byte output buffer adds 68, so a limit of 150
  // stops there with 196.
  auto afford = [&](std::size_t more) {
    cost += more;
    if (cost <= maxCost) return true;
    decoded.overBudget = true;
    decoded.cost = cost;
    return false;
  };
  if (!afford(0)) return decoded;
  request.code = *code;
  request.outputSize = *outputSize;
  request.record.assign(record->begin(), record->end());
  request.buffers.reserve(*count);
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < *count; ++i) {
    Buffer buffer;
    auto flags = r.U32();
    // A buffer with no direction, or with a flag bit outside the two known ones, is refused.
    if (!flags || (*flags & ~(kBufferIn | kBufferOut)) != 0 || *flags == 0) return decoded;
    buffer.flags = *flags;
    std::span<const std::uint8_t> data;
    std::uint32_t size = 0;
    if (*flags & kBufferIn) {
      auto in = r.Blob();
      if (!in) return decoded;
      data = *in;
      size = static_cast<std::uint32_t>(in->size());
    } else {
      auto promised = r.U32();
      if (!promised || *promised > kMaxFrame) return decoded;
      size = *promised;
    }
    // Promised sizes count as well, since a few bytes on the wire could otherwise ask for a great
    // deal of memory.
    total += size;
    if (total > kMaxFrame) return decoded;
    // Held once decoded, and once more in the reply when it goes back.
    if (!afford(size + ((*flags & kBufferOut) ? kReplyPerBuffer + size : 0))) return decoded;
    if (*flags & kBufferIn) {
      buffer.data.assign(data.begin(), data.end());
    } else {
      buffer.data.assign(size, 0);
    }
    request.buffers.push_back(std::move(buffer));
  }
  if (!r.done()) return decoded;
  decoded.cost = cost;
  decoded.request = std::move(request);
  return decoded;
}

// The returned buffers are taken from the request, in its order and without their numbers;
// Unmarshal relies on that order to match them to its areas.
Bytes EncodeControlReply(const ControlReply& reply, const ControlRequest& request) {
  Writer w;
  w.Reserve(ReplySize(reply.output.size(), reply.record.size(), request));
  w.U32(reply.ok ? 1 : 0);
  w.U32(reply.error);
  w.U32(reply.bytesReturned);
  w.Blob(reply.output);
  w.Blob(reply.record);
  std::uint32_t outCount = 0;
  for (const auto& b : request.buffers) outCount += (b.flags & kBufferOut) ? 1 : 0;
  w.U32(outCount);
  for (const auto& b : request.buffers) {
    if (b.flags & kBufferOut) w.Blob(b.data);
  }
  return std::move(w.bytes());
}

std::optional<ControlReply> DecodeControlReply(std::span<const std::uint8_t> payload) {
  Reader r(payload);
  ControlReply reply;
  auto ok = r.U32();
  auto error = r.U32();
  auto returned = r.U32();
  auto output = r.Blob();
  auto record = r.Blob();
  auto count = r.U32();
  // The count is bounded before it is used to reserve space, and an empty output or record is
  // still valid, as only a failed read gives no value.
  if (!ok || !error || !returned || !output || !record || !count || *count > kMaxBuffers) return std::nullopt;
  reply.ok = *ok != 0;
  reply.error = *error;
  reply.bytesReturned = *returned;
  reply.output.assign(output->begin(), output->end());
  reply.record.assign(record->begin(), record->end());
  reply.outBuffers.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto data = r.Blob();
    if (!data) return std::nullopt;
    // Copied out of the payload, so the reply does not depend on the frame's memory.
    reply.outBuffers.emplace_back(data->begin(), data->end());
  }
  if (!r.done()) return std::nullopt;
  return reply;
}

}  // namespace hx::devaccess::wire
