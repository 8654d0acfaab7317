/*
 * Draws a growing list of text lines straight onto the viewport, with the scroll bars as the only
 * record of the position. The vertical bar counts whole lines and the horizontal one pixels, and
 * painting turns their values into a first line and an x offset. A change of line count, extent,
 * viewport size or font leads to UpdateScrollRanges, which recomputes both ranges.
 */
#include "widgets/log_list.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>

namespace hx::diag::ui {

namespace {
constexpr int kTextMargin = 2;  // pixels left of each line's text, and right of the widest
}

LogList::LogList(QWidget* parent) : QAbstractScrollArea(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setBackgroundRole(QPalette::Base);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  UpdateScrollRanges();
}

void LogList::AddLine(const QString& text) {
  lines_.append(text);
  UpdateScrollRanges();
  viewport()->update();
}

int LogList::TopIndex() const { return verticalScrollBar()->value(); }

// The scroll bar clamps the value to its range: with 100 lines and 20 visible the range ends at
// 80, so asking for 99 gives 80.
void LogList::SetTopIndex(int index) { verticalScrollBar()->setValue(index); }

void LogList::SetHorizontalExtent(int pixels) {
  extent_ = std::max(0, pixels);
  UpdateScrollRanges();
}

int LogList::LineWidth(const QString& text) const {
  return QFontMetrics(font()).horizontalAdvance(text) + 2 * kTextMargin;
}

// At least 1, because VisibleLines divides by it and the paint loop advances by it.
int LogList::LineHeight() const { return std::max(1, QFontMetrics(font()).lineSpacing()); }

// Counts only lines that fit whole: 105 pixels at 20 per line give 5.
int LogList::VisibleLines() const { return std::max(1, viewport()->height() / LineHeight()); }

void LogList::UpdateScrollRanges() {
  QScrollBar* vertical = verticalScrollBar();
  vertical->setRange(0, std::max(0, count() - VisibleLines()));
  vertical->setPageStep(VisibleLines());
  vertical->setSingleStep(1);
  QScrollBar* horizontal = horizontalScrollBar();
  horizontal->setRange(0, std::max(0, extent_ - viewport()->width()));
  horizontal->setPageStep(std::max(1, viewport()->width()));
  horizontal->setSingleStep(QFontMetrics(font()).averageCharWidth());
}

void LogList::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Text));
  const int height = LineHeight();
  const int ascent = QFontMetrics(font()).ascent();
  const int x = kTextMargin - horizontalScrollBar()->value();
  const int top = TopIndex();
  // Stops at the first line that would start below the viewport, so a partly visible last line is
  // still drawn.
  for (int i = top, y = 0; i < count() && y < viewport()->height(); ++i, y += height) {
    painter.drawText(x, y + ascent, lines_[i]);
  }
}

void LogList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRanges();
}

void LogList::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) UpdateScrollRanges();
}

}  // namespace hx::diag::ui
