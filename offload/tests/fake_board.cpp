/*
 * Plays the board in software: a submitted request is counted, checked against the record layout,
 * given a reply by the test's plan and, unless that plan ends it, computed with OpenSSL and
 * written into the caller's output area. A false return means the call itself failed, while true
 * with a non-zero result means the board reported an error, so callers have to look at both. The
 * layout check comes before the plan, so a malformed record is refused whatever the plan says.
 * Counters are atomic and the last math record is under a mutex, but the plans and the hook are
 * unguarded and must be set before threads submit.
 */
#include "fake_board.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "bn_reference.hpp"

namespace hx::offload::testing {

namespace {

using devaccess::HxNumber;

struct CtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};

Bn Read(const HxNumber& number) {
  if (number.bits == 0 || number.data == nullptr) return BnWord(0);
  return FromLeBytes({static_cast<const std::uint8_t*>(number.data), (number.bits + 7) / 8});
}

// Stricter than Read, which takes either a zero length or a null pointer as the number 0: an
// unused operand slot must have both.
bool IsZero(const HxNumber& number) { return number.bits == 0 && number.data == nullptr; }

template <std::size_t N>
bool AllZero(const std::uint8_t (&bytes)[N]) {
  return std::all_of(std::begin(bytes), std::end(bytes), [](std::uint8_t b) { return b == 0; });
}

// Writes value into an output area of `number.bits` capacity and its length,
// rounded up to whole 32-bit words, back into number.bits.
bool Write(HxNumber& number, const BIGNUM* value, bool overlong) {
  const auto capacityBytes = static_cast<std::size_t>(number.bits + 7) / 8;
  const int bits = BN_num_bits(value);
  if (static_cast<std::size_t>((bits + 7) / 8) > capacityBytes) return false;
  if (capacityBytes > 0) {
    BN_bn2lebinpad(value, static_cast<std::uint8_t*>(number.data), static_cast<int>(capacityBytes));
  }
  const std::uint32_t rounded = static_cast<std::uint32_t>((bits + 31) / 32 * 32);
  // The rounded length is clipped to the capacity: a 17-bit value in a 48-bit area reports 32,
  // while a 33-bit value would round to 64 and reports 48.
  number.bits = overlong ? number.bits + 32 : std::min(rounded, number.bits);
  return true;
}

bool Outcome(FakeBoard::Reply reply, HxResult& result) {
  switch (reply) {
    case FakeBoard::Reply::kFailCall: return false;
    case FakeBoard::Reply::kFailResult: result.result = 7; return true;
    case FakeBoard::Reply::kThrow: throw std::runtime_error("fault inside the board call");
    default: result.result = 0; return true;
  }
}

}  // namespace

HxMathRequest FakeBoard::lastMath() const {
  const std::lock_guard guard(mutex_);
  return lastMath_;
}

bool FakeBoard::SubmitMath(HxMathRequest& request, HxResult& reply) {
  // The post-increment gives concurrent callers distinct numbers for mathPlan, and a request later
  // refused for its layout has used up a number too.
  const int number = mathRequests++;
  {
    const std::lock_guard guard(mutex_);
    lastMath_ = request;
  }
  if (request.operation != devaccess::HX_MATH_MOD_MUL || !IsZero(request.x) || !AllZero(request.reserved0) ||
      !AllZero(request.reserved1) || request.result.bits != request.w.bits) {
    ++layoutErrors;
    return false;
  }
  const Reply plan = mathPlan(number);
  // Only kFailCall makes the call return false here; kFailResult returns true with the non-zero
  // result already set.
  if (!Outcome(plan, reply) || reply.result != 0) return plan != Reply::kFailCall;

  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn m = Read(request.w);
  Bn product = plan == Reply::kAnswerOne ? BnWord(1) : NewBn();
  if (plan != Reply::kAnswerOne) {
    if (BN_is_zero(m.get())) {
      reply.result = 7;
      return true;
    }
    Bn a = Read(request.y);
    Bn b = Read(request.z);
    BN_mod_mul(product.get(), a.get(), b.get(), m.get(), ctx.get());
  }
  if (!Write(request.result, product.get(), plan == Reply::kOverlongLength)) reply.result = 7;
  return true;
}

bool FakeBoard::SubmitKey(HxKeyRequest& request, HxResult& reply) {
  ++keyRequests;
  lastKeyOpcode = request.opcode;
  if (beforeKeyRead) beforeKeyRead(request);
  const auto& rsa = request.rsa;
  const bool crt = request.opcode == devaccess::HX_OP_RSA_MOD_EXP_CRT;
  const bool plain = request.opcode == devaccess::HX_OP_RSA_MOD_EXP;
  const bool crtSlotsZero = IsZero(rsa.p) && IsZero(rsa.q) && IsZero(rsa.dp) && IsZero(rsa.dq) && IsZero(rsa.pinv);
  const bool plainSlotsZero = IsZero(rsa.modulus) && IsZero(rsa.exponent);
  if (!AllZero(request.reserved0) || !AllZero(request.reserved1) || !(crt || plain) || (plain && !crtSlotsZero) ||
      (crt && !plainSlotsZero)) {
    ++layoutErrors;
    return false;
  }
  const Reply plan = keyPlan(request);
  if (!Outcome(plan, reply) || reply.result != 0) return plan != Reply::kFailCall;

  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn input = Read(rsa.input);
  Bn output = NewBn();
  if (plain) {
    Bn n = Read(rsa.modulus);
    Bn e = Read(rsa.exponent);
    if (BN_is_zero(n.get()) || !BN_mod_exp(output.get(), input.get(), e.get(), n.get(), ctx.get())) {
      reply.result = 7;
      return true;
    }
  } else {  // m1 = c^dp mod p, m2 = c^dq mod q, m = m1 + p * (pinv * (m2 - m1) mod q)
    Bn p = Read(rsa.p), q = Read(rsa.q), dp = Read(rsa.dp), dq = Read(rsa.dq), pinv = Read(rsa.pinv);
    Bn m1 = NewBn(), m2 = NewBn(), h = NewBn();
    if (BN_is_zero(p.get()) || BN_is_zero(q.get()) ||
        !BN_mod_exp(m1.get(), input.get(), dp.get(), p.get(), ctx.get()) ||
        !BN_mod_exp(m2.get(), input.get(), dq.get(), q.get(), ctx.get())) {
      reply.result = 7;
      return true;
    }
    // The difference may be negative, and BN_mod_mul brings it back into 0..q-1. With p = 11, q =
    // 5, pinv = 1 and m = 42: m1 = 9, m2 = 2, h = -7 becomes 3, and 9 + 11 * 3 = 42.
    BN_sub(h.get(), m2.get(), m1.get());
    BN_mod_mul(h.get(), h.get(), pinv.get(), q.get(), ctx.get());
    BN_mul(output.get(), h.get(), p.get(), ctx.get());
    BN_add(output.get(), output.get(), m1.get());
  }
  // Write changes a copy of the slot, and only its length is carried back into the request; the
  // bytes go through the shared data pointer.
  HxNumber out = rsa.output;
  if (!Write(out, output.get(), plan == Reply::kOverlongLength)) reply.result = 7;
  request.rsa.output.bits = out.bits;
  return true;
}

}  // namespace hx::offload::testing
