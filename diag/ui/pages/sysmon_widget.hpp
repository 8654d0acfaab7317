#pragma once
// The system monitor page (template 166) in Qt: a live line chart of performance
// counters filling the page, with the monitor's own ways to add counters ("Add
// Counters...") and remove the one chosen in the list under the chart ("Remove").
// It binds SystemMonitor and samples through a CounterSampler once a second from the
// first time the page is shown; the chart starts empty.
#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "monitor/system_monitor.hpp"

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QPushButton;
class QTreeWidget;
class QValueAxis;

namespace hx::diag::ui {

class AddCountersDialog;

class SysmonWidget : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSamplePeriodMs = 1000;

  explicit SysmonWidget(QWidget* parent = nullptr);
  ~SysmonWidget() override;

  SystemMonitor& monitor() { return monitor_; }
  QChart* chart() const { return chart_; }
  // Per charted counter, in the order added, its lines: one per stretch of values
  // between the gaps of an outage (at least one, empty before the first value).
  const QList<QList<QLineSeries*>>& lines() const { return lines_; }
  QTreeWidget* counterList() const { return list_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* removeButton() const { return remove_; }

  // Starts sampling (the first showing does it).
  void StartSampling();
  // Opens "Add Counters" (non-modal); the open one when it is up.
  AddCountersDialog* OpenAddCounters();
  void AddCounters(const std::vector<CounterId>& ids);
  void RemoveChosenCounter();

 Q_SIGNALS:
  void sampled();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnSample(const CounterSample& sample);
  void Redraw();
  // A line of counter `index` on the chart, in its colour.
  QLineSeries* AddLine(std::size_t index);

  SystemMonitor monitor_;
  QChart* chart_ = nullptr;
  QChartView* view_ = nullptr;
  QValueAxis* timeAxis_ = nullptr;
  QValueAxis* valueAxis_ = nullptr;
  QList<QList<QLineSeries*>> lines_;
  QTreeWidget* list_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
  QLabel* status_ = nullptr;
  QPointer<AddCountersDialog> addDialog_;
  std::unique_ptr<CounterSampler> sampler_;  // last: it stops first
};

}  // namespace hx::diag::ui
