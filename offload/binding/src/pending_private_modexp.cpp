// The binding's side of the offload library's CRT exponentiation that does not wait.
#include "hx/offload_binding/pending_private_modexp.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <new>

#include "answer_check.hpp"

namespace hx::offload_binding {

// Null means that no request is pending, whatever the reason. The returned object refers to the
// key's bytes through spans, so the numbers behind `key` must outlive it.
std::unique_ptr<PendingPrivateModExp> ExpoOffload::StartPrivateModExp(
    const OffloadRsaKey& key, std::span<const std::uint8_t> base) const noexcept {
  try {
    const OffloadRsaCrtNumbers& crt = key.crt;
    const std::size_t primeBytes = detail::CrtPrimeBytes(key);
    const std::size_t bytes = key.modulus.size();
    if (!asynchronous() || primeBytes == 0 || bytes == 0 || base.size() > bytes) return nullptr;
    // The library takes the base as long as the (even-length) modulus.
    std::vector<std::uint8_t> padded(bytes, 0);
    // The numbers are little-endian, so the zeros after a shorter base are its high bytes and do
    // not change its value.
    std::copy(base.begin(), base.end(), padded.begin());
    HxOffloadAsyncCall* call = nullptr;
    if (asyncCrt_.submit(HX_OFFLOAD_ASYNC_VERSION, padded.data(), static_cast<std::uint32_t>(bytes), crt.p.data(),
                         crt.q.data(), crt.dP.data(), crt.dQ.data(), crt.qInv.data(),
                         static_cast<std::uint32_t>(primeBytes), &call) != 1 ||
        call == nullptr)
      return nullptr;
    std::unique_ptr<PendingPrivateModExp> pending(new (std::nothrow)
                                                      PendingPrivateModExp(library_, asyncCrt_, key, base, call));
    // When the allocation gives null, no object owns the call, so it is released here; otherwise
    // the destructor or Finish does it.
    if (!pending) asyncCrt_.release(call);
    return pending;
  } catch (...) {
    return nullptr;
  }
}

// Takes over `call`, and shares the library so that it stays around for as long as the exports are
// used.
PendingPrivateModExp::PendingPrivateModExp(std::shared_ptr<const platform::SuiteLibrary> library,
                                           const AsyncCrtExports& exports, const OffloadRsaKey& key,
                                           std::span<const std::uint8_t> base, HxOffloadAsyncCall* call)
    : library_(std::move(library)), exports_(exports), key_(key), base_(base.begin(), base.end()), call_(call) {}

PendingPrivateModExp::~PendingPrivateModExp() {
  if (call_ != nullptr) exports_.release(call_);
}

// Gives -1 once the call has ended, since the descriptor belongs to the call.
int PendingPrivateModExp::descriptor() const noexcept { return call_ != nullptr ? exports_.waitFd(call_) : -1; }

// Can be repeated while it gives kPending. The first other outcome releases the call and is
// remembered, and later calls return it without touching `result`.
PendingPrivateModExp::State PendingPrivateModExp::Finish(std::span<std::uint8_t> result) noexcept {
  if (call_ == nullptr) return state_;
  try {
    std::vector<std::uint8_t> answer(key_.modulus.size(), 0);
    const int finished = exports_.finish(call_, answer.data());
    if (finished == HX_OFFLOAD_ASYNC_PENDING) return State::kPending;
    exports_.release(call_);
    call_ = nullptr;
    // Declined is the default from here on; only an answer that passes the check below changes it.
    // A `result` of the wrong length therefore loses the answer.
    state_ = State::kDeclined;
    // An answer with bytes above the block is not one.
    const auto above = answer.begin() + static_cast<std::ptrdiff_t>(base_.size());
    // With a 125-byte base and a 126-byte modulus, byte 125 of the answer has to be zero.
    if (finished == 1 && result.size() == base_.size() &&
        std::all_of(above, answer.end(), [](std::uint8_t b) { return b == 0; })) {
      const std::span<const std::uint8_t> value(answer.data(), base_.size());
      if (detail::TakeCheckedAnswer(key_, base_, value, result)) state_ = State::kAnswered;
    }
    OPENSSL_cleanse(answer.data(), answer.size());
  } catch (...) {
    // call_ is already null if the exception came after the release above, so the call is not
    // released twice.
    if (call_ != nullptr) exports_.release(call_);
    call_ = nullptr;
    state_ = State::kDeclined;
  }
  return state_;
}

}  // namespace hx::offload_binding
