#pragma once
// The packet test's length rules and its dump line. The run itself is
// CDiagPage::run_crypto_test: the input file cut into packets, one crypto request to
// the board, the output file written and compared with the expected-results file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace hx::diag {

// Digest bytes each packet carries: 16 with MD5, 20 with SHA-1 (any other
// authentication bit), 0 without authentication.
std::uint32_t DigestLength(std::uint32_t modeFlags);

// The run's output length: input + packets x digest when encoding, input - packets x
// digest otherwise (decode, or no direction with a digest). Nothing when the input is
// shorter than the digests it should carry, or the length does not fit 32 bits.
std::optional<std::uint32_t> CryptoOutputLength(std::uint32_t modeFlags, std::uint32_t inputLength,
                                                std::uint32_t packets);

// The comparison length L: the larger of the output and expected lengths, rounded up
// to a multiple of 8.
std::size_t ComparisonLength(std::uint32_t outputLength, std::size_t expectedLength);

// The results page's line for 8 compared positions: output bytes, their characters,
// expected bytes, their characters, and "*" when any pair differs (blank otherwise).
std::string DumpLine(std::span<const std::uint8_t, 8> output, std::span<const std::uint8_t, 8> expected);

}  // namespace hx::diag
