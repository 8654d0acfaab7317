/*
 * Keeps a tree whose items are found by number, and puts the user's selection changes to a guard.
 * Clicks arrive through selectionCommand and keys through moveCursor; both ask MayChangeTo before
 * letting the base class's answer stand. The announcing_ flag tells the page's own selections from
 * the user's, so only the latter emit itemSelected.
 */
#include "widgets/device_tree.hpp"

#include <QHeaderView>

namespace hx::diag::ui {

namespace {
constexpr int kIdRole = Qt::UserRole + 1;
}

DeviceTree::DeviceTree(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(1);
  header()->hide();
  setRootIsDecorated(true);  // buttons and lines at the root
  setItemsExpandable(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  // The selection keeps its active colours when the tree has no focus.
  QPalette colours = palette();
  colours.setColor(QPalette::Inactive, QPalette::Highlight, colours.color(QPalette::Active, QPalette::Highlight));
  colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   colours.color(QPalette::Active, QPalette::HighlightedText));
  setPalette(colours);
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!announcing_) return;
    const int id = SelectedItem();
    // SelectedItem gives -1 when the selection has become empty, and that is not announced.
    if (id >= 0) Q_EMIT itemSelected(id);
  });
}

void DeviceTree::InsertItem(int id, int parent, const QString& text) {
  QTreeWidgetItem* item = nullptr;
  // An unknown parent number yields null and puts the item at the top level, so a parent has to be
  // inserted before its children.
  if (QTreeWidgetItem* under = items_.value(parent)) {
    item = new QTreeWidgetItem(under, QStringList{text});
  } else {
    item = new QTreeWidgetItem(this, QStringList{text});
  }
  item->setData(0, kIdRole, id);
  items_.insert(id, item);
}

void DeviceTree::SelectItem(int id) {
  QTreeWidgetItem* item = items_.value(id);
  if (item == nullptr) return;
  // The calls below emit itemSelectionChanged before they return, so the flag silences the handler
  // just for their duration.
  announcing_ = false;
  setCurrentItem(item);
  item->setSelected(true);
  announcing_ = true;
}

int DeviceTree::SelectedItem() const {
  const auto selected = selectedItems();
  return selected.isEmpty() ? -1 : selected.first()->data(0, kIdRole).toInt();
}

bool DeviceTree::MayChangeTo(const QModelIndex& index) const {
  if (!index.isValid() || !guard_) return true;
  const auto selected = selectionModel()->selectedIndexes();
  // Clicking the item already selected does not trouble the guard.
  if (!selected.isEmpty() && selected.first() == index) return true;  // no change
  return guard_();
}

QItemSelectionModel::SelectionFlags DeviceTree::selectionCommand(const QModelIndex& index, const QEvent* event) const {
  // NoUpdate tells the view to leave the selection as it is, which is how a refused click has no
  // effect on it.
  if (!MayChangeTo(index)) return QItemSelectionModel::NoUpdate;
  return QTreeWidget::selectionCommand(index, event);
}

QModelIndex DeviceTree::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  // Keys do not move the cursor away from the selection while a change is refused.
  const QModelIndex next = QTreeWidget::moveCursor(action, modifiers);
  if (!MayChangeTo(next)) return currentIndex();
  return next;
}

}  // namespace hx::diag::ui
