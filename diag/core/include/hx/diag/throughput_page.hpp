#pragma once
// CThroughputPage: the hardware throughput test page. Created with the
// sheet but never shown (its template 156 is not among the program's resources). A
// stub for now.
namespace hx::diag {

class CPSheet;

class CThroughputPage {
 public:
  static constexpr int kTemplate = 156;
  explicit CThroughputPage(CPSheet* sheet = nullptr) : sheet_(sheet) {}
  CPSheet* sheet() const { return sheet_; }

 private:
  CPSheet* sheet_;
};

}  // namespace hx::diag
