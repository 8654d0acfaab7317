/*
 * Shows a CDiagPage with Qt widgets and joins the two in both directions: clicks, tree selection
 * and timers call the page's handlers, and the page drives the buttons, tree, log and timers
 * through the view methods here. The widget registers itself as the page's view and text measurer
 * when built and withdraws when destroyed, so the page must outlive it. The page's own
 * initialization waits until InitPage runs, at the latest when the widget is first shown.
 */
#include "pages/diag_page_widget.hpp"

#include <QPainter>
#include <QPushButton>

#include "widgets/board_picture.hpp"
#include "widgets/device_tree.hpp"
#include "widgets/log_list.hpp"
#include "widgets/qt_text.hpp"
#include "widgets/template_layout.hpp"

namespace hx::diag::ui {

DiagPageWidget::DiagPageWidget(CDiagPage& page, bool fileTests, QWidget* parent)
    : QWidget(parent),
      page_(page),
      timers_(this, [this](int id) { page_.OnTimer(id); }),
      picture_(BoardPictureWithTransparentWhite()) {
  setObjectName(QStringLiteral("diagPage"));
  auto* layout = new TemplateLayout(this, QSize(338, 205));

  log_ = new LogList(this);
  log_->setObjectName(QStringLiteral("testLog"));
  layout->Add(log_, QRect(11, 68, 208, 130), kGrow);

  layout->Add(AddButton(DiagControl::SelfTest, "Self Test"), QRect(10, 49, 40, 14));
  layout->Add(AddButton(DiagControl::ContinuousTest, "Continuous Test"), QRect(54, 49, 60, 14));
  layout->Add(AddButton(DiagControl::Reset, "Reset"), QRect(133, 49, 40, 14));
  layout->Add(AddButton(DiagControl::SaveLog, "Save Log"), QRect(178, 49, 40, 14));

  tree_ = new DeviceTree(this);
  tree_->setObjectName(QStringLiteral("deviceTree"));
  layout->Add(tree_, QRect(222, 14, 109, 168), kFollowRightGrowDown);
  tree_->SetSelectionGuard([this] { return page_.OnTreeSelChanging(); });
  connect(tree_, &DeviceTree::itemSelected, this, [this](int item) { page_.OnTreeSelChanged(item); });

  if (fileTests) {
    fileTests_ = new QPushButton(QStringLiteral("File Tests..."), this);
    fileTests_->setObjectName(QStringLiteral("fileTests"));
    // The tree above ends at 14 + 168 = 182, so this button starts 4 template units below it.
    layout->Add(fileTests_, QRect(222, 186, 109, 14), Anchor{1, 1, 0, 0});
    connect(fileTests_, &QPushButton::clicked, this, &DiagPageWidget::fileTestsRequested);
  }

  // These lookups rely on the AddButton calls above having filled buttons_; an id without a button
  // would give a null sender.
  connect(buttons_[DiagControl::SelfTest], &QPushButton::clicked, this, [this] { page_.OnSelfTest(); });
  connect(buttons_[DiagControl::ContinuousTest], &QPushButton::clicked, this, [this] { page_.OnContinuousTest(); });
  connect(buttons_[DiagControl::Reset], &QPushButton::clicked, this, [this] { page_.OnReset(); });
  connect(buttons_[DiagControl::SaveLog], &QPushButton::clicked, this, [this] { page_.OnSaveLog(); });

  // Registered last, because the view methods use log_, tree_ and buttons_, which must exist
  // before the page can call them.
  page_.SetView(this);
  page_.SetTextMeasurer(this);
}

DiagPageWidget::~DiagPageWidget() {
  // Withdrawn while the controls still exist; the QWidget destructor deletes the child widgets
  // only after this body has run.
  page_.SetView(nullptr);
  page_.SetTextMeasurer(nullptr);
}

QPushButton* DiagPageWidget::AddButton(DiagControl id, const char* text) {
  auto* button = new QPushButton(QString::fromLatin1(text), this);
  button->setObjectName(QStringLiteral("button%1").arg(static_cast<int>(id)));
  // Push buttons inside a QDialog are auto-default, which would let the Enter key press one of
  // them, Reset included.
  button->setAutoDefault(false);
  buttons_.insert(id, button);
  return button;
}

void DiagPageWidget::InitPage() {
  // A show event comes each time the page is shown again, but the page must be initialized once.
  // The flag is set before OnInitDialog, so a nested call returns at once.
  if (initialized_) return;
  initialized_ = true;
  page_.OnInitDialog();
  // The boards are in view from the start.
  tree_->expandAll();
}

void DiagPageWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  InitPage();
}

void DiagPageWidget::paintEvent(QPaintEvent*) {
  // The picture is drawn at a fixed position and is not scaled when the layout grows; child
  // widgets paint over it.
  QPainter painter(this);
  painter.drawImage(kBoardPictureX, kBoardPictureY, picture_);
}

void DiagPageWidget::SetButtonEnabled(DiagControl id, bool enabled) {
  // An id without a button gives null here, and the call is then ignored.
  if (QPushButton* b = buttons_.value(id)) b->setEnabled(enabled);
}

void DiagPageWidget::SetButtonText(DiagControl id, std::string_view text) {
  if (QPushButton* b = buttons_.value(id)) b->setText(ToQString(text));
}

void DiagPageWidget::InsertTreeItem(TreeItemId item, TreeItemId parent, std::string_view text) {
  tree_->InsertItem(item, parent, ToQString(text));
}

void DiagPageWidget::SelectTreeItem(TreeItemId item) { tree_->SelectItem(item); }

void DiagPageWidget::AddLogLine(std::string_view text) { log_->AddLine(ToQString(text)); }

int DiagPageWidget::LogTopIndex() const { return log_->TopIndex(); }

void DiagPageWidget::SetLogTopIndex(int index) { log_->SetTopIndex(index); }

void DiagPageWidget::SetLogHorizontalExtent(int pixels) { log_->SetHorizontalExtent(pixels); }

void DiagPageWidget::StartTimer(int id, int periodMs) { timers_.Start(id, periodMs); }

void DiagPageWidget::StopTimer(int id) { timers_.Stop(id); }

// Measured by the log list itself, so the width is that of the widget which shows the lines.
int DiagPageWidget::TextWidth(std::string_view text) const { return log_->LineWidth(ToQString(text)); }

}  // namespace hx::diag::ui
