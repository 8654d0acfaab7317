#pragma once
// The check an offloaded private-key answer passes before it is used.
#include <cstddef>
#include <cstdint>
#include <span>

#include "hx/offload_binding/expo_offload.hpp"

namespace hx::offload_binding::detail {

// True when answer < n and answer^e mod n equals base (little-endian numbers).
bool AnswerRaisedToEGivesBase(const OffloadRsaKey& key, std::span<const std::uint8_t> base,
                              std::span<const std::uint8_t> answer);

// Copies `answer` into `result` (as long) when AnswerRaisedToEGivesBase; otherwise
// counts it rejected (RejectAnswer) and leaves `result` as it was.
bool TakeCheckedAnswer(const OffloadRsaKey& key, std::span<const std::uint8_t> base,
                       std::span<const std::uint8_t> answer, std::span<std::uint8_t> result);

// The length of the key's CRT numbers when it has all five and they are of one
// length, as the library's CRT exports take them; 0 otherwise.
std::size_t CrtPrimeBytes(const OffloadRsaKey& key);

// True when 1 < value < p - 1 (little-endian numbers): a Diffie-Hellman public value
// or shared key that may be used.
bool InsideDhRange(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> value);

// Counts an answer that did not check out in this thread's RejectedOffloadAnswers()
// and tells the debug output channel.
void RejectAnswer() noexcept;

}  // namespace hx::offload_binding::detail
