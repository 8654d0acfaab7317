#pragma once
// How long the board usually takes to answer each kind of call, and from that how
// long a call of that kind waits for its answer (its patience) before the caller
// gives up on the board and computes in software.
//
// A kind is the control code, the operation and the lengths of the modulus and the
// exponent: a 2048-bit exponentiation with a private exponent takes a hundred times
// as long as one with a public exponent, and neither tells about the other. The
// patience of a kind is kPatienceFactor times the longest of its last kSamples
// answers, at least kFloor and at most the call deadline; a kind answered fewer than
// kLeastSamples times waits kUnseenPatience (or the deadline, when that is sooner).
// Only answers that came in time are counted: a call that gave up tells nothing of
// the board's usual pace. kFloor sits above a busy host's scheduling noise, which
// delays an answer of tens of microseconds by several milliseconds now and then.
// Thread-safe.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace hx::offload {

struct CallKind {
  std::uint32_t code = 0;          // IOCTL_HX_MATH_REQUEST or IOCTL_HX_KEY_REQUEST
  std::uint32_t operation = 0;     // the math operation or the key opcode
  std::uint32_t bits = 0;          // the modulus's length (the output's, for key requests)
  std::uint32_t exponentBits = 0;  // a plain exponentiation's exponent; 0 for the others
  bool operator==(const CallKind&) const = default;
};

class AnswerTimes {
 public:
  using Duration = std::chrono::microseconds;

  static constexpr Duration kFloor{std::chrono::milliseconds(50)};
  static constexpr Duration kUnseenPatience{std::chrono::milliseconds(100)};
  static constexpr int kPatienceFactor = 4;
  static constexpr std::size_t kSamples = 32;
  static constexpr std::size_t kLeastSamples = 4;
  // Kinds followed at once; the one used least recently makes room for a new one.
  static constexpr std::size_t kKinds = 16;

  // How long a call of `kind` waits for its answer; never more than `deadline`.
  Duration Patience(const CallKind& kind, Duration deadline) const;
  // A call of `kind` was answered `took` after it was sent.
  void Answered(const CallKind& kind, Duration took);
  // Held across fork(), so that the child inherits the state whole.
  void LockForFork() { mutex_.lock(); }
  void UnlockAfterFork() { mutex_.unlock(); }

 private:
  struct Kind {
    CallKind kind;
    std::uint64_t lastUsed = 0;  // 0: the entry is free
    std::array<std::uint32_t, kSamples> micros{};
    std::size_t count = 0;  // answers recorded, at most kSamples
    std::size_t next = 0;   // where the next one goes
  };
  mutable std::mutex mutex_;
  std::array<Kind, kKinds> kinds_{};
  std::uint64_t uses_ = 0;
};

}  // namespace hx::offload
