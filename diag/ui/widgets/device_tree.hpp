#pragma once
// The device tree: items numbered by the board test page, with buttons, lines and
// lines at the root, the selection always shown. A selection change the user starts
// is first put to a guard, and a refused change leaves the selection as it was.
#include <QHash>
#include <QTreeWidget>
#include <functional>

namespace hx::diag::ui {

class DeviceTree : public QTreeWidget {
  Q_OBJECT

 public:
  explicit DeviceTree(QWidget* parent = nullptr);

  // Asked before the user's click or key moves the selection; false keeps it.
  void SetSelectionGuard(std::function<bool()> guard) { guard_ = std::move(guard); }

  // parent -1: at the top level.
  void InsertItem(int id, int parent, const QString& text);
  // Selects an item without announcing it (a selection the page has made).
  void SelectItem(int id);
  int SelectedItem() const;  // -1 when none
  QTreeWidgetItem* Item(int id) const { return items_.value(id); }

 Q_SIGNALS:
  // The user changed the selection (the guard allowed it).
  void itemSelected(int id);

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event = nullptr) const override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

 private:
  bool MayChangeTo(const QModelIndex& index) const;

  std::function<bool()> guard_;
  QHash<int, QTreeWidgetItem*> items_;
  bool announcing_ = true;
};

}  // namespace hx::diag::ui
