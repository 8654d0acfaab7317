/*
 * Builds a dialog whose counter and instance lists follow the chosen performance object, and emits
 * the selected combinations as counter ids. Add emits Chosen() and leaves the dialog open, so
 * several objects can be charted in one visit. The monitor is held by reference and must outlive
 * the dialog. Objects are read from it once, in the constructor, but counters and instances are
 * read again whenever the object changes.
 */
#include "pages/add_counters_dialog.hpp"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "widgets/qt_text.hpp"

namespace hx::diag::ui {

AddCountersDialog::AddCountersDialog(const SystemMonitor& monitor, QWidget* parent)
    : QDialog(parent), monitor_(monitor) {
  setObjectName(QStringLiteral("addCounters"));
  setWindowTitle(QStringLiteral("Add Counters"));
  auto* grid = new QGridLayout(this);
  objects_ = new QComboBox(this);
  counters_ = new QListWidget(this);
  instances_ = new QListWidget(this);
  counters_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  instances_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grid->addWidget(new QLabel(QStringLiteral("Performance object:"), this), 0, 0, 1, 2);
  grid->addWidget(objects_, 1, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Select counters from list:"), this), 2, 0);
  grid->addWidget(new QLabel(QStringLiteral("Select instances from list:"), this), 2, 1);
  grid->addWidget(counters_, 3, 0);
  grid->addWidget(instances_, 3, 1);
  auto* buttons = new QDialogButtonBox(this);
  add_ = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::ActionRole);
  buttons->addButton(QDialogButtonBox::Close);
  grid->addWidget(buttons, 4, 0, 1, 2);

  for (const std::string& object : monitor_.Objects()) objects_->addItem(ToQString(object));
  connect(objects_, &QComboBox::currentTextChanged, this, &AddCountersDialog::FillObject);
  connect(add_, &QPushButton::clicked, this, [this] { Q_EMIT countersChosen(Chosen()); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The objects were added before the signal was connected, so the lists for the first one must be
  // filled here.
  FillObject(objects_->currentText());
}

void AddCountersDialog::FillObject(const QString& object) {
  counters_->clear();
  instances_->clear();
  const std::string name = ToStdString(object);
  for (const std::string& counter : monitor_.Counters(name)) counters_->addItem(ToQString(counter));
  for (const std::string& instance : monitor_.Instances(name)) instances_->addItem(ToQString(instance));
  // The first of each chosen, as a monitor offers them.
  if (counters_->count() > 0) counters_->item(0)->setSelected(true);
  if (instances_->count() > 0) instances_->item(0)->setSelected(true);
  instances_->setEnabled(instances_->count() > 0);
}

// Pairs each selected counter with each selected instance: two counters and three instances give
// six ids, grouped by counter.
std::vector<CounterId> AddCountersDialog::Chosen() const {
  std::vector<CounterId> ids;
  const std::string object = ToStdString(objects_->currentText());
  std::vector<std::string> instances;
  for (const QListWidgetItem* item : instances_->selectedItems()) instances.push_back(ToStdString(item->text()));
  // The test is on the number of rows, not on the selection. One empty instance makes the loop
  // below yield one id per counter, whereas an object that has instances but none selected yields
  // no ids.
  if (instances_->count() == 0) instances.push_back({});  // an object without instances
  for (const QListWidgetItem* counter : counters_->selectedItems()) {
    for (const std::string& instance : instances) ids.push_back({object, ToStdString(counter->text()), instance});
  }
  return ids;
}

}  // namespace hx::diag::ui
