/*
 * Draws the program's icon with QPainter instead of loading an image. AppIcon has DrawIcon paint
 * the same picture afresh for each of its sizes, so that small icons are not scaled down from a
 * large one, and collects the results in one QIcon.
 */
#include "sheet/app_icon.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace hx::diag::ui {

namespace {

QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The coordinates below lie on a 64 by 64 grid. At size 16 the factor is 0.25, so the 46-unit
  // package becomes 11.5 pixels wide.
  p.scale(size / 64.0, size / 64.0);
  // Pins on four sides.
  p.setPen(QPen(QColor(0xc0, 0xa0, 0x40), 3));
  for (int i = 0; i < 5; ++i) {
    const int at = 16 + i * 8;
    p.drawLine(at, 2, at, 10);
    p.drawLine(at, 54, at, 62);
    p.drawLine(2, at, 10, at);
    p.drawLine(54, at, 62, at);
  }
  // The package.
  p.setPen(QPen(QColor(0x0e, 0x2a, 0x4a), 2));
  p.setBrush(QColor(0x1c, 0x4e, 0x86));
  p.drawRoundedRect(QRectF(9, 9, 46, 46), 6, 6);
  // A key across it.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xf2, 0xc2, 0x3a));
  QPainterPath key;
  key.addEllipse(QPointF(24, 32), 9, 9);
  key.addRect(QRectF(30, 29, 20, 6));
  key.addRect(QRectF(42, 35, 4, 6));
  key.addRect(QRectF(36, 35, 3, 5));
  // The ring reaches x = 33 and the shaft starts at 30. Winding fill keeps that overlap solid,
  // where Qt's default odd-even rule would leave a hole.
  key.setFillRule(Qt::WindingFill);
  p.drawPath(key.simplified());
  p.setBrush(QColor(0x1c, 0x4e, 0x86));
  p.drawEllipse(QPointF(24, 32), 3.5, 3.5);
  return pixmap;
}

}  // namespace

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(DrawIcon(size));
  return icon;
}

}  // namespace hx::diag::ui
