#pragma once
// CResultsPage: the result comparison view (Part 3.3). Never shown as a tab. A stub
// until Part 3.3 fills it.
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
