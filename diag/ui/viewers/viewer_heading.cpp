/*
 * Makes a bold label at one and a half times its font's point size: 9 points become 13.5.
 */
#include "viewers/viewer_heading.hpp"

#include <QLabel>

namespace hx::diag::ui {

QLabel* MakeViewerHeading(const char* text, QWidget* parent) {
  auto* heading = new QLabel(QString::fromLatin1(text), parent);
  QFont font = heading->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.5);
  heading->setFont(font);
  return heading;
}

}  // namespace hx::diag::ui
