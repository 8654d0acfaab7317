// The board test page's CryptoAPI commands: 1053, the CryptoAPI throughput test,
// and the offload commands 1055 and 1062.
#include "hx/diag/capi_throughput_test.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "hx/capi/wincrypt.hpp"
#include "hx/diag/diag_page.hpp"
#include "hx/diag/log_format.hpp"
#include "hx/diag/worker_threads.hpp"
#include "hx/offload_binding/expo_offload.hpp"

namespace hx::diag {

using namespace capi;
using offload_binding::RejectedOffloadAnswers;

namespace {

constexpr DWORD kBlockBytes = kCapiTestBits / 8;
constexpr DWORD kPkcs1Overhead = 11;  // PKCS #1 v1.5 padding takes 11 bytes of a block

// A worker's record: its count, its data buffer (128 of 256 bytes used), the
// reference data and the key.
struct CapiWorkRecord {
  std::uint32_t encryptions = 0;
  std::uint8_t data[CapiTestKey::kReferenceBytes] = {};
  const std::uint8_t* reference = nullptr;
  HCRYPTKEY key = 0;
};

// Stops at the first cycle that fails; its code becomes the thread's exit code, which Finish logs.
// The data needs no refill between cycles, since a good decryption leaves the reference bytes in
// place again.
std::uint32_t RunCapiWorker(CapiWorkRecord& record) {
  for (std::uint32_t i = 0; i < record.encryptions; ++i) {
    if (const std::uint32_t code = CapiCycle(record.key, record.data, kBlockBytes, record.reference); code != 0) {
      return code;
    }
  }
  return 0;
}

}  // namespace

// Encrypts and decrypts in place, then compares only the decrypted length with the reference. With
// a 128-byte block, 117 bytes go in, the ciphertext takes the whole block, and 117 bytes are
// compared.
std::uint32_t CapiCycle(HCRYPTKEY key, std::uint8_t* data, std::uint32_t blockBytes, const std::uint8_t* reference) {
  // The code of a failed call; never 0, so that a failure cannot read as success.
  auto failure = [] {
    const DWORD error = GetLastError();
    return error != 0 ? error : NTE_FAIL;
  };
  // Read before the calls so that a rejected board answer during the cycle shows as a changed
  // count, and fails the cycle even when the data matches.
  const std::uint32_t rejectedBefore = RejectedOffloadAnswers();
  // A block of 11 bytes or fewer gives length 0, as the unsigned subtraction would otherwise wrap.
  DWORD length = blockBytes > kPkcs1Overhead ? blockBytes - kPkcs1Overhead : 0;
  if (!CryptEncrypt(key, 0, TRUE, 0, data, &length, blockBytes)) return failure();
  if (!CryptDecrypt(key, 0, TRUE, 0, data, &length)) return failure();
  if (std::memcmp(data, reference, length) != 0) return kCapiDataMismatch;
  return RejectedOffloadAnswers() == rejectedBefore ? 0 : kCapiBoardAnswerRejected;
}

std::vector<std::uint32_t> CapiWorkSplit(std::uint32_t encryptions, std::uint32_t threads) {
  // Must come before the clamp, whose upper bound would be 0, below its lower bound of 1.
  if (encryptions == 0) return {};
  threads = std::clamp(threads, 1u, std::min(kCapiMaxThreads, encryptions));
  std::vector<std::uint32_t> split(threads, encryptions / threads);
  // The first workers take the remainder: 10 encryptions on 4 threads become 3, 3, 2, 2.
  for (std::uint32_t i = 0; i < encryptions % threads; ++i) ++split[i];
  return split;
}

std::uint64_t CapiRate(std::uint32_t encryptions, std::uint64_t elapsedMs) {
  // The 64-bit factor keeps the product from overflowing, and a time under 1 ms counts as 1 ms:
  // 500 encryptions in 2000 ms give 250 per second.
  return encryptions * 1000ull / std::max<std::uint64_t>(elapsedMs, 1);
}

bool RunCapiThroughputTest(CDiagPage& page) {
  // 1, 2.
  page.m_capiTestKey.Ensure(kCapiTestBits, page);
  // This reference keeps the key from being destroyed if the page drops its own while WaitAllDone
  // lets events run.
  const std::shared_ptr<const CapiKeyHandle> key = page.m_capiTestKey.key();
  // 3 to 6. (The reference data is the constant 0 to 255.)
  const std::uint32_t encryptions = page.m_capiEncryptions;
  const std::vector<std::uint32_t> split = CapiWorkSplit(encryptions, page.m_capiThreads);
  // Sized once, because the bodies hold references to its elements; declared before the workers,
  // so it outlives their threads.
  std::vector<CapiWorkRecord> records(split.size());
  std::vector<WorkerThreads::Body> bodies;
  for (std::size_t i = 0; i < split.size(); ++i) {
    CapiWorkRecord& record = records[i];
    record.encryptions = split[i];
    std::memcpy(record.data, CapiTestKey::ReferenceData().data(), kBlockBytes);
    record.reference = CapiTestKey::ReferenceData().data();
    record.key = key ? key->get() : 0;
    bodies.push_back([&record] { return RunCapiWorker(record); });
  }
  // 7, 8.
  using Clock = std::chrono::steady_clock;
  WorkerThreads workers;
  const auto start = Clock::now();
  workers.Start(std::move(bodies));
  workers.WaitAllDone();
  // Taken before Finish, so joining the threads and logging don't count.
  const auto elapsedMs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  const double seconds = static_cast<double>(elapsedMs) * 0.001;
  // 9, 10.
  if (!workers.Finish(page)) return false;
  page.AppendLog(Format(kCapiSummaryFormat, encryptions, seconds,
                        static_cast<unsigned long long>(CapiRate(encryptions, elapsedMs))));
  return true;
}

OffloadOutcome ApplyOffloadSetting(CDiagPage& page) {
  return OffloadRegistration(page.sheet()).ApplyOffloadSetting(page.m_capiOffload);
}

OffloadOutcome ApplyPublicKeyOffloadSetting(CDiagPage& page) {
  return OffloadRegistration(page.sheet()).ApplyPublicKeySetting(page.m_publicKeyOffload);
}

}  // namespace hx::diag
