#pragma once
// COptionsPage: the crypto test options. Never shown as a tab; the board
// test page's packet test reads its settings. A stub for now.
namespace hx::diag {

class CPSheet;

class COptionsPage {
 public:
  static constexpr int kTemplate = 108;
  static constexpr const char* kCaption = "Options";
  explicit COptionsPage(CPSheet* sheet = nullptr) : sheet_(sheet) {}
  // The defaults the sheet gives the page at start.
  void SetDefaults() {}
  CPSheet* sheet() const { return sheet_; }

 private:
  CPSheet* sheet_;
};

}  // namespace hx::diag
