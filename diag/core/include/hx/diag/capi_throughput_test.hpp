#pragma once
// The board test page's CryptoAPI commands: command 1053, the CryptoAPI throughput
// test (RSA-1024 encryptions and decryptions of the page's test key shared out over
// up to 100 threads, and the rate), and the offload commands 1055 and 1062.
//
// The page's template lays out no control for them; the command line sets the page's
// members (m_capiEncryptions, m_capiThreads, m_capiOffload, m_publicKeyOffload)
// and runs them.
#include <cstdint>
#include <vector>

#include "hx/capi/wincrypt.hpp"
#include "hx/diag/offload_registration.hpp"

namespace hx::diag {

class CDiagPage;

inline constexpr std::uint32_t kCapiTestBits = 1024;
inline constexpr std::uint32_t kCapiMaxThreads = 100;
// A worker's exit code when its decryption gave other bytes back.
inline constexpr std::uint32_t kCapiDataMismatch = 0x20000001;
// ... and when the board answered wrongly: CryptoAPI did not use the answer and
// computed in software, so the data still compare, but the board failed.
inline constexpr std::uint32_t kCapiBoardAnswerRejected = 0x20000002;
// The summary line (unsigned conversions, so that every count prints as it is).
inline constexpr const char* kCapiSummaryFormat = "%u encryptions in %f secs (%llu encrypt/sec)";

// One cycle of the CryptoAPI tests: the block length less 11 bytes of `data` encrypted
// in place into one block (`data` holds blockBytes), decrypted again, and compared
// with `reference` over the decrypted length. 0 when all went well; else the system
// error code of the call that failed (never 0), kCapiDataMismatch, or
// kCapiBoardAnswerRejected when an offloaded answer was found wrong on the way.
std::uint32_t CapiCycle(capi::HCRYPTKEY key, std::uint8_t* data, std::uint32_t blockBytes,
                        const std::uint8_t* reference);

// The encryptions of each thread: T is clipped to 100 and to N; each thread gets N / T
// and the first N mod T threads one more. N of 0 gives no thread; T of 0 with work to
// do gives one thread, so that no thread is started without work and nothing is
// divided by 0.
std::vector<std::uint32_t> CapiWorkSplit(std::uint32_t encryptions, std::uint32_t threads);

// The rate of the summary: encryptions per second, truncated. An elapsed time that
// the millisecond clock measures as 0 counts as one millisecond, its resolution.
std::uint64_t CapiRate(std::uint32_t encryptions, std::uint64_t elapsedMs);

// Command 1053: makes sure the page holds a 1024-bit test key, runs the encryptions
// and logs "Error code %x returned from thread" for each worker that failed, or else
// the summary. Blocks until every worker has ended. True when the summary was logged.
bool RunCapiThroughputTest(CDiagPage& page);

// Command 1055: registers the offload as the page's offload setting says.
OffloadOutcome ApplyOffloadSetting(CDiagPage& page);
// Command 1062: EnableHWAccelPublicKey with the page's public-key offload setting.
OffloadOutcome ApplyPublicKeyOffloadSetting(CDiagPage& page);

}  // namespace hx::diag
