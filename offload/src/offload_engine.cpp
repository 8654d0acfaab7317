// OffloadModExpo: refusals, form selection and the key request.
#include "offload_engine.hpp"

#include <array>
#include <cstring>

namespace hx::offload {

namespace {

devaccess::HxNumber Number(std::uint32_t bytes, const std::uint8_t* data) {
  // The board only reads input operands; the record's pointers are not const.
  return {bytes * 8u, const_cast<std::uint8_t*>(data)};
}

}  // namespace

OffloadEngine::OffloadEngine(std::unique_ptr<BoardSource> board, bool xpOrLater, DebugSink debug)
    : board_(std::move(board)), crt_(xpOrLater, std::move(debug)) {}

void OffloadEngine::LockForFork() {
  crt_.lock.lock();
  board_->LockForFork();
}

void OffloadEngine::UnlockAfterFork() {
  board_->UnlockAfterFork();
  crt_.lock.unlock();
}

int OffloadEngine::EnableHWAccel(int on) noexcept {
  const std::uint32_t value = on != 0 ? 1 : 0;
  hwAccelEnabled_.store(value, std::memory_order_relaxed);
  return static_cast<int>(value);
}

int OffloadEngine::EnableHWAccelPublicKey(int on) noexcept {
  const std::uint32_t value = on != 0 ? 1 : 0;
  hwAccelPublicKeyEnabled_.store(value, std::memory_order_relaxed);
  return static_cast<int>(value);
}

int OffloadEngine::OffloadModExpo(const std::uint8_t* base, const std::uint8_t* exponent, std::uint32_t exponentBytes,
                                  const std::uint8_t* modulus, std::uint32_t modulusBytes, std::uint8_t* result,
                                  const void* reserved) noexcept {
  try {
    return ModExpo(base, exponent, exponentBytes, modulus, modulusBytes, result, reserved);
  } catch (...) {
    try {
      crt_.debug(kModExpoExceptionText);
    } catch (...) {
    }
    return 0;
  }
}

int OffloadEngine::ModExpo(const std::uint8_t* base, const std::uint8_t* exponent, std::uint32_t exponentBytes,
                           const std::uint8_t* modulus, std::uint32_t modulusBytes, std::uint8_t* result,
                           const void* reserved) {
  if (modulusBytes > kMaxModulusBytes) return 0;
  if (hwAccelEnabled_.load(std::memory_order_relaxed) == 0) return 0;
  // Nothing to compute, or an exponent longer than the board takes.
  if (modulusBytes == 0 || base == nullptr || modulus == nullptr || result == nullptr) return 0;
  if ((exponentBytes != 0 && exponent == nullptr) || exponentBytes > devaccess::kMaxOperandBits / 8) return 0;

  std::shared_ptr<BoardDevice> device;
  {
    const std::lock_guard guard(crt_.lock);
    device = board_->Acquire();
  }
  if (!device) return 0;

  // Zeroed whole, every member of the operands' union and the padding included.
  devaccess::HxKeyRequest request;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::memset(&request, 0, sizeof request);
  CrtOperands operands{};  // the request's own copy of its CRT operands

  const bool publicExponent = exponentBytes <= kMaxPublicExponentBytes;
  bool plain = publicExponent || (crt_.xpOrLater && reserved == nullptr) || base[0] == 2;
  if (plain) {
    if (publicExponent && hwAccelPublicKeyEnabled_.load(std::memory_order_relaxed) == 0) return 0;
  } else {
    const int answer =
        GetCrtParams(crt_, *device, request, operands, {exponent, exponentBytes}, {modulus, modulusBytes},
                     kPublicExponent65537, static_cast<const HxOffloadPrivateKey*>(reserved));
    if (answer == kCrtFail) return 0;
    plain = answer == kCrtUsePlain;
  }

  // The board writes into a buffer of ours: a failed request leaves the caller's
  // result as it was, and a short answer is padded with zeros.
  std::array<std::uint8_t, kMaxModulusBytes> output{};
  if (plain) {
    request.opcode = devaccess::HX_OP_RSA_MOD_EXP;
    request.rsa.modulus = Number(modulusBytes, modulus);
    request.rsa.exponent = Number(exponentBytes, exponent);
  } else {
    request.opcode = devaccess::HX_OP_RSA_MOD_EXP_CRT;
  }
  request.rsa.output = Number(modulusBytes, output.data());
  request.rsa.input = Number(modulusBytes, base);

  HxResult reply{};
  if (!device->SubmitKey(request, reply) || reply.result != devaccess::kResultOk) return 0;
  std::memcpy(result, output.data(), modulusBytes);
  return 1;
}

void OffloadEngine::Reconfigure() noexcept {
  try {
    const std::lock_guard guard(crt_.lock);
    board_->Reconfigure();
  } catch (...) {
    try {
      crt_.debug("Hxmodexp:  exception occurred in OffloadConfigure");
    } catch (...) {
    }
  }
}

}  // namespace hx::offload
