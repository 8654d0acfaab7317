// hxdiag throughput packet|key: the hardware throughput page's two soak tests.
//
//   throughput packet --size BYTES --threads N --time D:H:M:S
//   throughput key --bits 512|1024|2048 --threads N --time D:H:M:S
//
// The options fill the page's controls as the operator would; the page's own data
// exchange checks their ranges. The page's one-second timer is driven from here: after
// each tick the time left and the operation and error totals are printed, and the
// final totals when the test has stopped (its time is up, or Ctrl-C / SIGTERM pressed
// its button). Exit status 0 when operations were counted and no error.
#include <array>
#include <chrono>
#include <optional>
#include <thread>

#include "../command.hpp"
#include "../interrupt_guard.hpp"
#include "hx/diag/throughput_page.hpp"

namespace hx::diag::cli {
namespace {

using C = ThroughputControl;

struct TestOptions {
  std::string choice;
  std::string threads = "1";
  std::string time;
};

// D:H:M:S: four whole numbers (their ranges are the page's to check), or nothing.
std::optional<std::array<std::string, 4>> SplitTestTime(const std::string& text) {
  std::array<std::string, 4> fields;
  std::size_t field = 0;
  for (char c : text) {
    if (c == ':' && !fields[field].empty() && field + 1 < fields.size()) {
      ++field;
    } else if (c >= '0' && c <= '9') {
      fields[field] += c;
    } else {
      return std::nullopt;
    }
  }
  if (field + 1 != fields.size() || fields[field].empty()) return std::nullopt;
  return fields;
}

std::string CheckTestTime(const std::string& text) {
  if (SplitTestTime(text)) return {};
  return "the time is D:H:M:S (days, hours, minutes, seconds), not " + text;
}

// The option, and the field of --time, that fills a test's edit.
std::string OptionOf(const ThroughputTestControls& c, C control) {
  if (control == c.threads) return "--threads";
  if (control == c.days) return "--time: days";
  if (control == c.hours) return "--time: hours";
  if (control == c.minutes) return "--time: minutes";
  if (control == c.seconds) return "--time: seconds";
  return "--time";
}

// The option that picks from a test's list.
const char* ChoiceOption(ThroughputTest test) { return test == ThroughputTest::Packet ? "--size" : "--bits"; }

class ThroughputCommand : public Command {
 public:
  std::string_view name() const override { return "throughput"; }
  std::string_view summary() const override {
    return "run the packet or the key throughput test for a time, printing the totals once a second";
  }
  int order() const override { return 81; }

  void AddOptions(CLI::App& command) override {
    command.require_subcommand(1);
    packetCommand_ = command.add_subcommand("packet", "packets through the board's cipher and authentication engine");
    std::vector<std::string> sizes(CThroughputPage::kPacketSizes.begin(), CThroughputPage::kPacketSizes.end());
    packetCommand_->add_option("--size", packet_.choice, "the packet size in bytes")
        ->required()
        ->check(CLI::IsMember(sizes))
        ->type_name("BYTES");
    AddCommonOptions(*packetCommand_, packet_, ThroughputTest::Packet);
    keyCommand_ = command.add_subcommand("key", "RSA encryptions and decryptions through CryptoAPI and the board");
    keyCommand_->add_option("--bits", key_.choice, "the key length (2048 with a main-family board only)")
        ->required()
        ->check(CLI::IsMember({"512", "1024", "2048"}))
        ->type_name("BITS");
    AddCommonOptions(*keyCommand_, key_, ThroughputTest::Key);
  }

  int Run(CommandContext& context) override {
    const bool packet = packetCommand_->parsed();
    return RunTest(context, packet ? ThroughputTest::Packet : ThroughputTest::Key, packet ? packet_ : key_);
  }

 private:
  static void AddCommonOptions(CLI::App& sub, TestOptions& options, ThroughputTest test) {
    const ThroughputTestControls& c = CThroughputPage::ControlsOf(test);
    sub.add_option("--threads", options.threads,
                   "the number of threads, " + std::to_string(c.minThreads) + " to " + std::to_string(c.maxThreads) +
                       " (default 1)")
        ->type_name("N");
    sub.add_option("--time", options.time, "how long the test runs: days (0 to 30), hours, minutes, seconds")
        ->required()
        ->check(CLI::Validator(CheckTestTime, "D:H:M:S"));
  }

  static int RunTest(CommandContext& context, ThroughputTest test, const TestOptions& options) {
    CThroughputPage& page = *context.sheet.throughputPage();
    HeadlessThroughputView view;
    bool refused = false;
    view.onExchangeFailure = [&](C control, const std::string& message) {
      refused = true;
      context.err << "hxdiag: " << OptionOf(CThroughputPage::ControlsOf(test), control) << ": " << message << "\n";
    };
    page.SetView(&view);
    const int status = Drive(context, page, view, test, options, refused);
    page.SetView(nullptr);
    return status;
  }

  static int Drive(CommandContext& context, CThroughputPage& page, HeadlessThroughputView& view, ThroughputTest test,
                   const TestOptions& options, const bool& refused) {
    using Clock = std::chrono::steady_clock;
    const ThroughputTestControls& c = CThroughputPage::ControlsOf(test);
    const ThroughputTestValues& values = page.ValuesOf(test);
    page.OnInitDialog();
    if (!view.Enabled(c.button)) {
      context.err << "hxdiag: the key test is not available on Windows NT 4.0\n";
      return kExitFailed;
    }
    if (!view.SelectComboItem(c.choice, options.choice)) {
      context.err << "hxdiag: " << ChoiceOption(test) << " " << options.choice
                  << " is not offered (2048 bits need a main-family board)\n";
      return kExitFailed;
    }
    view.TypeText(c.threads, options.threads);
    const auto time = SplitTestTime(options.time);  // checked when the line was parsed
    view.TypeText(c.days, (*time)[0]);
    view.TypeText(c.hours, (*time)[1]);
    view.TypeText(c.minutes, (*time)[2]);
    view.TypeText(c.seconds, (*time)[3]);

    InterruptGuard guard;
    Click(page, test);
    if (!page.running(test)) {
      if (refused) return kExitUsage;
      if (values.time.TotalSeconds() == 0) context.err << "hxdiag: a test time of 0 runs nothing\n";
      return kExitFailed;
    }
    auto nextTick = Clock::now() + std::chrono::milliseconds(CThroughputPage::kTimerPeriodMs);
    while (page.running(test)) {
      const auto now = Clock::now();
      if (InterruptGuard::interrupted()) {
        Click(page, test);  // stop
        break;
      }
      if (now < nextTick) {
        std::this_thread::sleep_until(std::min(nextTick, now + std::chrono::milliseconds(50)));
        continue;
      }
      nextTick += std::chrono::milliseconds(CThroughputPage::kTimerPeriodMs);
      if (view.TimerPeriod(CThroughputPage::kTimerId) > 0) page.OnTimer(CThroughputPage::kTimerId);
      if (page.running(test)) {
        context.out << values.time.ToString() << " left  operations " << values.operations << "  errors "
                    << values.errors << std::endl;
      }
    }
    context.out << "final  operations " << values.operations << "  errors " << values.errors << std::endl;
    return values.operations > 0 && values.errors == 0 ? kExitPassed : kExitFailed;
  }

  static void Click(CThroughputPage& page, ThroughputTest test) {
    if (test == ThroughputTest::Packet) {
      page.OnPacketButton();
    } else {
      page.OnKeyButton();
    }
  }

  CLI::App* packetCommand_ = nullptr;
  CLI::App* keyCommand_ = nullptr;
  TestOptions packet_;
  TestOptions key_;
};

}  // namespace

HX_DIAG_COMMAND(ThroughputCommand);

}  // namespace hx::diag::cli
