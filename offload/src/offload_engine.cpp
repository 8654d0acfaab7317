// OffloadModExpo and OffloadModExpoCrt: refusals, form selection and the key request.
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
  return Guarded(0, kModExpoExceptionText,
                 [&] { return ModExpo(base, exponent, exponentBytes, modulus, modulusBytes, result, reserved); });
}

int OffloadEngine::ModExpo(const std::uint8_t* base, const std::uint8_t* exponent, std::uint32_t exponentBytes,
                           const std::uint8_t* modulus, std::uint32_t modulusBytes, std::uint8_t* result,
                           const void* reserved) {
  if (modulusBytes > kMaxModulusBytes) return 0;
  if (hwAccelEnabled_.load(std::memory_order_relaxed) == 0) return 0;
  // Nothing to compute, or an exponent longer than the board takes.
  if (modulusBytes == 0 || base == nullptr || modulus == nullptr || result == nullptr) return 0;
  if ((exponentBytes != 0 && exponent == nullptr) || exponentBytes > devaccess::kMaxOperandBits / 8) return 0;

  const std::shared_ptr<BoardDevice> device = Device();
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

  if (plain) {
    request.opcode = devaccess::HX_OP_RSA_MOD_EXP;
    request.rsa.modulus = Number(modulusBytes, modulus);
    request.rsa.exponent = Number(exponentBytes, exponent);
  } else {
    request.opcode = devaccess::HX_OP_RSA_MOD_EXP_CRT;
  }
  return Submit(*device, request, base, modulusBytes, result);
}

std::shared_ptr<BoardDevice> OffloadEngine::Device() {
  const std::lock_guard guard(crt_.lock);
  return board_->Acquire();
}

int OffloadEngine::Submit(BoardDevice& device, devaccess::HxKeyRequest& request, const std::uint8_t* base,
                          std::uint32_t modulusBytes, std::uint8_t* result) {
  // The board writes into a buffer of ours: a failed request leaves the caller's
  // result as it was, and a short answer is padded with zeros.
  std::array<std::uint8_t, kMaxKeyCrtModulusBytes> output{};
  request.rsa.output = Number(modulusBytes, output.data());
  request.rsa.input = Number(modulusBytes, base);
  HxResult reply{};
  if (!device.SubmitKey(request, reply) || reply.result != devaccess::kResultOk) return 0;
  std::memcpy(result, output.data(), modulusBytes);
  return 1;
}

void OffloadEngine::Debug(std::string_view text) noexcept {
  try {
    crt_.debug(text);
  } catch (...) {
  }
}

void OffloadEngine::Reconfigure() noexcept {
  Guarded(0, "Hxmodexp:  exception occurred in OffloadConfigure", [&] {
    const std::lock_guard guard(crt_.lock);
    board_->Reconfigure();
    return 0;
  });
}

int OffloadEngine::OffloadModExpoCrt(const std::uint8_t* base, std::uint32_t modulusBytes, const KeyCrtNumbers& numbers,
                                     std::uint8_t* result) noexcept {
  return Guarded(0, kModExpoCrtExceptionText, [&] { return ModExpoCrt(base, modulusBytes, numbers, result); });
}

bool OffloadEngine::CrtCallFits(const std::uint8_t* base, std::uint32_t modulusBytes,
                                const KeyCrtNumbers& numbers) const {
  if (hwAccelEnabled_.load(std::memory_order_relaxed) == 0) return false;
  if (modulusBytes == 0 || modulusBytes > kMaxKeyCrtModulusBytes || base == nullptr) return false;
  // Two primes of a modulus have at most its length between them.
  if (numbers.bytes == 0 || numbers.bytes > modulusBytes) return false;
  for (const std::uint8_t* number : {numbers.p, numbers.q, numbers.dP, numbers.dQ, numbers.qInv}) {
    if (number == nullptr) return false;
  }
  return true;
}

void OffloadEngine::CrtKeyRequest(devaccess::HxKeyRequest& request, const KeyCrtNumbers& numbers) {
  // The board's CRT form takes pinv = p^-1 mod q, with dp and dq of its p and q: the
  // key's qInv = q^-1 mod p is that with the primes' roles swapped.
  std::memset(&request, 0, sizeof request);
  request.opcode = devaccess::HX_OP_RSA_MOD_EXP_CRT;
  request.rsa.p = Number(numbers.bytes, numbers.q);
  request.rsa.q = Number(numbers.bytes, numbers.p);
  request.rsa.dp = Number(numbers.bytes, numbers.dQ);
  request.rsa.dq = Number(numbers.bytes, numbers.dP);
  request.rsa.pinv = Number(numbers.bytes, numbers.qInv);
}

int OffloadEngine::ModExpoCrt(const std::uint8_t* base, std::uint32_t modulusBytes, const KeyCrtNumbers& numbers,
                              std::uint8_t* result) {
  if (result == nullptr || !CrtCallFits(base, modulusBytes, numbers)) return 0;
  const std::shared_ptr<BoardDevice> device = Device();
  if (!device) return 0;
  devaccess::HxKeyRequest request;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  CrtKeyRequest(request, numbers);
  return Submit(*device, request, base, modulusBytes, result);
}

std::unique_ptr<AsyncCrtCall> OffloadEngine::StartModExpoCrt(const std::uint8_t* base, std::uint32_t modulusBytes,
                                                             const KeyCrtNumbers& numbers) noexcept {
  return Guarded(std::unique_ptr<AsyncCrtCall>(), kModExpoCrtExceptionText,
                 [&] { return StartCrt(base, modulusBytes, numbers); });
}

std::unique_ptr<AsyncCrtCall> OffloadEngine::StartCrt(const std::uint8_t* base, std::uint32_t modulusBytes,
                                                      const KeyCrtNumbers& numbers) {
  if (!CrtCallFits(base, modulusBytes, numbers)) return nullptr;
  const std::shared_ptr<BoardDevice> device = Device();
  if (!device) return nullptr;
  const std::uint8_t* const given[5] = {numbers.p, numbers.q, numbers.dP, numbers.dQ, numbers.qInv};
  std::unique_ptr<AsyncCrtCall> call(new AsyncCrtCall(base, modulusBytes, given, numbers.bytes));
  const KeyCrtNumbers own{call->number(0), call->number(1), call->number(2),
                          call->number(3), call->number(4), numbers.bytes};
  CrtKeyRequest(call->request_, own);
  call->request_.rsa.input = Number(modulusBytes, call->base());
  call->request_.rsa.output = Number(modulusBytes, call->answer());
  bool failed = false;
  call->pending_ = device->StartKey(call->request_, call->reply_, &failed);
  if (!call->pending_ && call->Ended(failed) != AsyncCrtCall::State::kAnswered) return nullptr;
  return call;
}

}  // namespace hx::offload
