#pragma once
// The system monitor's "Add Counters" dialog, as a performance monitor offers it: a
// performance object, then its counters and its instances, each list with several
// choices; Add charts every chosen counter of every chosen instance.
#include <QDialog>
#include <vector>

#include "monitor/system_monitor.hpp"

class QComboBox;
class QListWidget;
class QPushButton;

namespace hx::diag::ui {

class AddCountersDialog : public QDialog {
  Q_OBJECT

 public:
  // Offers what the monitor's last sample holds.
  AddCountersDialog(const SystemMonitor& monitor, QWidget* parent = nullptr);

  QComboBox* objects() const { return objects_; }
  QListWidget* counters() const { return counters_; }
  QListWidget* instances() const { return instances_; }
  QPushButton* addButton() const { return add_; }
  std::vector<CounterId> Chosen() const;

 Q_SIGNALS:
  void countersChosen(const std::vector<CounterId>& ids);

 private:
  void FillObject(const QString& object);

  const SystemMonitor& monitor_;
  QComboBox* objects_ = nullptr;
  QListWidget* counters_ = nullptr;
  QListWidget* instances_ = nullptr;
  QPushButton* add_ = nullptr;
};

}  // namespace hx::diag::ui
