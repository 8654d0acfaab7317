// Cache lookup, derivation on a miss, and the debug texts of GetCrtParams.
#include "crt_params.hpp"

#include <new>
#include <optional>
#include <string>

namespace hx::offload {

namespace {

bool IsEven(std::size_t n) { return n % 2 == 0; }

// Sizes the cache fields and the work slots can hold.
bool RequestFits(std::span<const std::uint8_t> exponent, std::span<const std::uint8_t> modulus,
                 std::span<const std::uint8_t> publicExponent) {
  return IsEven(exponent.size()) && IsEven(modulus.size()) && modulus.size() <= kMaxModulusBytes &&
         exponent.size() <= modulus.size() && IsEven(publicExponent.size()) &&
         publicExponent.size() <= kMaxPublicExponentBytes;
}

// The provider's record, when both primes are present and no longer than n.
bool PrimesFit(const HxOffloadPrivateKey* record, std::size_t modulusBytes) {
  if (record == nullptr || record->pbPrime1 == nullptr || record->pbPrime2 == nullptr) return false;
  const auto fits = [modulusBytes](std::uint32_t bytes) { return bytes != 0 && bytes <= modulusBytes; };
  return fits(record->cbPrime1) && fits(record->cbPrime2);
}

// With the primes given, operands that do not check out can only be the board's
// wrong results: the caller is told when its record has room for it.
void CountRejectedAnswer(const HxOffloadPrivateKey* record) {
  if (record != nullptr && record->version >= 2 && record->rejectedAnswers != nullptr) ++*record->rejectedAnswers;
}

int LookUpOrDerive(CrtState& state, MathDevice& device, devaccess::HxKeyRequest& request, CrtOperands& operands,
                   const CrtKey& requested, const HxOffloadPrivateKey* privateKey, std::string_view& error) {
  const std::lock_guard guard(state.lock);
  const CrtCache::Slot slot = state.cache.Find(requested.exponent, requested.modulus);
  if (slot.hit) {
    state.cache.MoveToFront(slot.position);
    operands = state.cache.front().operands;
    FillCrtSlots(request, operands);
    return kCrtUseCrt;
  }

  CrtKey key = requested;
  if (state.xpOrLater) {
    if (!PrimesFit(privateKey, key.modulus.size())) {
      error = kErrorInvalidPrimes;
      return kCrtFail;
    }
    key.primesGiven = true;
    key.prime1 = {privateKey->pbPrime1, privateKey->cbPrime1};
    key.prime2 = {privateKey->pbPrime2, privateKey->cbPrime2};
  }

  std::optional<WorkArea> work;
  try {
    work.emplace(key.modulus.size());
  } catch (const std::bad_alloc&) {
    error = kErrorMemory;
    return kCrtFail;
  }
  const CrtDerivation derived = DeriveCrtOperands(device, key, *work, operands);
  error = derived.error;
  if (derived.boardAnswerWrong) CountRejectedAnswer(privateKey);
  if (derived.answer == kCrtUseCrt) {
    state.cache.Store(slot.position, key.exponent, key.modulus, operands);
    FillCrtSlots(request, operands);
  }
  return derived.answer;
}

void ReportError(const CrtState& state, std::string_view error) {
  if (error.empty()) return;
  std::string text(kCrtErrorPrefix);
  text.append(error).append("\n");
  state.debug(text);
}

}  // namespace

int GetCrtParams(CrtState& state, MathDevice& device, devaccess::HxKeyRequest& request, CrtOperands& operands,
                 std::span<const std::uint8_t> exponent, std::span<const std::uint8_t> modulus,
                 std::span<const std::uint8_t> publicExponent, const HxOffloadPrivateKey* privateKey) {
  if (!RequestFits(exponent, modulus, publicExponent)) return kCrtFail;
  std::string_view error;
  int answer = kCrtFail;
  bool faulted = false;
  try {
    answer =
        LookUpOrDerive(state, device, request, operands, CrtKey{exponent, modulus, publicExponent}, privateKey, error);
  } catch (...) {
    faulted = true;  // the lock and the work area are already released here
    answer = kCrtFail;
  }
  try {
    ReportError(state, error);
    if (faulted) state.debug(kCrtExceptionText);
  } catch (...) {
  }
  return answer;
}

}  // namespace hx::offload
