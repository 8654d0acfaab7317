/*
 * Loads the boards with one small modular addition after another. Both entry points open a device
 * handle and loop over the same helper: one runs a fixed count on the caller's thread, the other
 * runs on its own thread until the destructor sets the stop flag and joins.
 */
#include "key_load.hpp"

#include <chrono>

#include "driver_client.hpp"
#include "hx/devaccess/discovery.hpp"

namespace hx::perf::testing {

namespace {

using testref::Operand;

bool AddOnce(const devaccess::DeviceHandle& device) {
  Operand modulus = Operand::In({0x61, 0x00, 0x01}), a = Operand::In({0x12, 0x34}), b = Operand::In({0x56}),
          result = Operand::Out(32);
  devaccess::HxMathRequest request{};
  request.operation = devaccess::HX_MATH_MOD_ADD;
  request.w = modulus.Number();
  request.y = a.Number();
  request.z = b.Number();
  request.result = result.Number();
  const auto sent = testref::SendMathRequest(device, request);
  return sent.called && sent.result.result == devaccess::kResultOk;
}

}  // namespace

std::uint32_t SendKeyRequests(std::uint32_t count) {
  const devaccess::DeviceHandle device = devaccess::OpenLibraryDevice();
  std::uint32_t completed = 0;
  for (std::uint32_t i = 0; i < count; ++i) completed += AddOnce(device) ? 1 : 0;
  return completed;
}

// The class declares thread_ last, so the flag and the counter are initialised before the new
// thread reads them.
BackgroundKeyLoad::BackgroundKeyLoad()
    : thread_([this] {
        const devaccess::DeviceHandle device = devaccess::OpenLibraryDevice();
        while (!stop_.load()) {
          // While the driver is away, calls fail at once: no need to spin on them.
          if (!AddOnce(device)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          // Counts attempts, failed ones included.
          sent_.fetch_add(1);
        }
      }) {}

BackgroundKeyLoad::~BackgroundKeyLoad() {
  stop_.store(true);
  thread_.join();
}

}  // namespace hx::perf::testing
