#pragma once
// A CRT exponentiation by the key's own numbers that does not wait for the board
// (OffloadModExpoCrtSubmit): the call's own copies of its operands, its key request
// and the request on its way. The caller waits on its descriptor and finishes it.
#include <cstdint>
#include <memory>
#include <vector>

#include "board_device.hpp"

namespace hx::offload {

class AsyncCrtCall {
 public:
  AsyncCrtCall(const AsyncCrtCall&) = delete;
  AsyncCrtCall& operator=(const AsyncCrtCall&) = delete;
  ~AsyncCrtCall();  // gives up on a request still out; wipes the operands

  // Readable once Finish has something to say (the answer, or the patience ran out);
  // -1 when the call is over and Finish says so at once.
  int descriptor() const;
  enum class State { kPending, kAnswered, kGivenUp };
  // Never blocks. kAnswered copies the answer (modulusBytes) into result; kGivenUp
  // leaves result as it was: nothing was computed.
  State Finish(std::uint8_t* result);

 private:
  friend class OffloadEngine;
  // Copies of the operands: base (modulusBytes), then p, q, dP, dQ, qInv (primeBytes
  // each), then the answer's room (modulusBytes).
  AsyncCrtCall(const std::uint8_t* base, std::uint32_t modulusBytes, const std::uint8_t* const numbers[5],
               std::uint32_t primeBytes);
  const std::uint8_t* base() const { return operands_.data(); }
  const std::uint8_t* number(int which) const { return operands_.data() + modulusBytes_ + which * primeBytes_; }
  std::uint8_t* answer() { return operands_.data() + modulusBytes_ + 5 * primeBytes_; }
  // After the request ended: the board's answer taken or not.
  State Ended(bool failed);

  const std::uint32_t modulusBytes_;
  const std::uint32_t primeBytes_;
  std::vector<std::uint8_t> operands_;
  HxKeyRequest request_{};
  HxResult reply_{};
  std::unique_ptr<PendingKey> pending_;  // null once the request ended
  State state_ = State::kGivenUp;
};

}  // namespace hx::offload
