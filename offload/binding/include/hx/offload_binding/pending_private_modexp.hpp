#pragma once
// A private-key exponentiation by the key's own CRT numbers that the offload library
// computes without the caller waiting (ExpoOffload::StartPrivateModExp): the caller
// waits on the descriptor (an OpenSSL asynchronous job pauses on it) and finishes
// it. The answer is checked as PrivateModExp checks it before it is taken.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "hx/offload_binding/expo_offload.hpp"

namespace hx::offload_binding {

class PendingPrivateModExp {
 public:
  ~PendingPrivateModExp();  // gives up on a call still out
  PendingPrivateModExp(const PendingPrivateModExp&) = delete;
  PendingPrivateModExp& operator=(const PendingPrivateModExp&) = delete;

  // Readable once Finish has something to say; -1 when it says so at once. The
  // library owns it: never close it.
  int descriptor() const noexcept;
  enum class State {
    kPending,   // wait for the descriptor
    kAnswered,  // result holds base^d mod n, raised to e and found to give base
    kDeclined,  // nothing computed: the caller computes the value itself
  };
  // Never blocks. result is as long as the base; left as it was but for kAnswered.
  State Finish(std::span<std::uint8_t> result) noexcept;

 private:
  friend class ExpoOffload;
  PendingPrivateModExp(std::shared_ptr<const platform::SuiteLibrary> library, const AsyncCrtExports& exports,
                       const OffloadRsaKey& key, std::span<const std::uint8_t> base, HxOffloadAsyncCall* call);

  const std::shared_ptr<const platform::SuiteLibrary> library_;  // loaded while the call is out
  const AsyncCrtExports exports_;
  const OffloadRsaKey& key_;
  const std::vector<std::uint8_t> base_;  // as long as the block
  HxOffloadAsyncCall* call_;              // null once released
  State state_ = State::kPending;
};

}  // namespace hx::offload_binding
