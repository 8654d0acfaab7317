#include "pages/test_tools_widget.hpp"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

#include "viewers/event_viewer_dialog.hpp"
#include "viewers/information_viewer_dialog.hpp"
#include "widgets/single_window.hpp"
#include "widgets/template_layout.hpp"

namespace hx::diag::ui {

TestToolsWidget::TestToolsWidget(CTestTools& page, QWidget* parent) : QWidget(parent), page_(page) {
  setObjectName(QStringLiteral("testToolsPage"));
  auto* layout = new TemplateLayout(this, QSize(338, 205));
  simulateFailure_ = new QPushButton(QStringLiteral("Simulate Failure"), this);
  capiEnable_ = new QCheckBox(QStringLiteral("CAPI Enable"), this);
  auto* wmi = new QGroupBox(QStringLiteral("WMI"), this);
  information_ = new QPushButton(QStringLiteral("Test WMI Information"), this);
  events_ = new QPushButton(QStringLiteral("Test WMI Events"), this);
  for (QPushButton* b : {simulateFailure_, information_, events_}) b->setAutoDefault(false);
  layout->Add(simulateFailure_, QRect(17, 18, 60, 14));
  layout->Add(capiEnable_, QRect(17, 42, 56, 10));
  layout->Add(wmi, QRect(7, 61, 107, 66));
  layout->Add(information_, QRect(17, 78, 75, 14));
  layout->Add(events_, QRect(17, 99, 77, 14));
  wmi->lower();  // the buttons lie on the group box

  connect(simulateFailure_, &QPushButton::clicked, this, [this] { page_.OnSimulateFailure(); });
  // A click has changed the box by the time the page reads it.
  connect(capiEnable_, &QCheckBox::clicked, this, [this] { page_.OnCapiEnable(); });
  connect(information_, &QPushButton::clicked, this, [this] { OpenInformationViewer(); });
  connect(events_, &QPushButton::clicked, this, [this] { OpenEventViewer(); });
  page_.SetView(this);
}

TestToolsWidget::~TestToolsWidget() { page_.SetView(nullptr); }

bool TestToolsWidget::IsCapiEnableChecked() const { return capiEnable_->isChecked(); }

void TestToolsWidget::SetCapiEnableChecked(bool checked) { capiEnable_->setChecked(checked); }

void TestToolsWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  InitPage();
}

void TestToolsWidget::InitPage() {
  if (initialized_) return;
  initialized_ = true;
  page_.OnInitDialog();
}

// Each viewer loads, or subscribes, once it is up, as the pages it stands for did.
InformationViewerDialog* TestToolsWidget::OpenInformationViewer() {
  return ShowSingleWindow<InformationViewerDialog>(
      informationViewer_, [this] { return new InformationViewerDialog(this); },
      [](InformationViewerDialog* viewer) { viewer->viewer().Load(); });
}

// "Test WMI Events" on the open viewer loads it again, as a browser would the page:
// it subscribes again unless events flow.
EventViewerDialog* TestToolsWidget::OpenEventViewer() {
  const bool open = !eventViewer_.isNull();
  EventViewerDialog* viewer = ShowSingleWindow<EventViewerDialog>(
      eventViewer_, [this] { return new EventViewerDialog(this); },
      [](EventViewerDialog* fresh) { fresh->viewer().Start(); });
  if (open) viewer->viewer().Start();
  return viewer;
}

}  // namespace hx::diag::ui
