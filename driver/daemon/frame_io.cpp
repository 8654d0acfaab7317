/*
 * Moves length-prefixed frames over a socket without blocking: a 4-byte size, lowest byte first,
 * then the payload. Reader and writer keep their position in members, so a call that stops halfway
 * is resumed by the next one. After Read reports a frame, TakeFrame must fetch it before the next
 * can be read. Queue only stores a frame; Flush sends as much as the socket accepts.
 */
#include "frame_io.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace hx::driver {

namespace wire = devaccess::wire;

namespace {

// A payload buffer grows by at least this much, and at most doubles what has arrived.
constexpr std::size_t kGrowth = 64 * 1024;

enum class Io { Some, Nothing, Closed, Failed };

// Sets got only when it answers Some. The size must not be 0, since recv would then return 0 and
// look like a closed connection.
Io Receive(int fd, std::uint8_t* data, std::size_t size, std::size_t& got) {
  while (true) {
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return Io::Some;
    }
    if (n == 0) return Io::Closed;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? Io::Nothing : Io::Failed;
  }
}

}  // namespace

FrameReader::Result FrameReader::Read(int fd, std::uint32_t maxFrame) {
  try {
    while (headerGot_ < sizeof header_) {
      std::size_t n = 0;
      switch (Receive(fd, header_ + headerGot_, sizeof header_ - headerGot_, n)) {
        case Io::Some: break;
        case Io::Nothing: return Result::Waiting;
        case Io::Closed: return Result::Closed;
        case Io::Failed: return Result::Failed;
      }
      headerGot_ += n;
      if (headerGot_ == sizeof header_) {
        size_ = 0;
        for (int i = 0; i < 4; ++i) size_ |= std::uint32_t{header_[i]} << (8 * i);
        // Checked before any payload memory is reserved. The header counts as read from here on
        // and is not checked again, so the caller must not go on reading after TooLarge.
        if (size_ > maxFrame) return Result::TooLarge;
        got_ = 0;
        payload_.clear();
      }
    }
    // A frame of size 0 skips this loop and is complete with an empty payload.
    while (got_ < size_) {
      if (payload_.size() == got_) {
        // Memory follows the data received rather than the size announced: a 200 KiB frame gets
        // 64, then 128, then 200 KiB, each step only once the buffer is full.
        const std::size_t grow = std::max(kGrowth, got_);
        payload_.resize(std::min<std::size_t>(size_, got_ + grow));
      }
      std::size_t n = 0;
      switch (Receive(fd, payload_.data() + got_, payload_.size() - got_, n)) {
        case Io::Some: break;
        case Io::Nothing: return Result::Waiting;
        case Io::Closed: return Result::Closed;
        case Io::Failed: return Result::Failed;
      }
      got_ += n;
    }
    return Result::Frame;
  } catch (const std::bad_alloc&) {
    return Result::Failed;
  } catch (const std::length_error&) {
    return Result::Failed;
  }
}

// Valid only after Read has returned Frame; clearing the counters makes the next Read start on a
// new header.
wire::Bytes FrameReader::TakeFrame() {
  wire::Bytes frame = std::move(payload_);
  frame.resize(size_);
  payload_ = {};
  headerGot_ = 0;
  got_ = 0;
  size_ = 0;
  return frame;
}

bool FrameWriter::Queue(wire::Bytes payload, std::vector<platform::UniqueFd> descriptors) {
  try {
    Frame frame;
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) frame.header[i] = static_cast<std::uint8_t>(size >> (8 * i));
    frame.payload = std::move(payload);
    frame.descriptors = std::move(descriptors);
    queue_.push_back(std::move(frame));
    // The header is included, so a 10-byte payload adds 14. Counted after the push, so a failed
    // allocation leaves the total unchanged.
    pending_ += std::size_t{size} + 4;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

FrameWriter::Result FrameWriter::Flush(int fd) {
  constexpr std::size_t kHeader = 4;
  while (!queue_.empty()) {
    Frame& front = queue_.front();
    iovec parts[2];
    int count = 0;
    if (offset_ < kHeader) parts[count++] = {front.header + offset_, kHeader - offset_};
    // offset_ counts from the start of the header. For a 10-byte payload, offset 2 sends 2 header
    // bytes and the whole payload, while offset 6 sends only the last 8 payload bytes.
    const std::size_t sent = offset_ < kHeader ? 0 : offset_ - kHeader;
    if (sent < front.payload.size()) parts[count++] = {front.payload.data() + sent, front.payload.size() - sent};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    // Descriptors travel with the frame's first byte.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxPassed)];
    // Nothing sent yet means the descriptors are still due. A resumed frame must not attach them
    // again, or the client would receive duplicates.
    const std::size_t passing = offset_ == 0 ? std::min(front.descriptors.size(), wire::kMaxPassed) : 0;
    if (passing > 0) {
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(sizeof(int) * passing);
      cmsghdr* c = CMSG_FIRSTHDR(&message);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      // CMSG_LEN leaves out the trailing padding that CMSG_SPACE includes for the buffer length
      // above.
      c->cmsg_len = CMSG_LEN(sizeof(int) * passing);
      for (std::size_t i = 0; i < passing; ++i) {
        const int descriptor = front.descriptors[i].get();
        std::memcpy(CMSG_DATA(c) + i * sizeof(int), &descriptor, sizeof(int));
      }
    }
    // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that could
    // end the daemon.
    const ssize_t n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? Result::Pending : Result::Failed;
    }
    // Reached only after a successful send; when the socket is full they are kept for the next
    // Flush.
    front.descriptors.clear();  // sent: the client has its own copies now
    offset_ += static_cast<std::size_t>(n);
    pending_ -= static_cast<std::size_t>(n);
    // A partial send leaves the frame at the front, and the loop goes on from the new offset.
    if (offset_ == kHeader + front.payload.size()) {
      queue_.pop_front();
      offset_ = 0;
    }
  }
  return Result::Done;
}

}  // namespace hx::driver
