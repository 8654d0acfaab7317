/*
 * Keeps a key request's operands and answer in one buffer and its outcome as a lasting state.
 * Finish polls the request until it ends, then drops it; later calls repeat the settled result.
 */
#include "async_crt_call.hpp"

#include <cstring>

namespace hx::offload {

AsyncCrtCall::AsyncCrtCall(const std::uint8_t* base, std::uint32_t modulusBytes, const std::uint8_t* const numbers[5],
                           std::uint32_t primeBytes)
    : modulusBytes_(modulusBytes),
      primeBytes_(primeBytes),
      operands_(2 * std::size_t{modulusBytes} + 5 * std::size_t{primeBytes}, 0) {
  std::memcpy(operands_.data(), base, modulusBytes);
  // With a 256-byte modulus and 128-byte primes, p starts at 256, qInv at 768 and the answer's
  // room at 896.
  for (int i = 0; i < 5; ++i) std::memcpy(operands_.data() + modulusBytes + i * primeBytes, numbers[i], primeBytes);
}

AsyncCrtCall::~AsyncCrtCall() {
  // The request goes first: a request given up on is not read from or written to
  // again once its slot is left.
  pending_.reset();
  // Volatile keeps the compiler from dropping these writes as dead stores before the buffer is
  // freed.
  volatile std::uint8_t* bytes = operands_.data();
  for (std::size_t i = 0; i < operands_.size(); ++i) bytes[i] = 0;
}

int AsyncCrtCall::descriptor() const { return pending_ ? pending_->descriptor() : -1; }

AsyncCrtCall::State AsyncCrtCall::Ended(bool failed) {
  // An answered request can still carry an error result, which also counts as given up.
  state_ = !failed && reply_.result == devaccess::kResultOk ? State::kAnswered : State::kGivenUp;
  return state_;
}

AsyncCrtCall::State AsyncCrtCall::Finish(std::uint8_t* result) {
  if (pending_) {
    const PendingKey::State state = pending_->Finish();
    if (state == PendingKey::State::kPending) return State::kPending;
    pending_.reset();
    Ended(state != PendingKey::State::kAnswered);
  }
  if (state_ == State::kAnswered && result != nullptr) std::memcpy(result, answer(), modulusBytes_);
  return state_;
}

}  // namespace hx::offload
