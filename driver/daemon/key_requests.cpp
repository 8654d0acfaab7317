// Key, math and random-number requests.
#include <algorithm>
#include <array>

#include "hx/engines/key_engine.hpp"
#include "hx/engines/math_engine.hpp"
#include "hx/engines/rng.hpp"
#include "request_context.hpp"
#include "worker_pool.hpp"

namespace hx::driver {

using devaccess::HxResult;
using devaccess::kResultOk;
using wire::KeySlotOffset;

namespace {

// Failure words of the requests whose success is 0.
constexpr std::uint32_t kKeyFailure = 0x10;

// The numbers of a key request's slots, read as its opcode's row of the slot table
// says: an In slot as an operand, an Out slot as a result area, any other empty.
struct KeyNumbers {
  std::array<NumberRef, wire::kKeySlotCount> slot;
  bool complete = true;  // every In and Out slot the row does not make optional is present
};

KeyNumbers ReadKeyNumbers(RequestView& view, const wire::KeyOperation& operation) {
  KeyNumbers numbers;
  for (std::uint32_t i = 0; i < wire::kKeySlotCount; ++i) {
    switch (operation.slots[i]) {
      case wire::SlotUse::In: numbers.slot[i] = view.InNumber(KeySlotOffset(i)); break;
      case wire::SlotUse::Out: numbers.slot[i] = view.OutNumber(KeySlotOffset(i)); break;
      case wire::SlotUse::Unused:
      case wire::SlotUse::Raw:
      case wire::SlotUse::Fragments: continue;
    }
    if (!numbers.slot[i].present() && (operation.optionalIn >> i & 1) == 0) numbers.complete = false;
  }
  return numbers;
}

// Runs the key operation and stores its results; the failure reason otherwise. The
// slots are those of HxDhOperands, HxRsaOperands and HxDsaOperands, in their order.
std::optional<Failure> RunKeyOperation(RequestView& view, std::uint32_t opcode, bool corrupt) {
  using namespace devaccess;
  const wire::KeyOperation* operation = wire::FindKeyOperation(opcode);
  if (operation == nullptr) return Failure::BadRequest;
  KeyNumbers numbers = ReadKeyNumbers(view, *operation);
  if (view.bad() || !numbers.complete) return Failure::BadRequest;
  auto in = [&](std::uint32_t slot) { return std::span<const std::uint8_t>(numbers.slot[slot].bytes); };
  auto store = [&](std::uint32_t slot, engines::Bytes value) {
    if (corrupt) Corrupt(value);
    return WriteNumber(view, KeySlotOffset(slot), numbers.slot[slot], value);
  };

  switch (opcode) {
    case HX_OP_RSA_MOD_EXP: {  // output, input, modulus, exponent
      auto value = engines::ModExp(in(1), in(3), in(2));
      if (!value) return Failure::NoResult;
      return store(0, *value) ? std::nullopt : std::optional(Failure::Capacity);
    }
    case HX_OP_RSA_MOD_EXP_CRT: {  // output, input, -, -, p, q, dp, dq, pinv
      // The second half on another worker when one is idle ([limits] crt_halves_in_parallel).
      auto value = engines::ModExpCrt(in(1), in(4), in(5), in(6), in(7), in(8), WorkerPool::WorkerHalfUnit());
      if (!value) return Failure::NoResult;
      return store(0, *value) ? std::nullopt : std::optional(Failure::Capacity);
    }
    case HX_OP_DH_GENERATE: {  // public value, private value, -, modulus, generator, user's private value
      const std::uint32_t raw = KeySlotOffset(6);
      const std::uint16_t randomBits = view.U16(raw), rngEnable = view.U16(raw + 2);
      const bool user = numbers.slot[5].present();
      // Exactly one way of choosing the private value.
      if (user == (rngEnable == 1) || (!user && randomBits == 0)) return Failure::BadRequest;
      auto pair = engines::DhGenerate(in(4), in(3), in(5), randomBits);
      if (!pair) return Failure::NoResult;
      if (!store(0, pair->publicValue) || !store(1, pair->privateValue)) return Failure::Capacity;
      return std::nullopt;
    }
    case HX_OP_DH_AGREE: {  // peer's public value, own private value, shared key, modulus
      auto value = engines::DhAgree(in(0), in(1), in(3));
      if (!value) return Failure::NoResult;
      return store(2, *value) ? std::nullopt : std::optional(Failure::Capacity);
    }
    case HX_OP_DSA_SIGN:
    case HX_OP_DSA_VERIFY: {  // fragments, r, s, q, p, g, key, k (sign), v (verify)
      const bool sign = opcode == HX_OP_DSA_SIGN;
      const std::uint32_t raw = KeySlotOffset(9);
      const std::uint16_t randomBits = view.U16(raw), rngEnable = view.U16(raw + 2), hashMessage = view.U16(raw + 4);
      // One fragment: the message (hashed here) or its hash.
      const std::uint32_t count = view.U32(KeySlotOffset(0));
      if (count != 1) return Failure::BadRequest;
      auto list = view.Area(view.U32(KeySlotOffset(0) + 4), 8, wire::kBufferIn);
      if (view.bad() || list.empty()) return Failure::BadRequest;
      wire::Bytes fragmentRecord(list.begin(), list.end());
      const std::uint32_t fragmentBits = wire::Get32(fragmentRecord, 0);
      // A message to hash may be longer than an operand.
      const std::uint32_t maxFragmentBits = hashMessage ? (64u << 10) * 8 : kMaxOperandBits;
      if (fragmentBits == 0 || fragmentBits > maxFragmentBits) return Failure::BadRequest;
      auto fragment = view.Area(wire::Get32(fragmentRecord, 4), wire::NumberBytes(fragmentBits), wire::kBufferIn);
      if (view.bad() || fragment.empty()) return Failure::BadRequest;
      engines::Bytes hash;
      if (hashMessage) {
        auto digest = engines::DsaHashMessage(fragment, fragmentBits);
        if (!digest) return Failure::NoResult;
        hash = *digest;
      } else {
        hash.assign(fragment.begin(), fragment.end());
      }
      if (sign) {
        if (!numbers.slot[7].present() && (rngEnable != 1 || randomBits != 160)) return Failure::BadRequest;
        auto signature = engines::DsaSign(hash, in(4), in(3), in(5), in(6), in(7));
        if (!signature) return Failure::NoResult;
        if (!store(1, signature->r) || !store(2, signature->s)) return Failure::Capacity;
        return std::nullopt;
      }
      auto value = engines::DsaVerify(hash, in(4), in(3), in(5), in(6), in(1), in(2));
      if (!value) return Failure::NoResult;
      return store(8, *value) ? std::nullopt : std::optional(Failure::Capacity);
    }
    default: return Failure::BadRequest;
  }
}

// A failed operation leaves the record as it came (no length is written back).
wire::ControlReply Finish(wire::ControlRequest& request, const wire::Bytes& original, Board& board,
                          std::optional<Failure> failure, const Elapsed& elapsed) {
  // The record must be restored before ResultReply(), which copies it into the reply. Otherwise
  // lengths written by a partly stored result would reach the caller.
  if (failure) {
    request.record = original;
    board.Count(Board::KeyErrs);
    return ResultReply(request, FailureResult(*failure, kKeyFailure));
  }
  board.Count(Board::KeyOps);
  HxResult result{};
  result.result = kResultOk;
  result.elapsed = elapsed.Nanoseconds();
  return ResultReply(request, result);
}

}  // namespace

wire::ControlReply HandleKeyRequest(BoardSet& boards, const Session& session, wire::ControlRequest& request) {
  auto op = BeginOperation(boards, session, request, Board::KeyErrs, kKeyFailure);
  if (op.early) return *op.early;
  Elapsed elapsed;
  const wire::Bytes original = request.record;
  RequestView view(request);
  auto failure = RunKeyOperation(view, view.U32(wire::kKeyOpcodeOffset), op.fault == Fault::Corrupt);
  return Finish(request, original, *op.board, failure, elapsed);
}

wire::ControlReply HandleMathRequest(BoardSet& boards, const Session& session, wire::ControlRequest& request) {
  auto op = BeginOperation(boards, session, request, Board::KeyErrs, kKeyFailure);
  if (op.early) return *op.early;
  Elapsed elapsed;
  const wire::Bytes original = request.record;
  RequestView view(request);
  auto failure = [&]() -> std::optional<Failure> {
    auto n = view.InNumber(wire::kMathW), x = view.InNumber(wire::kMathX), y = view.InNumber(wire::kMathY),
         z = view.InNumber(wire::kMathZ), result = view.OutNumber(wire::kMathResult);
    const std::uint32_t operation = view.U32(wire::kMathOperation);
    if (view.bad() || !n.present() || !result.present()) return Failure::BadRequest;
    using namespace devaccess;
    const bool needsB = operation == HX_MATH_MOD_ADD || operation == HX_MATH_MOD_SUB || operation == HX_MATH_MOD_MUL ||
                        operation == HX_MATH_MOD_EXP;
    const bool known = needsB || operation == HX_MATH_MOD_REM || operation == HX_MATH_MOD_INV;
    if (!known || !y.present() || (needsB && !z.present())) return Failure::BadRequest;
    auto value = engines::RunMathOperation(operation, {n.bytes, x.bytes, y.bytes, z.bytes});
    if (!value) return Failure::NoResult;
    if (op.fault == Fault::Corrupt) Corrupt(*value);
    return WriteNumber(view, wire::kMathResult, result, *value) ? std::nullopt : std::optional(Failure::Capacity);
  }();
  return Finish(request, original, *op.board, failure, elapsed);
}

wire::ControlReply HandleRngRequest(BoardSet& boards, const Session& session, wire::ControlRequest& request) {
  auto op = BeginOperation(boards, session, request, Board::kCounterCount, kKeyFailure);
  if (op.early) return *op.early;
  Elapsed elapsed;
  RequestView view(request);
  constexpr std::uint32_t kMaxRandomBits = 1u << 20;
  const std::uint32_t bits = view.U32(wire::kRngLength);
  const std::uint32_t mode = view.U32(wire::kRngMode);
  auto area = bits <= kMaxRandomBits ? view.Area(view.U32(wire::kRngOutput), wire::NumberBytes(bits), wire::kBufferOut)
                                     : std::span<std::uint8_t>{};
  if (view.bad() || bits == 0 || area.empty() || (mode != 1 && mode != 2))
    return ResultReply(request, FailureResult(Failure::BadRequest, kKeyFailure));
  auto random = engines::RandomBits(bits);
  if (!random || random->size() != area.size())
    return ResultReply(request, FailureResult(Failure::NoResult, kKeyFailure));
  std::copy(random->begin(), random->end(), area.begin());
  wire::Put32(view.record(), wire::kRngLength, bits);
  wire::Put32(view.record(), wire::kRngDriverWord, mode);
  HxResult result{};
  result.result = kResultOk;
  result.elapsed = elapsed.Nanoseconds();
  return ResultReply(request, result);
}

}  // namespace hx::driver
