#pragma once
// The check an offloaded private-key answer passes before it is used.
#include <cstdint>
#include <span>

#include "hx/offload_binding/expo_offload.hpp"

namespace hx::offload_binding::detail {

// True when answer < n and answer^e mod n equals base (little-endian numbers).
bool AnswerRaisedToEGivesBase(const OffloadRsaKey& key, std::span<const std::uint8_t> base,
                              std::span<const std::uint8_t> answer);

// True when 1 < value < p - 1 (little-endian numbers): a Diffie-Hellman public value
// or shared key that may be used.
bool InsideDhRange(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> value);

// Counts an answer that did not check out in this thread's RejectedOffloadAnswers()
// and tells the debug output channel.
void RejectAnswer() noexcept;

}  // namespace hx::offload_binding::detail
