// The binding to the registered offload library: reading the registration, loading
// the library by bare name from the suite's library folder, and offering it RSA
// exponentiations.
#include "hx/offload_binding/expo_offload.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "answer_check.hpp"
#include "hx/platform/debug_output.hpp"
#include "hx/platform/library.hpp"
#include "hx/platform/registry.hpp"

namespace hx::offload_binding {

namespace {

constexpr std::string_view kDebugPrefix = "ExpoOffload: ";

thread_local std::uint32_t tRejectedAnswers = 0;

void Report(std::string_view text) noexcept {
  try {
    hx::platform::DebugOutput(std::string(kDebugPrefix).append(text));
  } catch (...) {
  }
}

void ReportRefusal(std::string_view why) noexcept {
  try {
    Report(std::string(why).append("; RSA is computed in software"));
  } catch (...) {
  }
}

// The registered name, or empty (with *refusal set when a value is there but unusable).
std::string ReadRegistration(std::string& refusal) {
  const auto value = platform::RegGetValue(platform::Hive::LocalMachine, kOffloadRegistryKey, kExpoOffloadValueName);
  if (!value) return {};
  if (value->type != platform::RegType::Sz) {
    refusal = "the registered value is not a string";
    return {};
  }
  return value->AsString();
}

// The four exports of the CRT exponentiation that does not wait, or none.
AsyncCrtExports BindAsyncCrt(const platform::SuiteLibrary& library) {
  AsyncCrtExports bound{library.Function<HxOffloadModExpoCrtSubmitFn>("OffloadModExpoCrtSubmit"),
                        library.Function<HxOffloadAsyncWaitFdFn>("OffloadAsyncWaitFd"),
                        library.Function<HxOffloadAsyncFinishFn>("OffloadAsyncFinish"),
                        library.Function<HxOffloadAsyncReleaseFn>("OffloadAsyncRelease")};
  if (!bound.submit || !bound.waitFd || !bound.finish || !bound.release) return {};
  return bound;
}

}  // namespace

ExpoOffload::ExpoOffload(std::string_view registeredName) noexcept {
  try {
    registeredName_ = registeredName;
    if (registeredName.empty()) return;
    std::string error;
    auto library = platform::SuiteLibrary::Load(registeredName, &error);
    if (!library) {
      refusal_ = std::move(error);
    } else if (auto* modExpo = library->Function<HxOffloadModExpoFn>("OffloadModExpo"); modExpo == nullptr) {
      refusal_ = library->path() + " has no OffloadModExpo";
    } else {
      modExpoCrt_ = library->Function<HxOffloadModExpoCrtFn>("OffloadModExpoCrt");
      exports_ = {library->Function<HxEnableHWAccelFn>("EnableHWAccel"),
                  library->Function<HxEnableHWAccelFn>("EnableHWAccelPublicKey"),
                  library->Function<HxOffloadConfigureFn>("OffloadConfigure"),
                  library->Function<HxOffloadBoardStateFn>("OffloadBoardState")};
      dhGenerate_ = library->Function<HxOffloadDhGenerateFn>("OffloadDhGenerate");
      dhAgree_ = library->Function<HxOffloadDhAgreeFn>("OffloadDhAgree");
      asyncCrt_ = BindAsyncCrt(*library);
      library_ = std::make_shared<const platform::SuiteLibrary>(std::move(*library));
      modExpo_ = modExpo;
    }
  } catch (...) {
    library_.reset();
    modExpo_ = nullptr;
    modExpoCrt_ = nullptr;
    exports_ = {};
    dhGenerate_ = nullptr;
    dhAgree_ = nullptr;
    asyncCrt_ = {};
    refusal_ = "out of memory";
  }
  if (!bound()) ReportRefusal(refusal_);
}

ExpoOffload::ExpoOffload(ExpoOffload&&) noexcept = default;
ExpoOffload& ExpoOffload::operator=(ExpoOffload&&) noexcept = default;
ExpoOffload::~ExpoOffload() = default;

ExpoOffload ExpoOffload::FromRegistration() noexcept {
  std::string refusal;
  std::string name;
  try {
    name = ReadRegistration(refusal);
  } catch (...) {
    refusal = "the registration cannot be read";
  }
  ExpoOffload binding(name);
  if (!refusal.empty()) {
    ReportRefusal(refusal);
    binding.refusal_ = std::move(refusal);
  }
  return binding;
}

const ExpoOffload& ExpoOffload::ForProcess() noexcept {
  // Built on first use and never destroyed: a library unloaded while the process
  // ends could still be called from another thread, or from an exit handler.
  static const ExpoOffload* const binding = new (std::nothrow) ExpoOffload(FromRegistration());
  if (binding != nullptr) return *binding;
  static const ExpoOffload unbound{std::string_view()};
  return unbound;
}

std::uint32_t RejectedOffloadAnswers() noexcept { return tRejectedAnswers; }

void detail::RejectAnswer() noexcept {
  ++tRejectedAnswers;
  Report("the offload library's answer does not check out; computed in software");
}

namespace {

// The library takes base and result as long as the (even-length) modulus, `bytes`:
// the block's bytes, zeros above them. `call` computes from the padded base into an
// answer of `bytes` and says whether it did; an answer with bytes above the block is
// not one.
template <typename Call>
bool OfferPadded(std::span<const std::uint8_t> base, std::size_t bytes, std::span<std::uint8_t> result,
                 const Call& call) {
  if (bytes == 0 || base.size() > bytes || result.size() != base.size()) return false;
  // A block as long as the modulus needs no padding, and the library leaves the
  // result as it was when it does not answer.
  if (base.size() == bytes) return call(base.data(), static_cast<std::uint32_t>(bytes), result.data()) != 0;
  std::vector<std::uint8_t> paddedBase(bytes, 0);
  std::copy(base.begin(), base.end(), paddedBase.begin());
  std::vector<std::uint8_t> answer(bytes, 0);
  const bool answered = call(paddedBase.data(), static_cast<std::uint32_t>(bytes), answer.data()) != 0;
  const bool fits = std::all_of(answer.begin() + static_cast<std::ptrdiff_t>(result.size()), answer.end(),
                                [](std::uint8_t b) { return b == 0; });
  if (answered && fits) std::copy_n(answer.begin(), result.size(), result.begin());
  OPENSSL_cleanse(answer.data(), answer.size());
  return answered && fits;
}

}  // namespace

bool ExpoOffload::Offer(std::span<const std::uint8_t> base, std::span<const std::uint8_t> exponent,
                        std::span<const std::uint8_t> modulus, std::span<std::uint8_t> result,
                        const void* reserved) const {
  if (!bound() || exponent.empty()) return false;
  return OfferPadded(base, modulus.size(), result, [&](const std::uint8_t* in, std::uint32_t bytes, std::uint8_t* out) {
    return modExpo_(in, exponent.data(), static_cast<std::uint32_t>(exponent.size()), modulus.data(), bytes, out,
                    reserved, 0);
  });
}

bool ExpoOffload::OfferCrt(const OffloadRsaKey& key, std::span<const std::uint8_t> base,
                           std::span<std::uint8_t> result) const {
  const OffloadRsaCrtNumbers& crt = key.crt;
  const std::size_t primeBytes = detail::CrtPrimeBytes(key);
  if (modExpoCrt_ == nullptr || primeBytes == 0) return false;
  return OfferPadded(base, key.modulus.size(), result,
                     [&](const std::uint8_t* in, std::uint32_t bytes, std::uint8_t* out) {
                       return modExpoCrt_(in, bytes, crt.p.data(), crt.q.data(), crt.dP.data(), crt.dQ.data(),
                                          crt.qInv.data(), static_cast<std::uint32_t>(primeBytes), out, 0);
                     });
}

bool ExpoOffload::PublicModExp(const OffloadRsaKey& key, std::span<const std::uint8_t> base,
                               std::span<std::uint8_t> result) const noexcept {
  try {
    return Offer(base, key.publicExponent, key.modulus, result, nullptr);
  } catch (...) {
    return false;
  }
}

bool ExpoOffload::PrivateModExp(const OffloadRsaKey& key, std::span<const std::uint8_t> base,
                                std::span<std::uint8_t> result) const noexcept {
  std::vector<std::uint8_t> answer;
  bool taken = false;
  try {
    if (key.prime1.empty() || key.prime2.empty() || key.privateExponent.size() != key.modulus.size()) return false;
    const HxOffloadPrivateKey record{HX_OFFLOAD_PRIVATE_KEY_VERSION,
                                     static_cast<std::uint32_t>(key.prime1.size()),
                                     static_cast<std::uint32_t>(key.prime2.size()),
                                     key.prime1.data(),
                                     key.prime2.data(),
                                     &tRejectedAnswers};
    answer.resize(result.size());
    // The key's own CRT numbers need nothing derived; without them (or without the
    // export) the library derives what its CRT form needs from the primes.
    const bool ownCrt = modExpoCrt_ != nullptr && !key.crt.p.empty();
    taken = (ownCrt ? OfferCrt(key, base, answer) : Offer(base, key.privateExponent, key.modulus, answer, &record)) &&
            detail::TakeCheckedAnswer(key, base, answer, result);
  } catch (...) {
  }
  OPENSSL_cleanse(answer.data(), answer.size());
  return taken;
}

const std::string& ExpoOffload::libraryPath() const noexcept {
  static const std::string none;
  return library_ ? library_->path() : none;
}

std::optional<int> ExpoOffload::EnableHWAccel(bool on) const noexcept {
  if (exports_.enableHWAccel == nullptr) return std::nullopt;
  return exports_.enableHWAccel(on ? 1 : 0);
}

std::optional<int> ExpoOffload::EnableHWAccelPublicKey(bool on) const noexcept {
  if (exports_.enableHWAccelPublicKey == nullptr) return std::nullopt;
  return exports_.enableHWAccelPublicKey(on ? 1 : 0);
}

std::optional<bool> ExpoOffload::Configure(const HxOffloadSettings& settings) const noexcept {
  if (exports_.configure == nullptr) return std::nullopt;
  return exports_.configure(&settings) == 1;
}

std::optional<std::uint32_t> ExpoOffload::BoardState(std::span<char> device) const noexcept {
  if (exports_.boardState == nullptr) return std::nullopt;
  return exports_.boardState(HX_OFFLOAD_BOARD_STATE_VERSION, device.empty() ? nullptr : device.data(),
                             static_cast<std::uint32_t>(device.size()));
}

}  // namespace hx::offload_binding
