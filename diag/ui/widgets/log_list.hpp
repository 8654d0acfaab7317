#pragma once
// The test log's list box: text lines in the order added, no selection, vertical and
// horizontal scroll bars. Like a list box, its top line and its horizontal scroll
// extent are set from outside (the board test page keeps the newest lines in view and
// the extent at its widest line); the extent does not follow the lines by itself.
#include <QAbstractScrollArea>
#include <QStringList>

namespace hx::diag::ui {

class LogList : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit LogList(QWidget* parent = nullptr);

  void AddLine(const QString& text);
  int count() const { return static_cast<int>(lines_.size()); }
  const QStringList& lines() const { return lines_; }

  // The first visible line; setting it scrolls as far as the list allows.
  int TopIndex() const;
  void SetTopIndex(int index);
  // The width in pixels that the horizontal scroll bar covers.
  void SetHorizontalExtent(int pixels);
  int horizontalExtent() const { return extent_; }

  // Width in pixels of a line as the list draws it (text and its margins).
  int LineWidth(const QString& text) const;
  int LineHeight() const;
  int VisibleLines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void UpdateScrollRanges();

  QStringList lines_;
  int extent_ = 0;
};

}  // namespace hx::diag::ui
