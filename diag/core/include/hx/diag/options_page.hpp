#pragma once
// COptionsPage: the crypto test options (Part 3.1). Never shown as a tab; the board
// test page's packet test reads its settings. A stub until Part 3.1 fills it.
namespace hx::diag {

class CPSheet;

class COptionsPage {
 public:
  static constexpr int kTemplate = 108;
  static constexpr const char* kCaption = "Options";
  explicit COptionsPage(CPSheet* sheet = nullptr) : sheet_(sheet) {}
  // The defaults the sheet gives the page at start (Part 1.1, step 6; Part 3.1).
  void SetDefaults() {}
  CPSheet* sheet() const { return sheet_; }

 private:
  CPSheet* sheet_;
};

}  // namespace hx::diag
