#pragma once
// A layout that places each control where its dialog template puts it (in dialog
// units), and shares out the room a larger window gives: a control can follow the
// right or bottom edge, or grow with it.
#include <QLayout>
#include <QList>
#include <QRect>

namespace hx::diag::ui {

// How a control takes part when the page is larger than its template: the share of
// the extra width and height it moves by, and the share it grows by (0 to 1).
struct Anchor {
  double moveX = 0;
  double moveY = 0;
  double growX = 0;
  double growY = 0;
};
inline constexpr Anchor kFixed{};
inline constexpr Anchor kGrow{0, 0, 1, 1};
inline constexpr Anchor kFollowRightGrowDown{1, 0, 0, 1};

class TemplateLayout : public QLayout {
 public:
  // templateSize: the page's size in dialog units.
  TemplateLayout(QWidget* parent, QSize templateSize);
  ~TemplateLayout() override;

  // Places `widget` (made a child of the layout's widget) at a rectangle in dialog units.
  void Add(QWidget* widget, QRect units, Anchor anchor = kFixed);

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  struct Entry {
    QLayoutItem* item;
    QRect units;
    Anchor anchor;
  };
  QSize TemplatePixels() const;
  QSize templateSize_;
  QList<Entry> entries_;
};

}  // namespace hx::diag::ui
