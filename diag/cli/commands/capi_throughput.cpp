// hxdiag capi-throughput [-n N] [-t T] [--offload on|off]: the board test page's
// CryptoAPI throughput test (command 1053): N RSA-1024 encryptions and decryptions of
// the test key on T threads, and the rate. With --offload the page's offload setting
// is applied first (command 1055), as it stands for this process.
#include "../command.hpp"
#include "../offload_report.hpp"
#include "hx/diag/capi_throughput_test.hpp"

namespace hx::diag::cli {
namespace {

class CapiThroughputCommand : public Command {
 public:
  std::string_view name() const override { return "capi-throughput"; }
  std::string_view summary() const override {
    return "run N RSA-1024 encryptions and decryptions through CryptoAPI on T threads and print the rate";
  }
  int order() const override { return 80; }

  void AddOptions(CLI::App& command) override {
    command.add_option("-n", encryptions_, "the number of encryptions (default 1)")->type_name("N");
    command.add_option("-t", threads_, "the number of threads, at most 100 and at most N (default 1)")->type_name("T");
    command.add_option("--offload", offload_, "apply the offload setting first: on or off")
        ->check(CLI::IsMember({"on", "off"}));
  }

  int Run(CommandContext& context) override {
    CDiagPage& page = context.page;
    page.m_capiEncryptions = encryptions_;
    page.m_capiThreads = threads_;
    if (!offload_.empty()) {
      page.m_capiOffload = offload_ == "on";
      if (!ReportOffload(ApplyOffloadSetting(page), page.m_capiOffload, context)) return kExitFailed;
    }
    return RunCapiThroughputTest(page) ? kExitPassed : kExitFailed;
  }

 private:
  std::uint32_t encryptions_ = 1;
  std::uint32_t threads_ = 1;
  std::string offload_;
};

}  // namespace

HX_DIAG_COMMAND(CapiThroughputCommand);

}  // namespace hx::diag::cli
