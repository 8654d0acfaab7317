#pragma once
// The binding to the registered offload library, shared by the CryptoAPI stand-in and
// the OpenSSL provider: HKLM "Software\Microsoft\Cryptography\Offload" value
// "ExpoOffload" names a library by bare file name ("libhxmodex.so"); it is loaded from
// the suite's library folder only and its OffloadModExpo is offered each RSA modular
// exponentiation. A FALSE answer, or no library, leaves the computation to the caller.
//
// Usable from programs and from shared objects alike: nothing here runs before the
// first call, and the process's binding is never unloaded.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hx/offload/hxmodex.h"

namespace hx::platform {
class SuiteLibrary;
}

namespace hx::offload_binding {

// Where the registration lives, and the name the suite's own offload library has there.
inline constexpr std::string_view kOffloadRegistryKey = "Software\\Microsoft\\Cryptography\\Offload";
inline constexpr std::string_view kExpoOffloadValueName = "ExpoOffload";
inline constexpr std::string_view kHxmodexLibraryName = "libhxmodex.so";

// An RSA key's numbers as the offload library takes them: little-endian byte strings,
// least significant byte first. The library reads the modulus, the private exponent
// and the primes as 16-bit limbs: each is zero-padded to an even number of bytes, the
// private exponent to the modulus's length. The base and the result of an
// exponentiation keep the block length (the modulus's significant bytes). A public key
// leaves the private numbers empty.
//
// A private key that came with its CRT numbers also has them in `crt`, all five of
// the longer prime's length, for the library's OffloadModExpoCrt; empty otherwise.
struct OffloadRsaCrtNumbers {
  std::span<const std::uint8_t> p, q, dP, dQ, qInv;
};
struct OffloadRsaKey {
  std::span<const std::uint8_t> modulus;
  std::span<const std::uint8_t> publicExponent;
  std::span<const std::uint8_t> privateExponent;
  std::span<const std::uint8_t> prime1;
  std::span<const std::uint8_t> prime2;
  OffloadRsaCrtNumbers crt;
};

// The library's exports of a CRT exponentiation that does not wait (hxmodex.h): all
// four, or none in an older library.
struct AsyncCrtExports {
  HxOffloadModExpoCrtSubmitFn* submit = nullptr;
  HxOffloadAsyncWaitFdFn* waitFd = nullptr;
  HxOffloadAsyncFinishFn* finish = nullptr;
  HxOffloadAsyncReleaseFn* release = nullptr;
};
class PendingPrivateModExp;  // pending_private_modexp.hpp

class ExpoOffload {
 public:
  // The process's binding: the registration is read and the library loaded at the
  // first call (from any thread, exactly once); both stay until the process ends.
  static const ExpoOffload& ForProcess() noexcept;

  // A binding read from the registration now.
  static ExpoOffload FromRegistration() noexcept;

  // A binding to the library `registeredName` names, as the registration would hold
  // it. An empty name binds nothing; a name with a folder part, one that does not
  // load, or a library without OffloadModExpo is refused (refusal() says why, and
  // the debug output channel is told once).
  explicit ExpoOffload(std::string_view registeredName) noexcept;

  ExpoOffload(ExpoOffload&&) noexcept;
  ExpoOffload& operator=(ExpoOffload&&) noexcept;
  ~ExpoOffload();

  bool bound() const noexcept { return modExpo_ != nullptr; }
  const std::string& registeredName() const noexcept { return registeredName_; }
  const std::string& refusal() const noexcept { return refusal_; }

  // result <- base^e mod n. base (below n) and result have the same length, at most
  // the modulus's (the block length).
  // True when the library answered TRUE: result holds the value. False: nothing was
  // computed and result is as it was. (A public result cannot be checked without the
  // private key; it is taken as the library gives it.)
  bool PublicModExp(const OffloadRsaKey& key, std::span<const std::uint8_t> base,
                    std::span<std::uint8_t> result) const noexcept;

  // result <- base^d mod n: by the key's own CRT numbers in one key request when the
  // key has them and the library exports OffloadModExpoCrt; otherwise by
  // OffloadModExpo with the primes passed in the provider's private-key record (the
  // library derives the rest). An answer is taken only when raising it to e gives
  // base back; a wrong answer counts as FALSE, so that a faulty board never hands out
  // a wrong result, and is counted in RejectedOffloadAnswers(), as are the wrong
  // answers the library itself found.
  bool PrivateModExp(const OffloadRsaKey& key, std::span<const std::uint8_t> base,
                     std::span<std::uint8_t> result) const noexcept;

  // The library's optional exports besides the exponentiations, bound with them when
  // the library has them. Each answers nothing (std::nullopt) when the library lacks
  // the export or nothing is bound.
  //
  // The path of the bound library, for messages (empty when nothing is bound).
  const std::string& libraryPath() const noexcept;
  // EnableHWAccel(on) or EnableHWAccelPublicKey(on): the value the library stored.
  std::optional<int> EnableHWAccel(bool on) const noexcept;
  std::optional<int> EnableHWAccelPublicKey(bool on) const noexcept;
  // OffloadConfigure(settings): whether the library took them.
  std::optional<bool> Configure(const HxOffloadSettings& settings) const noexcept;
  // OffloadBoardState: the board's state, and with `device` its device path there.
  std::optional<std::uint32_t> BoardState(std::span<char> device = {}) const noexcept;

  // Diffie-Hellman through the library's OffloadDhGenerate and OffloadDhAgree
  // (expo_offload_dh.cpp), when it has both; an older library has neither, and the
  // caller computes. Every number is little-endian and as long as the modulus p.
  //
  // publicValue <- g^x mod p, x being the caller's privateValue (the board's answer
  // is taken only when the private value it reports having used is that one).
  // sharedKey <- peerPublic^x mod p; a peer value outside 1 < y < p - 1 is not sent.
  // An answer is taken only when it lies in 1 < v < p - 1 (a wrong one counts in
  // RejectedOffloadAnswers()); false: nothing was computed and the output is as it was.
  bool hasDiffieHellman() const noexcept { return dhGenerate_ != nullptr && dhAgree_ != nullptr; }
  bool DhPublicValue(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> generator,
                     std::span<const std::uint8_t> privateValue, std::span<std::uint8_t> publicValue) const noexcept;
  bool DhSharedKey(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> privateValue,
                   std::span<const std::uint8_t> peerPublic, std::span<std::uint8_t> sharedKey) const noexcept;
  // Whether the library can compute PrivateModExp of a key with its CRT numbers
  // without waiting (StartPrivateModExp).
  bool asynchronous() const noexcept { return asyncCrt_.submit != nullptr; }
  // Starts base^d mod n by the key's own CRT numbers and returns at once; `key` stays
  // as it is until the pending call ends. Null when the library declined (nothing is
  // computed: the caller computes the value itself); see pending_private_modexp.hpp.
  std::unique_ptr<PendingPrivateModExp> StartPrivateModExp(const OffloadRsaKey& key,
                                                           std::span<const std::uint8_t> base) const noexcept;

 private:
  bool Offer(std::span<const std::uint8_t> base, std::span<const std::uint8_t> exponent,
             std::span<const std::uint8_t> modulus, std::span<std::uint8_t> result, const void* reserved) const;
  bool OfferCrt(const OffloadRsaKey& key, std::span<const std::uint8_t> base, std::span<std::uint8_t> result) const;

  std::string registeredName_;
  std::string refusal_;
  std::shared_ptr<const platform::SuiteLibrary> library_;
  HxOffloadModExpoFn* modExpo_ = nullptr;
  HxOffloadModExpoCrtFn* modExpoCrt_ = nullptr;  // null in a library without the export
  // The optional exports; each null in a library without it.
  struct OptionalExports {
    HxEnableHWAccelFn* enableHWAccel = nullptr;
    HxEnableHWAccelFn* enableHWAccelPublicKey = nullptr;
    HxOffloadConfigureFn* configure = nullptr;
    HxOffloadBoardStateFn* boardState = nullptr;
  };
  OptionalExports exports_;
  HxOffloadDhGenerateFn* dhGenerate_ = nullptr;  // null in a library without Diffie-Hellman
  HxOffloadDhAgreeFn* dhAgree_ = nullptr;
  AsyncCrtExports asyncCrt_;  // empty in a library without them
};

// The offload answers that this thread's calls did not use because they were wrong
// (PrivateModExp's check, or the library's own), since the thread started; wraps at
// 2^32. The result was computed in software instead: callers that test the board
// compare the count before and after their calls.
std::uint32_t RejectedOffloadAnswers() noexcept;

}  // namespace hx::offload_binding
