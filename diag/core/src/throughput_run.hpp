#pragma once
// One run of a throughput test, as the hardware throughput page keeps it: the
// workers, their counters, the stop flag, and what the run holds until it stops (the
// packet test's device session and buffers, the key test's key and saved offload
// settings).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "hx/devaccess/device.hpp"
#include "hx/devaccess/discovery.hpp"
#include "hx/devaccess/records.hpp"
#include "hx/diag/capi_test_key.hpp"
#include "hx/diag/offload_registration.hpp"
#include "hx/diag/page_memory.hpp"
#include "hx/diag/throughput_page.hpp"
#include "hx/diag/worker_threads.hpp"

namespace hx::diag {

// One worker's counters, written only by it; the page's thread sums them at each tick.
// A cache line each, so that the workers do not slow one another down.
struct alignas(64) ThroughputCounters {
  std::atomic<std::uint32_t> operations{0};
  std::atomic<std::uint32_t> errors{0};
};

// A key worker's work area, in the run's page-granular memory.
struct KeyWorkArea {
  std::uint8_t data[CapiTestKey::kReferenceBytes];
  const std::uint8_t* reference;
  std::uint32_t length;  // the key length in bytes
  capi::HCRYPTKEY key;
};

struct CThroughputPage::TestRun {
  bool running = false;
  std::atomic<bool> stop{false};
  std::uint32_t remaining = 0;  // seconds
  std::vector<ThroughputCounters> counters;
  WorkerThreads workers;

  // The packet test: its own session on the selected device, the requests, and the
  // data and digest areas, each back to back in page-granular memory.
  devaccess::DeviceHandle device;
  std::vector<devaccess::HxPacketRequest> requests;
  std::optional<PageMemory> dataAreas;
  std::optional<PageMemory> digestAreas;

  // The key test: the work areas, the key the workers use (kept even when the page's
  // key is re-created meanwhile) and the offload settings to restore.
  std::optional<PageMemory> workAreas;
  std::shared_ptr<const CapiKeyHandle> key;
  OffloadSettings saved;

  // Sums of the workers' counters (wrapping at 2^32, as the shown fields do).
  std::uint32_t Operations() const;
  std::uint32_t Errors() const;
  // Returns everything the run held (the workers must have ended).
  void Release();
};

// A combo box's text as a decimal number (the packet size or the key length); no
// selection, or text that is not a number, counts as 0.
std::uint32_t ChoiceNumber(std::string_view text);

// A session of the page's own with the device selected on the board test page (its
// currentHandle belongs to the continuous test while that runs). Invalid when the
// device does not open.
devaccess::DeviceHandle OpenSelectedDevice(const devaccess::DeviceTable& table);

}  // namespace hx::diag
