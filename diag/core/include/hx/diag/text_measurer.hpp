#pragma once
// How the test log measures a line's width in pixels for its widest-line bookkeeping
//. The Qt front end measures with the list's QFontMetrics; the command
// line and the tests measure in a fixed-width font.
#include <string_view>

namespace hx::diag {

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // Width of the text in pixels when drawn in the log list's font.
  virtual int TextWidth(std::string_view text) const = 0;
};

// Every character (UTF-8 code point) is charWidth pixels wide.
class FixedWidthMeasurer : public TextMeasurer {
 public:
  static constexpr int kDefaultCharWidth = 8;
  explicit FixedWidthMeasurer(int charWidth = kDefaultCharWidth) : charWidth_(charWidth) {}
  int TextWidth(std::string_view text) const override;
  int charWidth() const { return charWidth_; }

 private:
  int charWidth_;
};

}  // namespace hx::diag
