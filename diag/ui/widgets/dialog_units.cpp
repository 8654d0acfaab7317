/*
 * Converts dialog units to pixels from a font's measured size, rounding to the nearest pixel.
 */
#include "widgets/dialog_units.hpp"

#include <QFontMetrics>

namespace hx::diag::ui {

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // The average width over the 52 letters, rounded, as dialog templates count it.
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Dividing by 26 gives twice the average; adding 1 before halving rounds it: 340 pixels give 13,
  // then 14 / 2 = 7.
  baseX_ = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
  baseY_ = metrics.height();
  if (baseX_ < 1) baseX_ = 1;
  if (baseY_ < 1) baseY_ = 1;
}

// Adding half the divisor rounds: 10 units at base 7 give 72 / 4 = 18.
int DialogUnits::X(int units) const { return (units * baseX_ + 2) / 4; }

int DialogUnits::Y(int units) const { return (units * baseY_ + 4) / 8; }

QRect DialogUnits::Rect(int x, int y, int width, int height) const { return QRect(X(x), Y(y), X(width), Y(height)); }

QSize DialogUnits::Size(int width, int height) const { return QSize(X(width), Y(height)); }

}  // namespace hx::diag::ui
