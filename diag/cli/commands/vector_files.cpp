// hxdiag pk FILE... and hxdiag math FILE...: the files chosen in the input dialog, then
// the public-key tests (command 1010) or the math tests (1059) of each, in order.
// Passes when every file passed.
#include "choose_files.hpp"

namespace hx::diag::cli {
namespace {

class VectorFileCommand : public Command {
 public:
  void AddOptions(CLI::App& command) override {
    command.add_option("FILE", files_, "test-vector files, run in this order")->required()->type_name("FILE");
  }

  std::vector<CommandFile> Files() const override {
    std::vector<CommandFile> files;
    for (const auto& file : files_) files.push_back({"a test-vector file", file});
    return files;
  }

  int Run(CommandContext& context) override {
    if (!ChooseFiles(context, FileDialogKind::Input, files_)) return kExitFailed;
    return RunFiles(context.page) ? kExitPassed : kExitFailed;
  }

 protected:
  virtual bool RunFiles(CDiagPage& page) = 0;

 private:
  std::vector<std::string> files_;
};

class PublicKeyCommand : public VectorFileCommand {
 public:
  std::string_view name() const override { return "pk"; }
  std::string_view summary() const override {
    return "run the public-key test (Diffie-Hellman, RSA or DSA) of each test-vector file";
  }
  int order() const override { return 70; }

 protected:
  bool RunFiles(CDiagPage& page) override { return page.OnPublicKeyTests(); }
};

class MathCommand : public VectorFileCommand {
 public:
  std::string_view name() const override { return "math"; }
  std::string_view summary() const override {
    return "run the modular arithmetic test (ModAdd, ModSub, ModMul, ModExp, ModRem, ModInv) of each test-vector file";
  }
  int order() const override { return 71; }

 protected:
  bool RunFiles(CDiagPage& page) override { return page.OnMathTests(); }
};

}  // namespace

HX_DIAG_COMMAND(PublicKeyCommand);
HX_DIAG_COMMAND(MathCommand);

}  // namespace hx::diag::cli
