#pragma once
// The hardware throughput page in Qt: binds CThroughputPage. The program carries no
// template for it, so this is our layout: the packet test and the key test side by
// side, each with its size or key length, threads, duration (days, hours, minutes,
// seconds), the operations and errors counted, and its Start Test button; under them
// the page's last message. Shown as the "Throughput" tab when the "TestTools" setting
// exists.
#include <QHash>
#include <QWidget>

#include "hx/diag/throughput_page.hpp"
#include "hx/diag/throughput_view.hpp"
#include "widgets/page_timers.hpp"

class QLabel;

namespace hx::diag::ui {

class TemplateLayout;

class ThroughputWidget : public QWidget, public ThroughputPageView {
  Q_OBJECT

 public:
  explicit ThroughputWidget(CThroughputPage& page, QWidget* parent = nullptr);
  ~ThroughputWidget() override;

  CThroughputPage& page() const { return page_; }
  // The control with this id (the page's numbering), or nullptr.
  QWidget* control(ThroughputControl id) const { return controls_.value(static_cast<int>(id)); }
  // The page's first showing; runs once, when the tab is first shown or earlier when called.
  void InitPage();

  // ThroughputPageView
  void AddComboItem(ThroughputControl combo, std::string_view text) override;
  std::string ControlText(ThroughputControl control) const override;
  void SetControlText(ThroughputControl control, std::string_view text) override;
  void SetControlEnabled(ThroughputControl control, bool enabled) override;
  void ShowExchangeFailure(ThroughputControl control, std::string_view message) override;
  void ShowMessage(std::string_view text) override;
  void StartTimer(int id, int periodMs) override;
  void StopTimer(int id) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // One test's group at horizontal position x (dialog units). With numberedLabels its
  // nine labels and its group box carry the ids 1080 to 1088 and 1091 (the key test's).
  void AddTestGroup(TemplateLayout* layout, ThroughputTest test, int x, const QString& title,
                    const QString& choiceLabel, bool numberedLabels);
  void Register(int id, QWidget* widget) { controls_.insert(id, widget); }

  CThroughputPage& page_;
  QHash<int, QWidget*> controls_;
  QLabel* message_ = nullptr;  // the page's last message, under the two tests
  PageTimers timers_;
  bool initialized_ = false;
};

}  // namespace hx::diag::ui
