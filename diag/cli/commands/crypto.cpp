// hxdiag crypto --in F --out F [--expect F] [options]: the packet test (command 1003).
// The files are chosen in the page's three dialogs; the options are entered on the
// options page (its defaults where not given) and pass its validation; the run's
// dump lines are printed after the log with --dump. Passes when the board succeeded
// and the output equals the expected results.
#include <ostream>

#include "choose_files.hpp"
#include "hx/diag/options_page.hpp"
#include "hx/diag/results_page.hpp"

namespace hx::diag::cli {
namespace {

// HEX of exactly `bytes` bytes (two digits each), as the decimal texts of the edits.
template <std::size_t N>
void BytesToEdits(const std::string& hex, std::array<std::string, N>& edits) {
  for (std::size_t i = 0; i < N; ++i) edits[i] = std::to_string(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
}

// The option that fills an edit of the options page.
std::string_view OptionOf(int controlId) {
  const auto within = [controlId](OptionsControl first, int count) {
    return controlId >= static_cast<int>(first) && controlId < static_cast<int>(first) + count;
  };
  if (controlId == static_cast<int>(OptionsControl::Packets)) return "--packets";
  if (controlId == static_cast<int>(OptionsControl::Fragments)) return "--fragments";
  if (within(OptionsControl::Key0, 24)) return "--key";
  if (within(OptionsControl::AuthKey0, 64)) return "--auth-key";
  for (int i = 0; i < 8; ++i) {
    if (controlId == IvControlId(i)) return "--iv";
  }
  return "an option";
}

CLI::Validator HexBytes(std::size_t bytes) {
  return CLI::Validator(
      [bytes](std::string& text) -> std::string {
        if (text.size() != 2 * bytes || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
          return "expected " + std::to_string(bytes) + " bytes as " + std::to_string(2 * bytes) + " hexadecimal digits";
        return {};
      },
      "HEX");
}

class CryptoCommand : public Command {
 public:
  std::string_view name() const override { return "crypto"; }
  std::string_view summary() const override {
    return "run the packet test: encrypt/decrypt and authenticate the input file on the board, write the output "
           "and compare it with the expected results";
  }
  int order() const override { return 60; }

  void AddOptions(CLI::App& command) override {
    command.add_option("--in", in_, "the input file")->required()->type_name("FILE");
    command.add_option("--out", out_, "the output file the board's result is written to")
        ->required()
        ->type_name("FILE");
    command.add_option("--expect", expect_, "the expected-results file (none: compared against zeros)")
        ->type_name("FILE");
    command.add_option("--packets", packets_, "packets the input is cut into (default 1; at most 500)")->type_name("N");
    command.add_option("--fragments", fragments_, "fragment count passed to the board (default 1)")->type_name("N");
    command.add_option("--direction", direction_, "none, encode (the default) or decode")
        ->check(CLI::IsMember({"none", "encode", "decode"}));
    command.add_option("--cipher", cipher_, "des (the default) or 3des; frozen while the direction is none")
        ->check(CLI::IsMember({"des", "3des"}));
    command.add_option("--auth", auth_, "none (the default), md5 or sha1")
        ->check(CLI::IsMember({"none", "md5", "sha1"}));
    command.add_option("--iv", iv_, "the 8-byte initial vector")->check(HexBytes(8));
    command.add_option("--key", key_, "the 24-byte cipher key (DES uses bytes 0-7; 3DES K1, K2, K3)")
        ->check(HexBytes(24));
    command.add_option("--auth-key", authKey_, "the 64-byte authentication key")->check(HexBytes(64));
    command.add_flag("--dump", dump_, "print the results page's lines (output and expected bytes) after the log");
  }

  std::vector<CommandFile> Files() const override {
    std::vector<CommandFile> files = {{"the input file", in_}, {"the output file", out_}};
    if (!expect_.empty()) files.push_back({"the expected-results file", expect_});
    return files;
  }

  int Run(CommandContext& context) override {
    CDiagPage& page = context.page;
    COptionsPage& options = *context.sheet.optionsPage;
    if (!ChooseFiles(context, FileDialogKind::Input, {in_}) || !ChooseFiles(context, FileDialogKind::Output, {out_}))
      return kExitFailed;
    if (!expect_.empty() && !ChooseFiles(context, FileDialogKind::Expected, {expect_})) return kExitFailed;

    // The edits and the authentication group through the page's data exchange.
    OptionsPageControls controls;
    options.DoDataExchange(controls, false);
    if (!packets_.empty()) controls.packets = packets_;
    if (!fragments_.empty()) controls.fragments = fragments_;
    if (!iv_.empty()) BytesToEdits(iv_, controls.iv);
    if (!key_.empty()) BytesToEdits(key_, controls.key);
    if (!authKey_.empty()) BytesToEdits(authKey_, controls.authKey);
    if (!auth_.empty()) {
      controls.auth = auth_ == "md5"    ? COptionsPage::kAuthMd5
                      : auth_ == "sha1" ? COptionsPage::kAuthSha1
                                        : COptionsPage::kAuthNone;
    }
    if (auto error = options.DoDataExchange(controls, true)) {
      context.err << "hxdiag: crypto: " << OptionOf(error->controlId) << ": " << error->message << "\n";
      return kExitUsage;
    }
    // The radio clicks: the cipher first, so that it is the one a direction of None freezes.
    if (!cipher_.empty()) {
      options.OnCipherClicked(cipher_ == "3des" ? COptionsPage::kCipher3Des : COptionsPage::kCipherDes);
    }
    if (direction_ == "none") options.OnDirectionNone();
    if (direction_ == "encode") options.OnDirectionEncode();
    if (direction_ == "decode") options.OnDirectionDecode();

    const bool passed = page.OnCryptoTest();
    if (dump_) PrintResultsPage(*context.sheet.resultsPage, context.out);
    return passed ? kExitPassed : kExitFailed;
  }

 private:
  static void PrintResultsPage(CResultsPage& results, std::ostream& out) {
    results.OnSetActive();
    auto first = [](const std::vector<std::string>& list) { return list.empty() ? std::string() : list.front(); };
    out << CResultsPage::kOutputLabel << ": " << first(results.m_outputName) << "\n";
    out << CResultsPage::kExpectedLabel << ": " << first(results.m_expectedName) << "\n";
    for (const auto& line : results.m_dumpList) out << line << "\n";
  }

  std::string in_, out_, expect_;
  std::string packets_, fragments_;
  std::string direction_, cipher_, auth_;
  std::string iv_, key_, authKey_;
  bool dump_ = false;
};

}  // namespace

HX_DIAG_COMMAND(CryptoCommand);

}  // namespace hx::diag::cli
