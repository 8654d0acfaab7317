#pragma once
// CTestTools: the test tools page, shown only when the "TestTools" setting
// exists. A stub for now.
namespace hx::diag {

class CPSheet;

class CTestTools {
 public:
  static constexpr int kTemplate = 160;
  static constexpr const char* kCaption = "Test Tools";
  explicit CTestTools(CPSheet* sheet = nullptr) : sheet_(sheet) {}
  CPSheet* sheet() const { return sheet_; }

 private:
  CPSheet* sheet_;
};

}  // namespace hx::diag
