// The random-number test of the board test page (command 1049): one 32-bit number
// from the selected board's generator, printed least significant byte first.
#include "hx/diag/diag_page.hpp"
#include "hx/diag/log_format.hpp"

namespace hx::diag {

namespace {

constexpr std::int32_t kRngTestBits = 32;
constexpr std::uint32_t kRngTestMode = 1;

}  // namespace

bool CDiagPage::run_rng_test(std::uint32_t mode) {
  const LogSink log = logSink();
  BigInt number;
  if (!InitResult(number, kResultCapacityBits, kRngTestBits, log)) return false;
  const int status = rng_generate(mode, number.data(), number.bits);
  if (status != kStatusOk) {
    AppendLog(Format("X RNG -generate returned status=%d", status));
    AppendLog("RNG Generate failed");
    return false;
  }
  print_BigInt(number, log);
  return true;
}

bool CDiagPage::OnRngTest() { return run_rng_test(kRngTestMode); }

}  // namespace hx::diag
