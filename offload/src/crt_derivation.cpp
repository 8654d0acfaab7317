// The CRT derivation proper: primality screen, factoring from e x d - 1, and the
// remaining operands.
#include "crt_derivation.hpp"

#include <algorithm>
#include <stdexcept>

#include "mp_board.hpp"
#include "mp_scratch.hpp"

namespace hx::offload {

namespace {

// The work slots.
enum WorkSlot : std::size_t { kD, kN, kE, kK, kNm1, kS, kT, kP, kQ, kDp, kDq, kPinv, kScratchA, kScratchB };
static_assert(kScratchB + 1 == kWorkSlots);

bool AllBytesFF(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

void StoreNumber(const MpInt& x, CrtNumber& field) {
  const auto limbs = static_cast<std::size_t>(detail::Magnitude(x));
  if (limbs > field.limbs.size()) throw std::length_error("hxmodex: operand longer than its cache field");
  std::fill(std::copy_n(x.limbs, limbs, field.limbs.begin()), field.limbs.end(), std::uint16_t{0});
  field.bits = static_cast<std::uint32_t>(limbs * 16);
}

class Derivation {
 public:
  Derivation(MathDevice& device, const CrtKey& key, WorkArea& work) : device_(device), key_(key), work_(work) {}

  CrtDerivation Run(CrtOperands& out) {
    if (!key_.primesGiven && CanOnlyBePlain()) return {kCrtUsePlain, {}};
    d_ = work_.Load(kD, key_.exponent);
    n_ = work_.Load(kN, key_.modulus);
    e_ = work_.Load(kE, key_.publicExponent);
    if (key_.primesGiven) {
      p_ = work_.Load(kP, key_.prime1);
      q_ = work_.Load(kQ, key_.prime2);
    } else {
      p_ = work_.Number(kP);
      q_ = work_.Number(kQ);
      switch (FermatTest()) {
        case Primality::kFailed: return {kCrtFail, kErrorModExp};
        case Primality::kPrime: return {kCrtUsePlain, {}};
        case Primality::kComposite: break;
      }
      if (const CrtDerivation found = FindPrimes(); found.answer != kCrtUseCrt) return found;
    }
    if (!IsFactorisation()) return {kCrtFail, kErrorInvalidPrimes};
    if (!ComputeRemainingOperands()) return {kCrtFail, kErrorModExp};
    if (!OperandsConsistent()) return {kCrtFail, kErrorInvalidPrimes, key_.primesGiven};
    StoreNumber(p_, out.p);
    StoreNumber(q_, out.q);
    StoreNumber(dp_, out.dp);
    StoreNumber(dq_, out.dq);
    StoreNumber(pinv_, out.pinv);
    return {kCrtUseCrt, {}};
  }

 private:
  enum class Primality { kPrime, kComposite, kFailed };

  // Keys that cannot have been built from two primes of an RSA key.
  bool CanOnlyBePlain() const {
    const std::size_t exponentBytes = key_.exponent.size();
    const std::size_t modulusBytes = key_.modulus.size();
    if (exponentBytes == 20 || modulusBytes == 20 || modulusBytes < 4) return true;
    return AllBytesFF(key_.modulus.first(4)) && AllBytesFF(key_.modulus.last(4));
  }

  // 2^(n-1) mod n on the board; one means n is taken as prime.
  Primality FermatTest() {
    nm1_ = work_.Number(kNm1);
    MpCopy(n_, nm1_);
    MpSub(one_.number, nm1_);
    s_ = work_.Number(kS);
    MpSetInt(2, s_);
    if (!MpModExpBoard(device_, s_, nm1_, n_)) return Primality::kFailed;
    return MpIsOne(s_) ? Primality::kPrime : Primality::kComposite;
  }

  // Halves k = e x d - 1 pass by pass and tries the bases 101 to 110 until one
  // gives a square root of one other than 1 and n - 1; splits n with it.
  CrtDerivation FindPrimes() {
    MpInt k = work_.Number(kK);
    MpCopy(d_, k);
    MpMul(e_, k);
    MpSub(one_.number, k);
    int abandonedInARow = 0;
    bool anyFailed = false;
    for (;;) {
      MpShiftRight(1, k);
      if (MpIsZero(k)) return {kCrtFail, anyFailed ? kErrorModExp : kErrorInvalidPrimes};
      bool abandoned = false;
      for (std::int32_t base = kFirstWitnessBase; base < kFirstWitnessBase + kWitnessBases; ++base) {
        MpSetInt(base, s_);
        if (!MpModExpBoard(device_, s_, k, n_)) {
          // A board that stopped answering is not asked for the next pass: the
          // derivation ends at once and lets the other calls have the lock.
          if (!device_.answering()) return {kCrtFail, kErrorModExp};
          abandoned = true;
          break;
        }
        if (MpIsOne(s_) || MpCompare(s_, nm1_) == 0) continue;
        SplitModulus();
        return {kCrtUseCrt, {}};
      }
      if (!abandoned) {
        abandonedInARow = 0;
        continue;
      }
      anyFailed = true;
      if (++abandonedInARow >= kMaxAbandonedPasses) return {kCrtFail, kErrorModExp};
    }
  }

  // q = gcd(n, s + 1), p = gcd(n, s - 1).
  void SplitModulus() {
    MpInt t = work_.Number(kT);
    MpCopy(s_, t);
    MpAddMag(one_.number, t);
    MpSetInt(0, q_);
    MpGcd(q_, n_, t);
    MpCopy(s_, t);
    MpSub(one_.number, t);
    MpSetInt(0, p_);
    MpGcd(p_, n_, t);
  }

  bool IsFactorisation() {
    if (MpCompare(p_, one_.number) <= 0 || MpCompare(q_, one_.number) <= 0) return false;
    MpInt product = work_.Number(kScratchA);
    MpCopy(q_, product);
    MpMul(p_, product);
    return MpCompare(product, n_) == 0;
  }

  // dp = d mod (p - 1), dq = d mod (q - 1) here; pinv = p^(q - 2) mod q on the board.
  bool ComputeRemainingOperands() {
    MpInt m = work_.Number(kScratchA);
    dp_ = work_.Number(kDp);
    ReduceByPredecessor(d_, p_, dp_);
    dq_ = work_.Number(kDq);
    ReduceByPredecessor(d_, q_, dq_);
    pinv_ = work_.Number(kPinv);
    MpCopy(p_, pinv_);
    MpCopy(q_, m);
    MpSub(two_.number, m);
    return MpModExpBoard(device_, pinv_, m, q_);
  }

  // r <- x mod (prime - 1).
  void ReduceByPredecessor(const MpInt& x, const MpInt& prime, MpInt& r) {
    MpInt m = work_.Number(kScratchA);
    MpCopy(prime, m);
    MpSub(one_.number, m);
    MpCopy(x, r);
    MpReduce(r, m, r);
  }

  // pinv x p = 1 mod q; and, when the primes were found from e x d - 1, e x dp = 1
  // mod (p - 1) and e x dq = 1 mod (q - 1). A modulus of more than two primes
  // splits into factors that pass the product test but fail these.
  bool OperandsConsistent() {
    MpInt check = work_.Number(kScratchB);
    MpCopy(pinv_, check);
    MpMul(p_, check);
    MpReduce(check, q_, check);
    if (!MpIsOne(check)) return false;
    if (key_.primesGiven) return true;
    for (const auto& [reduced, prime] : {std::pair{dp_, p_}, std::pair{dq_, q_}}) {
      MpCopy(reduced, check);
      MpMul(e_, check);
      ReduceByPredecessor(check, prime, check);
      if (!MpIsOne(check)) return false;
    }
    return true;
  }

  MathDevice& device_;
  const CrtKey& key_;
  WorkArea& work_;
  const detail::MpSmall one_{1};
  const detail::MpSmall two_{2};
  MpInt d_, n_, e_, nm1_, s_, p_, q_, dp_, dq_, pinv_;
};

}  // namespace

CrtDerivation DeriveCrtOperands(MathDevice& device, const CrtKey& key, WorkArea& work, CrtOperands& out) {
  return Derivation(device, key, work).Run(out);
}

}  // namespace hx::offload
