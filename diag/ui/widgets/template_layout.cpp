/*
 * Converts each control's rectangle from dialog units to pixels and then adjusts it by the
 * control's anchor. Both the template size and the rectangles are computed from the parent
 * widget's current font, so they scale together. The template size serves as hint and minimum, and
 * the room beyond it is what the anchors share.
 */
#include "widgets/template_layout.hpp"

#include <QWidget>
#include <QWidgetItem>
#include <cmath>

#include "widgets/dialog_units.hpp"

namespace hx::diag::ui {

TemplateLayout::TemplateLayout(QWidget* parent, QSize templateSize) : QLayout(parent), templateSize_(templateSize) {
  setContentsMargins(0, 0, 0, 0);
}

// Deletes the layout items but not the widgets they wrap. The qualified call names this class's
// takeAt, as virtual dispatch goes no further down during destruction.
TemplateLayout::~TemplateLayout() {
  while (QLayoutItem* item = TemplateLayout::takeAt(0)) delete item;
}

void TemplateLayout::Add(QWidget* widget, QRect units, Anchor anchor) {
  addChildWidget(widget);
  entries_.append({new QWidgetItem(widget), units, anchor});
  invalidate();
}

void TemplateLayout::addItem(QLayoutItem* item) { entries_.append({item, QRect(), kFixed}); }

int TemplateLayout::count() const { return static_cast<int>(entries_.size()); }

QLayoutItem* TemplateLayout::itemAt(int index) const {
  return index >= 0 && index < entries_.size() ? entries_[index].item : nullptr;
}

QLayoutItem* TemplateLayout::takeAt(int index) {
  if (index < 0 || index >= entries_.size()) return nullptr;
  return entries_.takeAt(index).item;
}

QSize TemplateLayout::TemplatePixels() const {
  const DialogUnits units(parentWidget() ? parentWidget()->font() : QFont());
  return units.Size(templateSize_.width(), templateSize_.height());
}

QSize TemplateLayout::sizeHint() const { return TemplatePixels(); }

QSize TemplateLayout::minimumSize() const { return TemplatePixels(); }

void TemplateLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const DialogUnits units(parentWidget() ? parentWidget()->font() : QFont());
  const QSize base = TemplatePixels();
  // Never negative: in a rectangle smaller than the template, controls keep their template size
  // and place.
  const int extraX = std::max(0, rect.width() - base.width());
  const int extraY = std::max(0, rect.height() - base.height());
  auto share = [](int extra, double part) { return static_cast<int>(std::lround(extra * part)); };
  for (const Entry& entry : entries_) {
    QRect place = units.Rect(entry.units.x(), entry.units.y(), entry.units.width(), entry.units.height());
    place.translate(rect.topLeft());
    place.translate(share(extraX, entry.anchor.moveX), share(extraY, entry.anchor.moveY));
    // With a template 300 pixels wide and a page of 400, extraX is 100: moveX 1 shifts a control
    // by 100, growX 0.5 widens it by 50.
    place.setWidth(place.width() + share(extraX, entry.anchor.growX));
    place.setHeight(place.height() + share(extraY, entry.anchor.growY));
    // Straight onto the widget: the template's size wins over the widget's size hint.
    if (QWidget* widget = entry.item->widget()) {
      widget->setGeometry(place);
    } else {
      entry.item->setGeometry(place);
    }
  }
}

}  // namespace hx::diag::ui
