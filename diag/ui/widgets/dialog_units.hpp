#pragma once
// Dialog units: the measure the pages' templates are laid out in. A horizontal unit
// is a quarter of the font's average character width, a vertical unit an eighth of
// its height, so a page keeps its proportions in any font.
#include <QFont>
#include <QRect>
#include <QSize>

namespace hx::diag::ui {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  int X(int units) const;
  int Y(int units) const;
  QRect Rect(int x, int y, int width, int height) const;
  QSize Size(int width, int height) const;

 private:
  int baseX_;  // average character width in pixels
  int baseY_;  // character height in pixels
};

}  // namespace hx::diag::ui
