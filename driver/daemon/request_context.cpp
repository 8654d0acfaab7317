/*
 * Gives the request handlers checked access to operands and builds their replies. A handler calls
 * BeginOperation() first, reads its operands through a RequestView, tests bad() before using them,
 * stores results with WriteNumber() and finishes with ResultReply(). The spans handed out point
 * into the request's own buffers, so these must not be resized while a NumberRef is in use.
 */
#include "request_context.hpp"

#include <algorithm>
#include <cstring>

namespace hx::driver {

// References count from 1: 2 means buffers[1], and 0 is a null pointer, which is not an error.
// Every bit in `flags` must be set on the buffer.
std::span<std::uint8_t> RequestView::Area(std::uint32_t ref, std::uint32_t size, std::uint32_t flags) {
  if (ref == 0) return {};
  if (ref > request_.buffers.size()) {
    bad_ = true;
    return {};
  }
  auto& buffer = request_.buffers[ref - 1];
  if ((buffer.flags & flags) != flags || buffer.data.size() < size) {
    bad_ = true;
    return {};
  }
  return std::span<std::uint8_t>(buffer.data.data(), size);
}

NumberRef RequestView::InNumber(std::uint32_t offset, std::uint32_t maxBits) {
  NumberRef number;
  number.bits = U32(offset);
  const std::uint32_t ref = U32(offset + 4);
  if (number.bits == 0 || ref == 0) return {};
  // Checked after the absent case, so a huge length with a null reference still counts as absent.
  if (number.bits > maxBits) {
    bad_ = true;
    return {};
  }
  number.bytes = Area(ref, wire::NumberBytes(number.bits), wire::kBufferIn);
  return number;
}

NumberRef RequestView::OutNumber(std::uint32_t offset) {
  NumberRef number;
  number.bits = U32(offset);
  const std::uint32_t ref = U32(offset + 4);
  if (number.bits == 0 || ref == 0) return {};
  number.bytes = Area(ref, wire::NumberBytes(number.bits), wire::kBufferOut);
  return number;
}

bool WriteNumber(RequestView& view, std::uint32_t offset, NumberRef& area, std::span<const std::uint8_t> value) {
  // Bytes {0x01, 0x02, 0x00} have 2 used bytes and 8 + 2 = 10 significant bits, stored as length
  // 32, or as 20 if the capacity is 20. Zero is stored with length 0.
  std::size_t used = value.size();
  while (used > 0 && value[used - 1] == 0) --used;
  std::uint32_t bits = 0;
  if (used > 0) {
    bits = static_cast<std::uint32_t>(used - 1) * 8;
    for (std::uint8_t top = value[used - 1]; top != 0; top >>= 1) ++bits;
  }
  // Nothing has been written yet, so a value that does not fit leaves both area and record
  // untouched.
  if (bits > area.bits || used > area.bytes.size()) return false;
  std::fill(area.bytes.begin(), area.bytes.end(), 0);
  std::copy_n(value.begin(), used, area.bytes.begin());
  const std::uint32_t rounded = (bits + 31) / 32 * 32;
  wire::Put32(view.record(), offset, std::min(rounded, area.bits));
  return true;
}

void Corrupt(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) bytes[0] ^= 0x01;
}

// For Capacity (4) the words are mcr 0x8004, status 0x80000400 and errAddr 0x00400040.
devaccess::HxResult FailureResult(Failure failure, std::uint32_t result) {
  devaccess::HxResult r{};
  r.result = result;
  r.mcr = 0x00008000u | static_cast<std::uint32_t>(failure);
  r.control = 0x00000001u;
  r.status = 0x80000000u | (static_cast<std::uint32_t>(failure) << 8);
  r.errAddr = 0x00400000u + static_cast<std::uint32_t>(failure) * 0x10;
  return r;
}

// Never 0, and held at the 32-bit maximum from about 4.29 seconds on.
std::uint32_t Elapsed::Nanoseconds() const {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
  return static_cast<std::uint32_t>(std::clamp<long long>(ns, 1, 0xFFFFFFFFll));
}

wire::ControlReply FailCall(std::uint32_t error) {
  wire::ControlReply reply;
  reply.ok = false;
  reply.error = error;
  return reply;
}

wire::ControlReply ResultReply(const wire::ControlRequest& request, const devaccess::HxResult& result) {
  auto reply = RecordReply(request, result);
  if (reply.ok) reply.record = request.record;
  return reply;
}

Board* OperationBoard(BoardSet& boards, const Session& session) {
  if (session.instance == 0) return boards.NextBoard(session.family);
  return boards.Find(session.family, session.instance);
}

Operation BeginOperation(BoardSet& boards, const Session& session, const wire::ControlRequest& request,
                         Board::Counter errors, std::uint32_t failValue) {
  Operation op;
  if (request.outputSize < devaccess::kHxResultSize) {
    op.early = FailCall(devaccess::kErrorInsufficientBuffer);
    return op;
  }
  op.board = OperationBoard(boards, session);
  if (!op.board) {
    op.early = FailCall(devaccess::kErrorGenFailure);
    return op;
  }
  // Taken before the failed state is looked at, so a failed board uses up its fault too. Corrupt
  // produces no early answer; the handler applies it.
  op.fault = op.board->TakeFault(false, request.code);
  if (op.fault == Fault::Refuse) {
    op.board->Count(errors);
    op.early = FailCall(devaccess::kErrorGenFailure);
  } else if (op.board->failed()) {
    op.board->Count(errors);
    op.early = ResultReply(request, FailureResult(Failure::BoardFailed, failValue));
  } else if (op.fault == Fault::FailResult) {
    op.board->Count(errors);
    op.early = ResultReply(request, FailureResult(Failure::Injected, failValue));
  }
  return op;
}

}  // namespace hx::driver
