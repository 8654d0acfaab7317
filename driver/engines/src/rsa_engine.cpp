// RSA modular exponentiation, plain and by the Chinese remainder theorem.
//
// A CRT request's five operands are a key: prepared once (as numbers, with the
// Montgomery contexts of p and q) and kept per thread under a digest of the operands,
// so that a key used again costs only its two half-size exponentiations, which
// OpenSSL runs side by side where the processor allows (AVX-512 IFMA for 1024-bit
// halves), as in its own RSA private operation. Other halves go to two units at once
// when the board has one idle (HalfUnit).
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "bignum_codec.hpp"
#include "hx/engines/key_engine.hpp"
#include "modular_exp.hpp"
#include "operand_cache.hpp"
#include "prepared_modulus.hpp"

namespace hx::engines {

using detail::BnFromLe;
using detail::BnToLe;
using detail::Exponent;
using detail::GreaterThanOne;
using detail::ModExpInto;
using platform::BnFrame;
using platform::BnPtr;
using platform::MontPtr;

namespace {

// Keys kept per thread.
constexpr std::size_t kCrtKeysKept = 16;

struct CrtKey {
  BnPtr p, q, dp, dq, pinv;
  MontPtr montP, montQ;  // both set, or neither (an even prime)
};

// SHA-256 over the operands, each preceded by its length.
Bytes CrtDigest(std::initializer_list<ByteView> operands) {
  Bytes input;
  for (ByteView operand : operands) {
    const auto length = static_cast<std::uint32_t>(operand.size());
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    input.insert(input.end(), operand.begin(), operand.end());
  }
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(input.data(), input.size(), digest.data());
  return digest;
}

// The key for these operands: from the cache, or prepared now; null when an operand
// is unusable (p or q not above 1) or memory runs out.
std::shared_ptr<const CrtKey> PrepareCrtKey(ByteView p, ByteView q, ByteView dp, ByteView dq, ByteView pinv,
                                            BN_CTX* ctx) {
  thread_local detail::OperandCache<CrtKey> cache(kCrtKeysKept);
  const Bytes digest = CrtDigest({p, q, dp, dq, pinv});
  if (auto found = cache.Find(digest)) return found;
  auto key = std::make_shared<CrtKey>();
  key->p = BnFromLe(p);
  key->q = BnFromLe(q);
  key->dp = BnFromLe(dp);
  key->dq = BnFromLe(dq);
  key->pinv = BnFromLe(pinv);
  if (!key->p || !key->q || !key->dp || !key->dq || !key->pinv) return nullptr;
  if (!GreaterThanOne(key->p.get()) || !GreaterThanOne(key->q.get())) return nullptr;
  key->montP = detail::MontgomeryFor(key->p.get(), ctx);
  key->montQ = detail::MontgomeryFor(key->q.get(), ctx);
  if (!key->montP || !key->montQ) key->montP.reset(), key->montQ.reset();
  cache.Insert(digest, key);
  return key;
}

}  // namespace

std::optional<Bytes> ModExp(ByteView base, ByteView exponent, ByteView modulus) noexcept {
  // The exponent may be a private one (RSA d) or a public one (e): told apart by its length.
  return detail::ModExpBytes(base, exponent, modulus, detail::Exponent::kSecretUnlessShort);
}

namespace {

// m <- c^d mod prime on the constant-time path, fully reduced.
bool HalfExp(BIGNUM* m, const BIGNUM* c, const BIGNUM* d, const BIGNUM* prime, BN_MONT_CTX* mont, BN_CTX* ctx) {
  return BN_nnmod(m, c, prime, ctx) && BN_mod_exp_mont_consttime(m, m, d, prime, ctx, mont) &&
         (BN_cmp(m, prime) < 0 || BN_nnmod(m, m, prime, ctx));
}

// Whether OpenSSL computes the key's two halves in one pass (BN_mod_exp_mont_consttime_x2
// with AVX-512 IFMA, for two 1024-bit primes), in about the time of one half alone.
bool PairedInOnePass(const CrtKey& key) {
#if defined(__x86_64__)
  static const bool ifma = __builtin_cpu_supports("avx512ifma") && __builtin_cpu_supports("avx512vl") &&
                           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  return ifma && BN_num_bits(key.p.get()) == 1024 && BN_num_bits(key.q.get()) == 1024;
#else
  return false;
#endif
}

// How long a request whose first half is done looks for its second before it sleeps
// (a wake-up costs 30 to 40 us on a virtual machine).
constexpr auto kBesideSpin = std::chrono::microseconds(50);

// The second half, m2 = c^dq mod q, as handed to another unit: whoever claims it
// first computes it, the unit (kRunning) or, when it has not started by the time the
// first half is done, the request's own thread (kTakenBack).
struct BesideHalf {
  enum State : int { kQueued, kRunning, kDone, kTakenBack };
  std::shared_ptr<const CrtKey> key;
  BnPtr c, m2;
  bool computed = false;
  std::atomic<int> state{kQueued};

  bool Claim(State by) {
    int expected = kQueued;
    return state.compare_exchange_strong(expected, by);
  }
  bool Compute(BN_CTX* ctx) {
    return ctx != nullptr && HalfExp(m2.get(), c.get(), key->dq.get(), key->q.get(), key->montQ.get(), ctx);
  }
};

// m1 and m2 of the key on this thread and, at once, on the unit beside; false when the
// unit took nothing (the caller computes them as usual) or when a half failed
// (*failed).
bool HalvesApart(const std::shared_ptr<const CrtKey>& key, const BIGNUM* c, BIGNUM* m1, BIGNUM* m2, BN_CTX* ctx,
                 HalfUnit& beside, bool* failed) {
  auto half = std::make_shared<BesideHalf>();
  half->key = key;
  half->c.reset(BN_dup(c));
  half->m2.reset(BN_new());
  if (!half->c || !half->m2) return false;
  const bool started = beside.TryStart([half] {
    if (!half->Claim(BesideHalf::kRunning)) return;  // taken back
    half->computed = half->Compute(detail::ThreadContext());
    half->state.store(BesideHalf::kDone);
    half->state.notify_one();
  });
  if (!started) return false;
  const bool first = HalfExp(m1, c, key->dp.get(), key->p.get(), key->montP.get(), ctx);
  if (half->Claim(BesideHalf::kTakenBack)) {
    half->computed = half->Compute(ctx);
  } else {
    // The two halves take about as long: the other is due about now.
    const auto until = std::chrono::steady_clock::now() + kBesideSpin;
    while (half->state.load() != BesideHalf::kDone && std::chrono::steady_clock::now() < until) {
    }
    for (int state = half->state.load(); state != BesideHalf::kDone; state = half->state.load()) {
      half->state.wait(state);
    }
  }
  *failed = !first || !half->computed || BN_copy(m2, half->m2.get()) == nullptr;
  return true;
}

// m <- c^d mod pq from the key's CRT operands, m1, m2 and h the intermediates; the
// halves on this thread, or m2 beside it (HalvesApart) when `beside` takes it.
bool CrtExp(const std::shared_ptr<const CrtKey>& shared, const BIGNUM* c, BIGNUM* m1, BIGNUM* m2, BIGNUM* h, BIGNUM* m,
            BN_CTX* ctx, HalfUnit* beside) {
  const CrtKey& key = *shared;
  bool failed = false;
  // m1 = c^dp mod p, m2 = c^dq mod q
  if (key.montP && beside != nullptr && !PairedInOnePass(key) &&
      HalvesApart(shared, c, m1, m2, ctx, *beside, &failed)) {
    if (failed) return false;
  } else if (key.montP) {
    if (!BN_nnmod(m1, c, key.p.get(), ctx) || !BN_nnmod(m2, c, key.q.get(), ctx) ||
        !BN_mod_exp_mont_consttime_x2(m1, m1, key.dp.get(), key.p.get(), key.montP.get(), m2, m2, key.dq.get(),
                                      key.q.get(), key.montQ.get(), ctx)) {
      return false;
    }
    // Fully reduced whichever way OpenSSL went.
    if ((BN_cmp(m1, key.p.get()) >= 0 && !BN_nnmod(m1, m1, key.p.get(), ctx)) ||
        (BN_cmp(m2, key.q.get()) >= 0 && !BN_nnmod(m2, m2, key.q.get(), ctx))) {
      return false;
    }
  } else if (!ModExpInto(m1, c, key.dp.get(), key.p.get(), ctx, Exponent::kSecret) ||
             !ModExpInto(m2, c, key.dq.get(), key.q.get(), ctx, Exponent::kSecret)) {
    return false;
  }
  // h = (m2 - m1) * pinv mod q; m = m1 + p * h
  return BN_mod_sub(h, m2, m1, key.q.get(), ctx) && BN_mod_mul(h, h, key.pinv.get(), key.q.get(), ctx) &&
         BN_mul(m, h, key.p.get(), ctx) && BN_add(m, m, m1);
}

// Wipes numbers of the thread's context when they go back to it: a half (m1 = m mod
// p beside the result m) gives the key away.
class Wiped {
 public:
  explicit Wiped(std::initializer_list<BIGNUM*> numbers) : numbers_(numbers) {}
  ~Wiped() {
    for (BIGNUM* number : numbers_) {
      if (number != nullptr) BN_clear(number);
    }
  }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

 private:
  std::vector<BIGNUM*> numbers_;
};

}  // namespace

// The thread's own BN_CTX (kept, as the key is), its intermediates wiped after use.
std::optional<Bytes> ModExpCrt(ByteView base, ByteView p, ByteView q, ByteView dp, ByteView dq, ByteView pinv,
                               HalfUnit* beside) noexcept try {
  BN_CTX* ctx = detail::ThreadContext();
  if (ctx == nullptr) {
    return std::nullopt;
  }
  auto key = PrepareCrtKey(p, q, dp, dq, pinv, ctx);
  if (!key) {
    return std::nullopt;
  }
  BnFrame frame(ctx);
  BIGNUM* c = frame.Get();
  BIGNUM* m1 = frame.Get();
  BIGNUM* m2 = frame.Get();
  BIGNUM* h = frame.Get();
  BIGNUM* m = frame.Get();
  const Wiped wiped{m1, m2, h, m};
  if (m == nullptr || !detail::LoadLe(c, base) || !CrtExp(key, c, m1, m2, h, m, ctx, beside)) {
    return std::nullopt;
  }
  return BnToLe(m);
} catch (...) {  // out of memory
  return std::nullopt;
}

}  // namespace hx::engines
