// The Diffie-Hellman key requests: HX_OP_DH_GENERATE and HX_OP_DH_AGREE.
#include "dh_offload.hpp"

#include <string.h>

#include <array>
#include <cstring>
#include <limits>

#include "offload_limits.hpp"

namespace hx::offload {

namespace {

using Buffer = std::array<std::uint8_t, kMaxDhModulusBytes>;

// Wiped when it goes: it may hold a private value or a shared key.
struct SecretArea {
  Buffer bytes{};
  SecretArea() = default;
  // A copy would leave a second set of secret bytes, and the request's pointers would still name
  // the first.
  SecretArea(const SecretArea&) = delete;
  SecretArea& operator=(const SecretArea&) = delete;
  // A plain memset of an object about to die may be dropped by the optimizer; explicit_bzero is
  // not.
  ~SecretArea() { ::explicit_bzero(bytes.data(), bytes.size()); }
};

// The record counts lengths in bits, so 256 bytes become 2048.
devaccess::HxNumber Number(std::uint32_t bytes, const std::uint8_t* data) {
  // The board only reads input operands; the record's pointers are not const.
  return {bytes * 8u, const_cast<std::uint8_t*>(data)};
}

// The upper bound on modulusBytes keeps the later copies inside a SecretArea, so both operations
// check it before they build a request.
bool Usable(const OffloadEngine& engine, const std::uint8_t* modulus, std::uint32_t modulusBytes) {
  return engine.hwAccelEnabled() && modulus != nullptr && modulusBytes != 0 && modulusBytes <= kMaxDhModulusBytes;
}

// Sends `request` and says whether the board computed it.
bool Submit(OffloadEngine& engine, devaccess::HxKeyRequest& request) {
  // Holding the shared_ptr keeps the device alive until the request has ended, even if the engine
  // moves to another one meanwhile.
  const std::shared_ptr<BoardDevice> device = engine.Device();
  if (!device) return false;
  HxResult reply{};
  // Two separate failures: the call did not go through, or the board replied with a result other
  // than OK.
  return device->SubmitKey(request, reply) && reply.result == devaccess::kResultOk;
}

devaccess::HxKeyRequest ZeroedRequest(std::uint32_t opcode) {
  // Zeroed whole, every member of the operands' union and the padding included.
  devaccess::HxKeyRequest request;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::memset(&request, 0, sizeof request);
  request.opcode = opcode;
  return request;
}

int Generate(OffloadEngine& engine, const DhGenerateCall& call) {
  const std::uint32_t bytes = call.modulusBytes;
  if (!Usable(engine, call.modulus, bytes) || call.generator == nullptr || call.publicValue == nullptr) return 0;
  const bool drawn = call.userPrivate == nullptr;
  // A drawn x needs somewhere to go, or the caller would never learn it. Its length must be below
  // the modulus length: a 128-byte modulus allows 1 to 1023 bits. The 16-bit limit protects the
  // cast below, where 65536 would turn into 0.
  if (drawn && (call.privateValue == nullptr || call.randomBits == 0 || call.randomBits >= bytes * 8u ||
                call.randomBits > std::numeric_limits<std::uint16_t>::max())) {
    return 0;
  }
  devaccess::HxKeyRequest request = ZeroedRequest(devaccess::HX_OP_DH_GENERATE);
  // The board writes here and not into the caller's buffers, which therefore stay untouched when
  // the request fails.
  SecretArea publicValue, privateValue;
  request.dh.publicValue = Number(bytes, publicValue.bytes.data());
  request.dh.privateValue = Number(bytes, privateValue.bytes.data());
  request.dh.modulus = Number(bytes, call.modulus);
  request.dh.generator = Number(bytes, call.generator);
  if (drawn) {
    request.dh.randomBits = static_cast<std::uint16_t>(call.randomBits);
    request.dh.rngEnable = 1;
  } else {
    // randomBits and rngEnable stay zero from ZeroedRequest.
    request.dh.userPrivate = Number(bytes, call.userPrivate);
  }
  if (!Submit(engine, request)) return 0;
  std::memcpy(call.publicValue, publicValue.bytes.data(), bytes);
  // Null gets this far only with a userPrivate, since the check above refuses it for a drawn x.
  if (call.privateValue != nullptr) std::memcpy(call.privateValue, privateValue.bytes.data(), bytes);
  return 1;
}

int Agree(OffloadEngine& engine, const DhAgreeCall& call) {
  const std::uint32_t bytes = call.modulusBytes;
  if (!Usable(engine, call.modulus, bytes) || call.privateValue == nullptr || call.peerPublic == nullptr ||
      call.sharedKey == nullptr) {
    return 0;
  }
  devaccess::HxKeyRequest request = ZeroedRequest(devaccess::HX_OP_DH_AGREE);
  // Only the output needs an area of its own; the inputs are read straight from the caller's
  // memory while SubmitKey waits.
  SecretArea sharedKey;
  request.dh.publicValue = Number(bytes, call.peerPublic);
  request.dh.privateValue = Number(bytes, call.privateValue);
  request.dh.sharedKey = Number(bytes, sharedKey.bytes.data());
  request.dh.modulus = Number(bytes, call.modulus);
  if (!Submit(engine, request)) return 0;
  std::memcpy(call.sharedKey, sharedKey.bytes.data(), bytes);
  return 1;
}

}  // namespace

int OffloadDhGenerate(OffloadEngine& engine, const DhGenerateCall& call) noexcept {
  return engine.Guarded(0, kDhExceptionText, [&] { return Generate(engine, call); });
}

int OffloadDhAgree(OffloadEngine& engine, const DhAgreeCall& call) noexcept {
  return engine.Guarded(0, kDhExceptionText, [&] { return Agree(engine, call); });
}

}  // namespace hx::offload
