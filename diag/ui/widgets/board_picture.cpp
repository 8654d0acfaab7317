/*
 * Paints a circuit board at fixed pixel coordinates on a white image, and offers a copy whose pure
 * white pixels are transparent. DrawBoardPicture runs the helpers from back to front, since later
 * shapes cover earlier ones. The painter carries its pen and brush from one helper to the next, so
 * each helper sets those it depends on.
 */
#include "widgets/board_picture.hpp"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace hx::diag::ui {

namespace {

constexpr int kWidth = 290;
constexpr int kHeight = 64;

const QColor kBoardGreen(0x1f, 0x6b, 0x3a);
const QColor kBoardEdge(0x14, 0x4d, 0x29);
const QColor kTrace(0x3f, 0x9a, 0x5c);
const QColor kGold(0xd4, 0xa5, 0x37);
const QColor kBracket(0xa9, 0xb0, 0xb7);
const QColor kChip(0x22, 0x22, 0x26);

void DrawBracket(QPainter& p) {
  // The metal bracket at the card's back, with its fixing tab.
  p.setPen(QPen(QColor(0x6e, 0x75, 0x7c), 1));
  p.setBrush(kBracket);
  p.drawRect(QRectF(2.5, 4.5, 9, 52));
  p.drawRect(QRectF(0.5, 2.5, 14, 4));
  p.setBrush(QColor(0x55, 0x5b, 0x61));
  p.drawEllipse(QPointF(7, 15), 1.8, 1.8);
  p.drawEllipse(QPointF(7, 45), 1.8, 1.8);
}

void DrawCard(QPainter& p) {
  // The outline runs clockwise from the upper left. Only the upper right corner is rounded, and
  // between x 60 and 200 the lower edge drops from 50 to 56 to form the connector's tongue.
  QPainterPath card;
  card.moveTo(12, 6);
  card.lineTo(kWidth - 8, 6);
  card.quadTo(kWidth - 2, 6, kWidth - 2, 12);
  card.lineTo(kWidth - 2, 50);
  card.lineTo(200, 50);
  card.lineTo(200, 56);
  card.lineTo(60, 56);
  card.lineTo(60, 50);
  card.lineTo(12, 50);
  card.closeSubpath();
  // The gradient spans the card's full height, from y 6 to 56, so the lighter green lies at the
  // top edge.
  QLinearGradient shade(0, 6, 0, 56);
  shade.setColorAt(0, kBoardGreen.lighter(115));
  shade.setColorAt(1, kBoardGreen);
  p.setPen(QPen(kBoardEdge, 1.2));
  p.setBrush(shade);
  p.drawPath(card);
}

void DrawEdgeConnector(QPainter& p) {
  // The PCI fingers along the lower edge, with the key gap.
  p.setPen(Qt::NoPen);
  p.setBrush(kGold);
  for (int x = 63; x < 197; x += 4) {
    // Fingers start every 4 pixels from 63 to 195. This leaves out those at 163 and 167, so the
    // gap runs from the end of the finger at 159 to the one at 171.
    if (x > 160 && x < 168) continue;
    p.drawRect(QRectF(x, 50.5, 2.4, 6));
  }
}

void DrawTraces(QPainter& p) {
  p.setPen(QPen(kTrace, 0.9));
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 8; ++i) {
    // Each trace drops from the processor's lower edge at y 34, 1.2 pixels further than the one
    // before (to 40 for the first, 48.4 for the last), then slants out to y 49.
    const double y = 40 + i * 1.2;
    p.drawLine(QPointF(118 + i * 3, 34), QPointF(118 + i * 3, y));
    p.drawLine(QPointF(118 + i * 3, y), QPointF(70 + i * 14, 49));
  }
  // These run from the processor's right edge at x 150 towards the memory chips, and from beyond
  // those towards the part at 236.
  for (int i = 0; i < 5; ++i) {
    const double y = 16 + i * 4;
    p.drawLine(QPointF(150, y), QPointF(176, y));
    p.drawLine(QPointF(214, y), QPointF(232, y));
  }
}

void DrawProcessor(QPainter& p) {
  // The security processor: a square package with pins on every side.
  const QRectF body(112, 10, 38, 24);
  p.setPen(QPen(QColor(0xc8, 0xc8, 0xc8), 0.8));
  for (int i = 0; i < 9; ++i) {
    const double x = body.left() + 3 + i * 4;
    p.drawLine(QPointF(x, body.top() - 2.5), QPointF(x, body.top()));
    p.drawLine(QPointF(x, body.bottom()), QPointF(x, body.bottom() + 2.5));
  }
  for (int i = 0; i < 6; ++i) {
    const double y = body.top() + 2 + i * 4;
    p.drawLine(QPointF(body.left() - 2.5, y), QPointF(body.left(), y));
    p.drawLine(QPointF(body.right(), y), QPointF(body.right() + 2.5, y));
  }
  // The body is painted after the pins, so it covers their inner ends.
  p.setPen(Qt::NoPen);
  p.setBrush(kChip);
  p.drawRoundedRect(body, 1.5, 1.5);
  QFont label(QStringLiteral("DejaVu Sans"));
  // Sized in pixels, not points, so the lettering fits the package whatever the screen's
  // resolution.
  label.setPixelSize(7);
  label.setBold(true);
  p.setFont(label);
  p.setPen(QColor(0xe8, 0xe8, 0xe8));
  // The adjustments split the package between two lines of text: this one is centred between y 12
  // and 23, the next between 21 and 32.
  p.drawText(body.adjusted(0, 2, 0, -11), Qt::AlignCenter, QStringLiteral("HELIXOR"));
  label.setBold(false);
  label.setPixelSize(6);
  p.setFont(label);
  p.setPen(QColor(0xb0, 0xb0, 0xb0));
  p.drawText(body.adjusted(0, 11, 0, -2), Qt::AlignCenter, QStringLiteral("HX600"));
}

void DrawMemory(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kChip);
  for (int i = 0; i < 2; ++i) p.drawRect(QRectF(178 + i * 18, 12, 14, 22));
  p.drawRect(QRectF(236, 14, 30, 12));
  p.setBrush(QColor(0x50, 0x50, 0x58));
  p.drawRect(QRectF(240, 30, 10, 8));
}

void DrawSmallParts(QPainter& p) {
  // Capacitors, resistors, a crystal and the status light.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x8c, 0x5a, 0x2b));
  for (int i = 0; i < 6; ++i) p.drawRect(QRectF(30 + i * 7, 14, 4, 2.4));
  p.setBrush(QColor(0x2e, 0x3d, 0x8f));
  for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(36 + i * 14, 30), 3.6, 3.6);
  p.setBrush(QColor(0xc0, 0xc4, 0xc8));
  p.drawRoundedRect(QRectF(78, 14, 16, 7), 3, 3);
  p.setBrush(QColor(0x30, 0xe0, 0x50));
  p.drawEllipse(QPointF(22, 42), 2.4, 2.4);
  // Slightly off white, because a pure white label would vanish in the transparent version.
  p.setBrush(QColor(0xee, 0xee, 0xee));
  p.drawRect(QRectF(250, 40, 24, 6));  // the serial label
}

}  // namespace

QImage DrawBoardPicture() {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  DrawCard(p);
  DrawEdgeConnector(p);
  DrawTraces(p);
  DrawProcessor(p);
  DrawMemory(p);
  DrawSmallParts(p);
  // Drawn last so that its tab, which reaches to x 14.5, lies over the card's corner at x 12.
  DrawBracket(p);
  return image;
}

QImage BoardPictureWithTransparentWhite() {
  // ARGB32 gives each pixel an alpha value to clear and stores it as one QRgb, which the direct
  // access to the scan lines below relies on.
  QImage image = DrawBoardPicture().convertToFormat(QImage::Format_ARGB32);
  const QRgb white = qRgb(255, 255, 255);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // The OR sets the alpha bits so that only the colour is compared. 0xffffffff matches and
      // becomes fully transparent; a blended edge pixel such as 0xfffefefe stays opaque.
      if ((line[x] | 0xff000000u) == white) line[x] = qRgba(0, 0, 0, 0);
    }
  }
  return image;
}

}  // namespace hx::diag::ui
