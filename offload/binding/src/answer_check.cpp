// Raising an offloaded private-key answer to the public exponent: a board that
// returns a wrong value is caught here, before the value can leak the key.
//
// A thread signs with few keys, again and again: the Montgomery context of each of
// its last moduli is kept (per thread, so no lock), as OpenSSL's own RSA keeps the one
// of its n, so that a check costs its exponentiation and no set-up.
#include "answer_check.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "hx/platform/openssl_handles.hpp"

namespace hx::offload_binding::detail {

using platform::BnCtxPtr;
using platform::BnFrame;
using platform::BnPtr;
using platform::MontPtr;

namespace {

// The moduli whose Montgomery contexts a thread keeps.
constexpr std::size_t kModuliKept = 4;

struct PreparedModulus {
  std::vector<std::uint8_t> bytes;  // little-endian, as the key gives it (public)
  BnPtr n;
  MontPtr mont;
};

// The calling thread's scratch context and prepared moduli, the most recently used
// first.
struct CheckScratch {
  BnCtxPtr ctx{BN_CTX_new()};
  std::array<PreparedModulus, kModuliKept> moduli;
};

bool Load(BIGNUM* number, std::span<const std::uint8_t> bytes) {
  return BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), number) != nullptr;
}

BnPtr FromLittleEndian(std::span<const std::uint8_t> bytes) {
  return BnPtr(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// The prepared modulus of `bytes`, made now when the thread has not kept it; null
// when it cannot be (zero, even, out of memory).
const PreparedModulus* Prepare(CheckScratch& scratch, std::span<const std::uint8_t> bytes) {
  auto& kept = scratch.moduli;
  const auto found = std::find_if(kept.begin(), kept.end(), [&](const PreparedModulus& m) {
    return m.n && std::equal(m.bytes.begin(), m.bytes.end(), bytes.begin(), bytes.end());
  });
  if (found != kept.end()) {
    std::rotate(kept.begin(), found, found + 1);
    return &kept.front();
  }
  PreparedModulus made;
  made.n = FromLittleEndian(bytes);
  if (!made.n || BN_is_zero(made.n.get()) || !BN_is_odd(made.n.get())) return nullptr;
  made.mont.reset(BN_MONT_CTX_new());
  if (!made.mont || BN_MONT_CTX_set(made.mont.get(), made.n.get(), scratch.ctx.get()) != 1) return nullptr;
  made.bytes.assign(bytes.begin(), bytes.end());
  std::rotate(kept.begin(), kept.end() - 1, kept.end());  // the least recently used goes
  kept.front() = std::move(made);
  return &kept.front();
}

}  // namespace

bool AnswerRaisedToEGivesBase(const OffloadRsaKey& key, std::span<const std::uint8_t> base,
                              std::span<const std::uint8_t> answer) {
  thread_local CheckScratch scratch;
  if (!scratch.ctx) return false;
  const PreparedModulus* n = Prepare(scratch, key.modulus);
  if (n == nullptr) return false;
  BnFrame frame(scratch.ctx.get());
  BIGNUM* e = frame.Get();
  BIGNUM* x = frame.Get();
  BIGNUM* expected = frame.Get();
  BIGNUM* raised = frame.Get();
  if (raised == nullptr || !Load(e, key.publicExponent) || !Load(x, answer) || !Load(expected, base)) return false;
  if (BN_cmp(x, n->n.get()) >= 0) return false;
  if (BN_mod_exp_mont(raised, x, e, n->n.get(), scratch.ctx.get(), n->mont.get()) != 1) return false;
  const bool equal = BN_cmp(raised, expected) == 0;
  // The frame's numbers held the answer: wiped before they go back to the context.
  for (BIGNUM* number : {x, expected, raised}) BN_clear(number);
  return equal;
}

bool TakeCheckedAnswer(const OffloadRsaKey& key, std::span<const std::uint8_t> base,
                       std::span<const std::uint8_t> answer, std::span<std::uint8_t> result) {
  if (!AnswerRaisedToEGivesBase(key, base, answer)) {
    RejectAnswer();
    return false;
  }
  std::copy(answer.begin(), answer.end(), result.begin());
  return true;
}

std::size_t CrtPrimeBytes(const OffloadRsaKey& key) {
  const OffloadRsaCrtNumbers& crt = key.crt;
  const std::size_t primeBytes = crt.p.size();
  for (const auto& number : {crt.q, crt.dP, crt.dQ, crt.qInv}) {
    if (number.size() != primeBytes) return 0;
  }
  return primeBytes;
}

bool InsideDhRange(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> value) {
  const BnPtr p = FromLittleEndian(modulus);
  const BnPtr v = FromLittleEndian(value);
  const BnPtr pMinusOne(BN_new());
  if (!p || !v || !pMinusOne || BN_copy(pMinusOne.get(), p.get()) == nullptr || BN_sub_word(pMinusOne.get(), 1) != 1) {
    return false;
  }
  return BN_cmp(v.get(), BN_value_one()) > 0 && BN_cmp(v.get(), pMinusOne.get()) < 0;
}

}  // namespace hx::offload_binding::detail
