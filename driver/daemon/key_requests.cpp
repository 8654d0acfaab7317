// Key, math and random-number requests.
#include <algorithm>

#include "hx/engines/key_engine.hpp"
#include "hx/engines/math_engine.hpp"
#include "hx/engines/rng.hpp"
#include "request_context.hpp"

namespace hx::driver {

using devaccess::HxResult;
using devaccess::kResultOk;
using wire::KeySlotOffset;

namespace {

// Failure words of the requests whose success is 0.
constexpr std::uint32_t kKeyFailure = 0x10;

// Runs the key operation and stores its results; the failure reason otherwise.
std::optional<Failure> RunKeyOperation(RequestView& view, std::uint32_t opcode, bool corrupt) {
  using namespace devaccess;
  // A slot is a (bits, buffer reference) pair in the record. The view remembers a bad reference,
  // so a case can read all its operands first and test bad() once before using them.
  auto in = [&](std::uint32_t slot) { return view.InNumber(KeySlotOffset(slot)); };
  auto out = [&](std::uint32_t slot) { return view.OutNumber(KeySlotOffset(slot)); };
  // The value is a copy, so corruption touches the result alone, before its length is worked out:
  // a result of 1 becomes 0 and is stored with length 0.
  auto store = [&](std::uint32_t slot, NumberRef& area, engines::Bytes value) {
    if (corrupt) Corrupt(value);
    return WriteNumber(view, KeySlotOffset(slot), area, value);
  };

  switch (opcode) {
    case HX_OP_RSA_MOD_EXP: {
      auto output = out(0), input = in(1), modulus = in(2), exponent = in(3);
      // An absent operand does not set bad(), so each mandatory one needs its own present() test.
      if (view.bad() || !output.present() || !input.present() || !modulus.present() || !exponent.present())
        return Failure::BadRequest;
      auto value = engines::ModExp(input.bytes, exponent.bytes, modulus.bytes);
      if (!value) return Failure::NoResult;
      return store(0, output, *value) ? std::nullopt : std::optional(Failure::Capacity);
    }
    case HX_OP_RSA_MOD_EXP_CRT: {
      // The CRT form takes the two primes and their derived values from slots 4 to 8; the modulus
      // and exponent slots of the plain form are not read.
      auto output = out(0), input = in(1), p = in(4), q = in(5), dp = in(6), dq = in(7), pinv = in(8);
      if (view.bad() || !output.present() || !input.present() || !p.present() || !q.present() || !dp.present() ||
          !dq.present() || !pinv.present())
        return Failure::BadRequest;
      auto value = engines::ModExpCrt(input.bytes, p.bytes, q.bytes, dp.bytes, dq.bytes, pinv.bytes);
      if (!value) return Failure::NoResult;
      return store(0, output, *value) ? std::nullopt : std::optional(Failure::Capacity);
    }
    case HX_OP_DH_GENERATE: {
      // The user's private value is optional and therefore missing from the presence test below.
      // Slot 6 holds two 16-bit fields instead of a pair: the number of random bits, then the
      // generator switch. With no user value, switch 1 and 160 bits pass, while switch 1 and 0
      // bits are refused; with a user value, switch 1 is refused.
      auto publicValue = out(0), privateValue = out(1), modulus = in(3), generator = in(4), user = in(5);
      const std::uint32_t raw = KeySlotOffset(6);
      const std::uint16_t randomBits = view.U16(raw), rngEnable = view.U16(raw + 2);
      if (view.bad() || !publicValue.present() || !privateValue.present() || !modulus.present() || !generator.present())
        return Failure::BadRequest;
      // Exactly one way of choosing the private value.
      if (user.present() == (rngEnable == 1) || (!user.present() && randomBits == 0)) return Failure::BadRequest;
      // An empty user.bytes tells the engine to draw the private value itself; randomBits is then
      // known to be nonzero.
      auto pair = engines::DhGenerate(generator.bytes, modulus.bytes, user.bytes, randomBits);
      if (!pair) return Failure::NoResult;
      // When only the second value is too long, the first has already been stored and its length
      // written; Finish() puts the record back, though not the buffer contents.
      if (!store(0, publicValue, pair->publicValue) || !store(1, privateValue, pair->privateValue))
        return Failure::Capacity;
      return std::nullopt;
    }
    case HX_OP_DH_AGREE: {
      // Here the output is slot 2, and slots 0 and 1, outputs for key generation, are inputs.
      auto peer = in(0), own = in(1), key = out(2), modulus = in(3);
      if (view.bad() || !peer.present() || !own.present() || !key.present() || !modulus.present())
        return Failure::BadRequest;
      auto value = engines::DhAgree(peer.bytes, own.bytes, modulus.bytes);
      if (!value) return Failure::NoResult;
      return store(2, key, *value) ? std::nullopt : std::optional(Failure::Capacity);
    }
    case HX_OP_DSA_SIGN:
    case HX_OP_DSA_VERIFY: {
      // Signing and verifying share the hash, the domain parameters and the key; they part only
      // after the hash is ready.
      const bool sign = opcode == HX_OP_DSA_SIGN;
      const std::uint32_t raw = KeySlotOffset(9);
      const std::uint16_t randomBits = view.U16(raw), rngEnable = view.U16(raw + 2), hashMessage = view.U16(raw + 4);
      // One fragment: the message (hashed here) or its hash.
      const std::uint32_t count = view.U32(KeySlotOffset(0));
      if (count != 1) return Failure::BadRequest;
      // Slot 0 does not hold an operand but a count and a reference to a list in another buffer.
      // Its one entry is 8 bytes: the fragment's length in bits, then the reference to its bytes.
      // A null reference gives an empty list without setting bad(), hence both tests.
      auto list = view.Area(view.U32(KeySlotOffset(0) + 4), 8, wire::kBufferIn);
      if (view.bad() || list.empty()) return Failure::BadRequest;
      wire::Bytes fragmentRecord(list.begin(), list.end());
      const std::uint32_t fragmentBits = wire::Get32(fragmentRecord, 0);
      // A message to hash may be longer than an operand.
      const std::uint32_t maxFragmentBits = hashMessage ? (64u << 10) * 8 : kMaxOperandBits;
      // The entry lies outside the record, so InNumber() cannot read it and its limit is applied
      // by hand. For a message that is 65,536 * 8 = 524,288 bits, or 64 KiB.
      if (fragmentBits == 0 || fragmentBits > maxFragmentBits) return Failure::BadRequest;
      auto fragment = view.Area(wire::Get32(fragmentRecord, 4), wire::NumberBytes(fragmentBits), wire::kBufferIn);
      auto q = in(3), p = in(4), g = in(5), key = in(6);
      if (view.bad() || fragment.empty() || !q.present() || !p.present() || !g.present() || !key.present())
        return Failure::BadRequest;
      engines::Bytes hash;
      if (hashMessage) {
        auto digest = engines::DsaHashMessage(fragment, fragmentBits);
        if (!digest) return Failure::NoResult;
        hash = *digest;
      } else {
        hash.assign(fragment.begin(), fragment.end());
      }
      if (sign) {
        // Slots 1 and 2 are results when signing and operands when verifying, so they can be read
        // only inside each branch. The earlier bad() test did not cover them, which is why it is
        // repeated.
        auto r = out(1), s = out(2), k = in(7);
        if (view.bad() || !r.present() || !s.present()) return Failure::BadRequest;
        // Without a supplied k the generator must be switched on for exactly 160 bits; with one,
        // both fields are ignored. An empty k.bytes tells DsaSign() that none was given.
        if (!k.present() && (rngEnable != 1 || randomBits != 160)) return Failure::BadRequest;
        auto signature = engines::DsaSign(hash, p.bytes, q.bytes, g.bytes, key.bytes, k.bytes);
        if (!signature) return Failure::NoResult;
        if (!store(1, r, signature->r) || !store(2, s, signature->s)) return Failure::Capacity;
        return std::nullopt;
      }
      // The computed v is handed back and not compared with r here, so the operation counts as
      // done whenever DsaVerify() yields a value; the comparison is left to the caller.
      auto r = in(1), s = in(2), v = out(8);
      if (view.bad() || !r.present() || !s.present() || !v.present()) return Failure::BadRequest;
      auto value = engines::DsaVerify(hash, p.bytes, q.bytes, g.bytes, key.bytes, r.bytes, s.bytes);
      if (!value) return Failure::NoResult;
      return store(8, v, *value) ? std::nullopt : std::optional(Failure::Capacity);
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
  // The size test comes first because the fields are read at fixed offsets. A short record is
  // turned away before BeginOperation(), so it spends no injected fault and counts no error.
  if (request.record.size() < devaccess::kHxKeyRequestSize) return FailCall(devaccess::kErrorInvalidParameter);
  auto op = BeginOperation(boards, session, request, Board::KeyErrs, kKeyFailure);
  // Past this check op.board is not null, since a missing board is one of the early answers.
  if (op.early) return *op.early;
  Elapsed elapsed;
  // Copied before the operation runs, because storing a result overwrites length fields in
  // request.record.
  const wire::Bytes original = request.record;
  RequestView view(request);
  auto failure = RunKeyOperation(view, view.U32(wire::kKeyOpcodeOffset), op.fault == Fault::Corrupt);
  return Finish(request, original, *op.board, failure, elapsed);
}

wire::ControlReply HandleMathRequest(BoardSet& boards, const Session& session, wire::ControlRequest& request) {
  if (request.record.size() < devaccess::kHxMathRequestSize) return FailCall(devaccess::kErrorInvalidParameter);
  auto op = BeginOperation(boards, session, request, Board::KeyErrs, kKeyFailure);
  if (op.early) return *op.early;
  Elapsed elapsed;
  const wire::Bytes original = request.record;
  RequestView view(request);
  // A lambda lets each check return its reason, while success and failure still go through the one
  // Finish() call below. Math requests therefore share the key counters.
  auto failure = [&]() -> std::optional<Failure> {
    auto n = view.InNumber(wire::kMathW), x = view.InNumber(wire::kMathX), y = view.InNumber(wire::kMathY),
         z = view.InNumber(wire::kMathZ), result = view.OutNumber(wire::kMathResult);
    const std::uint32_t operation = view.U32(wire::kMathOperation);
    if (view.bad() || !n.present() || !result.present()) return Failure::BadRequest;
    using namespace devaccess;
    // These four operations combine y and z under the modulus n; remainder and inverse need y
    // alone.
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
  if (request.record.size() < devaccess::kHxRngRequestSize) return FailCall(devaccess::kErrorInvalidParameter);
  auto op = BeginOperation(boards, session, request, Board::kCounterCount, kKeyFailure);
  if (op.early) return *op.early;
  Elapsed elapsed;
  RequestView view(request);
  constexpr std::uint32_t kMaxRandomBits = 1u << 20;
  const std::uint32_t bits = view.U32(wire::kRngLength);
  const std::uint32_t mode = view.U32(wire::kRngMode);
  // The limit, 1,048,576 bits, is tested before the length is turned into a byte count. A longer
  // request gets an empty span and is refused below like a missing area.
  auto area = bits <= kMaxRandomBits ? view.Area(view.U32(wire::kRngOutput), wire::NumberBytes(bits), wire::kBufferOut)
                                     : std::span<std::uint8_t>{};
  if (view.bad() || bits == 0 || area.empty() || (mode != 1 && mode != 2))
    return ResultReply(request, FailureResult(Failure::BadRequest, kKeyFailure));
  auto random = engines::RandomBits(bits);
  // The copy below is bounded by the source, so the sizes must match or it could run past the
  // area.
  if (!random || random->size() != area.size())
    return ResultReply(request, FailureResult(Failure::NoResult, kKeyFailure));
  std::copy(random->begin(), random->end(), area.begin());
  // The record is changed only now, after the last check, so a refused request returns it as it
  // came without needing a saved copy. ResultReply() then carries these fields back.
  wire::Put32(view.record(), wire::kRngLength, bits);
  wire::Put32(view.record(), wire::kRngDriverWord, mode);
  HxResult result{};
  result.result = kResultOk;
  result.elapsed = elapsed.Nanoseconds();
  return ResultReply(request, result);
}

}  // namespace hx::driver
