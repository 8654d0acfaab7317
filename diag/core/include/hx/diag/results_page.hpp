#pragma once
// CResultsPage: the result comparison view. Never shown as a tab. A stub for now.
namespace hx::diag {

class CPSheet;

class CResultsPage {
 public:
  static constexpr int kTemplate = 109;
  static constexpr const char* kCaption = "Results";
  explicit CResultsPage(CPSheet* sheet = nullptr) : sheet_(sheet) {}
  CPSheet* sheet() const { return sheet_; }

 private:
  CPSheet* sheet_;
};

}  // namespace hx::diag
