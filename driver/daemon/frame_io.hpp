#pragma once
// Non-blocking framing for the daemon's connections: a frame (u32 length, payload) is
// assembled as its bytes arrive, its buffer growing with what was received rather than
// with what the header claims; replies queue until the peer reads them.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "hx/devaccess/wire_protocol.hpp"
#include "hx/platform/unique_fd.hpp"

namespace hx::driver {

class FrameReader {
 public:
  enum class Result {
    Waiting,   // no complete frame yet
    Frame,     // a frame is complete: TakeFrame()
    TooLarge,  // the header claims more than the limit
    Closed,    // the peer closed its end
    Failed,    // the socket failed, or memory ran out
  };

  // Reads what the socket holds now, never past the end of the current frame (what
  // follows it stays in the socket until the next call).
  Result Read(int fd, std::uint32_t maxFrame);
  devaccess::wire::Bytes TakeFrame();

  bool started() const { return headerGot_ > 0; }  // part of a frame has arrived
  std::size_t held() const { return payload_.capacity(); }

 private:
  std::uint8_t header_[4] = {};
  std::size_t headerGot_ = 0;
  std::uint32_t size_ = 0;
  std::size_t got_ = 0;
  devaccess::wire::Bytes payload_;
};

class FrameWriter {
 public:
  enum class Result { Done, Pending, Failed };

  // Queues a frame, with descriptors to pass along with its first byte; false when
  // memory runs out.
  bool Queue(devaccess::wire::Bytes payload, std::vector<platform::UniqueFd> descriptors = {});
  // Writes what the socket takes now.
  Result Flush(int fd);
  std::size_t pending() const { return pending_; }

 private:
  struct Frame {
    std::uint8_t header[4];
    devaccess::wire::Bytes payload;
    std::vector<platform::UniqueFd> descriptors;  // until they are sent
  };
  std::deque<Frame> queue_;
  std::size_t offset_ = 0;  // bytes of queue_.front() (header, then payload) already sent
  std::size_t pending_ = 0;
};

}  // namespace hx::driver
