// hxdiag continuous --seconds S: the Continuous Test button, the page's 1000 ms poll
// driven from here once a second, and the button again after S seconds unless the
// test stopped by itself on a failure first. Ctrl-C (SIGINT) or SIGTERM stops it
// early, as the button would.
#include <chrono>
#include <thread>

#include "../command.hpp"
#include "../interrupt_guard.hpp"

namespace hx::diag::cli {
namespace {

class ContinuousCommand : public Command {
 public:
  std::string_view name() const override { return "continuous"; }
  std::string_view summary() const override {
    return "run the continuous test for S seconds, or until a request fails (Continuous Test)";
  }
  int order() const override { return 40; }

  void AddOptions(CLI::App& command) override {
    command.add_option("--seconds", seconds_, "how long the test runs before it is stopped (default 10)")
        ->check(CLI::Range(0u, 24u * 3600u))
        ->type_name("S");
  }

  int Run(CommandContext& context) override {
    using Clock = std::chrono::steady_clock;
    if (!RequireTestButtons(context, "Continuous Test")) return kExitFailed;
    CDiagPage& page = context.page;
    InterruptGuard guard;

    page.OnContinuousTest();  // start
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(seconds_);
    auto nextTick = start + std::chrono::milliseconds(kPollPeriodMs);
    while (page.testRunning()) {
      const auto now = Clock::now();
      if (InterruptGuard::interrupted() || now >= deadline) {
        page.OnContinuousTest();  // stop
        break;
      }
      if (now >= nextTick) {
        if (context.view.TimerPeriod(kPollTimerId) > 0) page.OnTimer(kPollTimerId);
        nextTick += std::chrono::milliseconds(kPollPeriodMs);
        continue;
      }
      // Short naps, so that an interrupt is seen at once.
      const auto wake = std::min({nextTick, deadline, now + std::chrono::milliseconds(50)});
      std::this_thread::sleep_until(wake);
    }
    return page.continuousTestPassed().value_or(false) ? kExitPassed : kExitFailed;
  }

 private:
  unsigned seconds_ = 10;
};

}  // namespace

HX_DIAG_COMMAND(ContinuousCommand);

}  // namespace hx::diag::cli
