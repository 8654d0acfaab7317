// The key test of the hardware throughput page: each worker encrypts and decrypts a
// block of the board test page's test key through CryptoAPI, with the offload
// library switched in for private-key operations only.
#include <algorithm>
#include <cstring>
#include <new>

#include "hx/diag/capi_throughput_test.hpp"
#include "hx/diag/diag_page.hpp"
#include "throughput_run.hpp"

namespace hx::diag {

namespace {

std::uint32_t RunKeyWorker(KeyWorkArea& area, ThroughputCounters& counters, const std::atomic<bool>& stop) {
  while (!stop.load(std::memory_order_relaxed)) {
    counters.operations.fetch_add(1, std::memory_order_relaxed);  // before the attempt
    if (CapiCycle(area.key, area.data, area.length, area.reference) != 0) {
      counters.errors.fetch_add(1, std::memory_order_relaxed);
      std::memcpy(area.data, area.reference, sizeof area.data);
    }
  }
  return 0;
}

}  // namespace

void CThroughputPage::StartKeyTest() {
  if (diag_ == nullptr) return;  // not shown yet
  // 1, 2.
  if (!UpdateData(true)) return;
  const std::uint32_t bits = ChoiceNumber(m_key.choice);
  if (bits == 0) {
    Report("No key length selected");
    return;
  }
  // 3.
  CapiTestKey& testKey = diag_->m_capiTestKey;
  testKey.Ensure(bits, *diag_);
  // 4.
  if (m_key.time.TotalSeconds() == 0) return;
  // 5. (The reference data is the constant 0 to 255.)
  view_->SetControlText(ThroughputControl::KeyButton, "Initializing Test...");
  SetFieldsEnabled(ThroughputTest::Key, false);
  // 6. No thread at all is an allocation failure too.
  TestRun& run = *keyRun_;
  const std::size_t threads = m_key.threads;
  run.workAreas = PageMemory::Allocate(threads * sizeof(KeyWorkArea));
  try {
    run.counters = std::vector<ThroughputCounters>(threads);
  } catch (const std::bad_alloc&) {
    run.workAreas.reset();
  }
  if (!run.workAreas) {
    AllocationFailed(ThroughputTest::Key);
    return;
  }
  // 7.
  run.saved = {diag_->m_capiOffload, diag_->m_publicKeyOffload};
  OffloadRegistration(sheet_).SwitchForKeyTest();
  // 8. The block never exceeds the data buffer, whatever the list offered.
  run.key = testKey.key();
  const auto& reference = CapiTestKey::ReferenceData();
  const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(bits / 8, reference.size()));
  std::vector<WorkerThreads::Body> bodies;
  auto* areas = reinterpret_cast<KeyWorkArea*>(run.workAreas->data());
  for (std::size_t i = 0; i < threads; ++i) {
    // Constructed in place in the run's buffer, which owns the storage.
    KeyWorkArea* area = new (&areas[i]) KeyWorkArea{};  // NOLINT(cppcoreguidelines-owning-memory)
    std::copy_n(reference.begin(), length, area->data);
    area->reference = reference.data();
    area->length = length;
    area->key = run.key ? run.key->get() : 0;
    bodies.push_back([area, &run, i] { return RunKeyWorker(*area, run.counters[i], run.stop); });
  }
  // 9.
  run.stop.store(false);
  Launch(ThroughputTest::Key, std::move(bodies));
}

}  // namespace hx::diag
