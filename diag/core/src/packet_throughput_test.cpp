// The packet test of the hardware throughput page: each worker sends its packet
// request with operation 21 and then 22 on the page's session with the selected
// device, counting the calls the driver accepts and the bad cycles.
#include <cstring>
#include <new>

#include "hx/devaccess/control_codes.hpp"
#include "hx/diag/diag_page.hpp"
#include "hx/diag/log_format.hpp"
#include "hx/diag/packet_test_constants.hpp"
#include "throughput_run.hpp"

namespace hx::diag {

using namespace devaccess;

namespace {

std::size_t RoundUp(std::size_t value, std::size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// One packet request; false when the call is bad (refused, or a result other than 0).
bool SendPacket(const DeviceHandle& device, HxPacketRequest& request, std::uint32_t operation,
                ThroughputCounters& counters) {
  request.operation = operation;
  HxResult reply{};
  if (!DeviceIoControl(device, IOCTL_HX_PACKET_REQUEST, &request, kHxPacketRequestSize, &reply, sizeof reply)) {
    return false;
  }
  counters.operations.fetch_add(1, std::memory_order_relaxed);
  return reply.result == kResultOk;
}

std::uint32_t RunPacketWorker(const DeviceHandle& device, HxPacketRequest& request, ThroughputCounters& counters,
                              const std::atomic<bool>& stop) {
  const std::span<std::uint8_t> data(static_cast<std::uint8_t*>(request.dataPtr), request.dataLen);
  const auto* digest = static_cast<const std::uint8_t*>(request.digestPtr);
  while (!stop.load(std::memory_order_relaxed)) {
    // Both calls go out whatever the first one gives.
    const bool encrypted = SendPacket(device, request, kPacketEncrypt, counters);
    const bool decrypted = SendPacket(device, request, kPacketDecrypt, counters);
    bool good = encrypted && decrypted;
    if (good && request.packetLen == kCheckedPacketSize) {
      good = std::memcmp(digest, kPacketExpectedDigest.data(), kExpectedDigestBytes) == 0;
    }
    if (!good) {
      counters.errors.fetch_add(1, std::memory_order_relaxed);
      FillPacketPattern(data);
    }
  }
  return 0;
}

}  // namespace

void CThroughputPage::StartPacketTest() {
  if (diag_ == nullptr) return;  // not shown yet
  // 1.
  if (!UpdateData(true)) return;
  // 3 to 5 (the device opens below, once the test is sure to start).
  const std::uint32_t packetLen = ChoiceNumber(m_packet.choice);
  if (packetLen == 0) {
    Report("No packet size selected");
    return;
  }
  const std::uint32_t dataLen = packetLen == kCheckedPacketSize ? kCheckedPacketSize : kSmallPacketDataLength;
  if (m_packet.time.TotalSeconds() == 0) return;
  // 6.
  view_->SetControlText(ThroughputControl::PacketButton, "Initializing Test...");
  SetFieldsEnabled(ThroughputTest::Packet, false);
  // 7.
  TestRun& run = *packetRun_;
  const std::size_t threads = m_packet.threads;
  const std::size_t stride = RoundUp(dataLen, kPacketDataAlignment);
  run.dataAreas = PageMemory::Allocate(threads * stride);
  run.digestAreas = PageMemory::Allocate(threads * kPacketDigestSize);
  try {
    run.requests.assign(threads, HxPacketRequest{});
    run.counters = std::vector<ThroughputCounters>(threads);
  } catch (const std::bad_alloc&) {
    run.dataAreas.reset();
  }
  if (!run.dataAreas || !run.digestAreas) {
    AllocationFailed(ThroughputTest::Packet);
    return;
  }
  // 2. The workers share the page's own session with the selected device. The
  // session is new, and the state the first showing prepared may not be the driver's
  // (it may have been down then, or restarted since): it is prepared again here.
  run.device = OpenSelectedDevice(diag_->deviceTable());
  if (!SetUpPacketState(run.device)) {
    Report(
        Format("Packet test set-up failed: hDevice %x err %x: every cycle will fail", run.device.value(), LastError()));
  }
  // 8. The keys and the state are only read by the driver.
  for (std::size_t i = 0; i < threads; ++i) {
    HxPacketRequest& request = run.requests[i];
    request.operation = kPacketEncrypt;
    request.reserved = 0;
    request.digestPtr = run.digestAreas->data() + i * kPacketDigestSize;
    request.keyPtr = const_cast<std::uint8_t*>(kPacketCipherKey.data());
    request.ivPtr = const_cast<std::uint8_t*>(kPacketIv.data());
    request.macStatePtr = authState_.data();
    request.dataPtr = run.dataAreas->data() + i * stride;
    request.dataLen = dataLen;
    request.packetLen = packetLen;
    request.macKeyPtr = const_cast<std::uint8_t*>(kPacketAuthKey.data());
    FillPacketPattern({run.dataAreas->data() + i * stride, dataLen});
  }
  // 9, 10.
  run.stop.store(false);
  std::vector<WorkerThreads::Body> bodies;
  for (std::size_t i = 0; i < threads; ++i) {
    bodies.push_back([&run, i] { return RunPacketWorker(run.device, run.requests[i], run.counters[i], run.stop); });
  }
  Launch(ThroughputTest::Packet, std::move(bodies));
}

}  // namespace hx::diag
