#pragma once
// What the handlers of the individual control codes share: access to the request's
// record and buffers with bounds checks, and the shapes of their replies.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "board_set.hpp"
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/wire_layout.hpp"

namespace hx::driver {

namespace wire = devaccess::wire;

// A number the request names: absent (length or pointer zero), or its bytes.
struct NumberRef {
  std::uint32_t bits = 0;
  std::span<std::uint8_t> bytes;  // NumberBytes(bits) long
  bool present() const { return !bytes.empty(); }
};

class RequestView {
 public:
  explicit RequestView(wire::ControlRequest& request) : request_(request) {}
  wire::Bytes& record() { return request_.record; }
  std::uint32_t U32(std::uint32_t offset) const { return wire::Get32(request_.record, offset); }
  std::uint16_t U16(std::uint32_t offset) const { return wire::Get16(request_.record, offset); }

  // The buffer a pointer field refers to, when it exists, has `flags` and holds at
  // least `size` bytes (the span is exactly `size` long). Empty for a null pointer.
  // Sets bad() for a reference that does not fit.
  std::span<std::uint8_t> Area(std::uint32_t ref, std::uint32_t size, std::uint32_t flags);
  // An operand (bits, pointer) pair at `offset`; its length is at most maxBits.
  NumberRef InNumber(std::uint32_t offset, std::uint32_t maxBits = devaccess::kMaxOperandBits);
  // A result area (capacity, pointer) pair at `offset`.
  NumberRef OutNumber(std::uint32_t offset);
  bool bad() const { return bad_; }
  void MarkBad() { bad_ = true; }

 private:
  wire::ControlRequest& request_;
  bool bad_ = false;
};

// Stores a little-endian value into a result area and writes its length (significant
// bits rounded up to whole 32-bit words, at most the capacity) back at `offset`.
// False when the value does not fit the capacity.
bool WriteNumber(RequestView& view, std::uint32_t offset, NumberRef& area, std::span<const std::uint8_t> value);

// Flips one bit of a result, for the "corrupt" fault.
void Corrupt(std::span<std::uint8_t> bytes);

// Failure results. The register words describe what went wrong.
enum class Failure : std::uint32_t {
  BadRequest = 1,   // operand missing, too long, or inconsistent
  BoardFailed = 2,  // the board is in the failed state
  NoResult = 3,     // the operation has no result (no inverse, bad signature input)
  Capacity = 4,     // the result does not fit the area
  Injected = 5,     // fault injection
};
devaccess::HxResult FailureResult(Failure failure, std::uint32_t result);

// Stopwatch for HxResult::elapsed (nanoseconds).
class Elapsed {
 public:
  std::uint32_t Nanoseconds() const;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Reply helpers.
wire::ControlReply FailCall(std::uint32_t error);
// A reply carrying `result`, or a failed call when the output area is too small.
wire::ControlReply ResultReply(const wire::ControlRequest& request, const devaccess::HxResult& result);
template <typename Record>
wire::ControlReply RecordReply(const wire::ControlRequest& request, const Record& record) {
  if (request.outputSize < sizeof(Record)) return FailCall(devaccess::kErrorInsufficientBuffer);
  wire::ControlReply reply;
  reply.ok = true;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
  reply.output.assign(bytes, bytes + sizeof(Record));
  reply.bytesReturned = sizeof(Record);
  return reply;
}

// The board an operation runs on: the instance's own, or the family's next for
// instance 0. Null when there is none.
Board* OperationBoard(BoardSet& boards, const Session& session);

// Handlers of the operation requests, by family of control codes. The record is at
// least its documented size (RequestHandler::Handle checks it).
wire::ControlReply HandleKeyRequest(BoardSet& boards, const Session& session, wire::ControlRequest& request);
wire::ControlReply HandleMathRequest(BoardSet& boards, const Session& session, wire::ControlRequest& request);
wire::ControlReply HandleRngRequest(BoardSet& boards, const Session& session, wire::ControlRequest& request);
wire::ControlReply HandleCryptoRequest(BoardSet& boards, const Session& session, wire::ControlRequest& request);
wire::ControlReply HandlePacketRequest(BoardSet& boards, const Session& session, wire::ControlRequest& request);
wire::ControlReply HandlePacketSetup(BoardSet& boards, const Session& session, wire::ControlRequest& request);

}  // namespace hx::driver

namespace hx::driver {

// The common start of an operation request: picks the board, spends an injected
// fault, and answers at once when the board refuses the call, has failed, or is set
// to fail. `errors` is the counter a failure counts in; `failValue` the result word
// that means failure for this code.
struct Operation {
  Board* board = nullptr;
  Fault fault = Fault::None;
  std::optional<wire::ControlReply> early;  // set: send this and stop
};
Operation BeginOperation(BoardSet& boards, const Session& session, const wire::ControlRequest& request,
                         Board::Counter errors, std::uint32_t failValue);

}  // namespace hx::driver
