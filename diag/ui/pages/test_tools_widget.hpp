#pragma once
// The test tools page (template 160) in Qt: binds CTestTools for Simulate Failure
// and CAPI Enable (the page registers the offload and sets the switches), and opens
// the two viewers of the driver's management data, "Class HelixorDeviceInformation"
// and "Class HelixorDeviceEvent", as dialogs.
#include <QPointer>
#include <QWidget>

#include "hx/diag/test_tools_page.hpp"
#include "hx/diag/test_tools_view.hpp"

class QCheckBox;
class QPushButton;

namespace hx::diag::ui {

class InformationViewerDialog;
class EventViewerDialog;

class TestToolsWidget : public QWidget, public TestToolsView {
  Q_OBJECT

 public:
  explicit TestToolsWidget(CTestTools& page, QWidget* parent = nullptr);
  ~TestToolsWidget() override;

  CTestTools& page() const { return page_; }
  QPushButton* simulateFailureButton() const { return simulateFailure_; }
  QCheckBox* capiEnableBox() const { return capiEnable_; }
  QPushButton* informationButton() const { return information_; }
  QPushButton* eventsButton() const { return events_; }

  // The page's first showing: the check box takes the page's value.
  void InitPage();
  // The viewers, opened (or raised when open) as the buttons do.
  InformationViewerDialog* OpenInformationViewer();
  EventViewerDialog* OpenEventViewer();

  // TestToolsView: the "CAPI Enable" box.
  bool IsCapiEnableChecked() const override;
  void SetCapiEnableChecked(bool checked) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  CTestTools& page_;
  bool initialized_ = false;
  QPushButton* simulateFailure_ = nullptr;
  QCheckBox* capiEnable_ = nullptr;
  QPushButton* information_ = nullptr;
  QPushButton* events_ = nullptr;
  QPointer<InformationViewerDialog> informationViewer_;
  QPointer<EventViewerDialog> eventViewer_;
};

}  // namespace hx::diag::ui
