#pragma once
// CSysmonPage: the system monitor page. A stub for now.
namespace hx::diag {

class CPSheet;

class CSysmonPage {
 public:
  static constexpr int kTemplate = 166;
  static constexpr const char* kCaption = "System Monitor";
  explicit CSysmonPage(CPSheet* sheet = nullptr) : sheet_(sheet) {}
  CPSheet* sheet() const { return sheet_; }

 private:
  CPSheet* sheet_;
};

}  // namespace hx::diag
