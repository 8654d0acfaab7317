/*
 * Builds the packet test and key test groups in code and acts as the view through which the
 * throughput page reads and writes them. AddTestGroup creates the widgets of one test and
 * registers them in a hash under the page's numeric ids; the view methods look a widget up there
 * and cast it to the kind they can handle. Clicks and timer ticks go to the page, which answers
 * through the same view methods. The constructor attaches the view, InitPage starts the page at
 * the first showing, and the destructor detaches the view.
 */
#include "pages/throughput_widget.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "widgets/message_box.hpp"
#include "widgets/qt_text.hpp"
#include "widgets/template_layout.hpp"

namespace hx::diag::ui {

namespace {

// Ids of the key test's labels (1080 to 1088) and group box (1091), which the page
// disables with the key test's controls.
constexpr int kFirstKeyLabelId = 1080;
constexpr int kKeyGroupId = 1091;

}  // namespace

ThroughputWidget::ThroughputWidget(CThroughputPage& page, QWidget* parent)
    : QWidget(parent), page_(page), timers_(this, [this](int id) { page_.OnTimer(id); }) {
  setObjectName(QStringLiteral("throughputPage"));
  auto* layout = new TemplateLayout(this, QSize(338, 205));
  AddTestGroup(layout, ThroughputTest::Packet, 7, QStringLiteral("Packet Test"), QStringLiteral("Packet size:"), false);
  // Each group is 158 units wide, so the first spans 7 to 165 and the second 173 to 331, which
  // leaves 8 between them and 7 to the right edge at 338.
  AddTestGroup(layout, ThroughputTest::Key, 173, QStringLiteral("Key Test"), QStringLiteral("Key length:"), true);
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("throughputMessage"));
  message_->setWordWrap(true);
  layout->Add(message_, QRect(7, 174, 324, 24));
  // Attached last, so that a call from the page finds every control registered and message_
  // created.
  page_.SetView(this);
}

// The page is only referenced and may live on, so it must not keep a pointer to a destroyed view.
ThroughputWidget::~ThroughputWidget() { page_.SetView(nullptr); }

void ThroughputWidget::AddTestGroup(TemplateLayout* layout, ThroughputTest test, int x, const QString& title,
                                    const QString& choiceLabel, bool numberedLabels) {
  const ThroughputTestControls& ids = CThroughputPage::ControlsOf(test);
  int nextLabelId = kFirstKeyLabelId;
  auto* group = new QGroupBox(title, this);
  layout->Add(group, QRect(x, 7, 158, 162));
  if (numberedLabels) Register(kKeyGroupId, group);
  auto label = [&](const QString& text, QRect units) {
    auto* l = new QLabel(text, this);
    layout->Add(l, units);
    // Ids follow the order of creation: the choice label gets 1080, Threads 1081, Duration 1082,
    // the four time parts 1083 to 1086, Operations 1087 and Errors 1088. A label added or moved
    // shifts the ids after it.
    if (numberedLabels) Register(nextLabelId++, l);
  };
  auto edit = [&](ThroughputControl id, QRect units, bool readOnly) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QStringLiteral("control%1").arg(static_cast<int>(id)));
    e->setReadOnly(readOnly);
    e->setAlignment(Qt::AlignRight);
    layout->Add(e, units);
    Register(static_cast<int>(id), e);
  };

  label(choiceLabel, QRect(x + 8, 24, 60, 8));
  auto* choice = new QComboBox(this);
  choice->setObjectName(QStringLiteral("control%1").arg(static_cast<int>(ids.choice)));
  layout->Add(choice, QRect(x + 72, 21, 76, 13));
  Register(static_cast<int>(ids.choice), choice);

  label(QStringLiteral("Threads:"), QRect(x + 8, 42, 60, 8));
  edit(ids.threads, QRect(x + 72, 40, 36, 12), false);

  label(QStringLiteral("Duration:"), QRect(x + 8, 60, 60, 8));
  const ThroughputControl parts[] = {ids.days, ids.hours, ids.minutes, ids.seconds};
  const char* partNames[] = {"Days", "Hours", "Min", "Sec"};
  for (int i = 0; i < 4; ++i) {
    label(QString::fromLatin1(partNames[i]), QRect(x + 8 + i * 36, 72, 32, 8));
    // The four fields step by 36 units; the last runs from x + 116 to x + 148, in line with the
    // right edge of the choice box.
    edit(parts[i], QRect(x + 8 + i * 36, 81, 32, 12), false);
  }

  label(QStringLiteral("Operations:"), QRect(x + 8, 106, 60, 8));
  edit(ids.operations, QRect(x + 72, 104, 76, 12), true);
  label(QStringLiteral("Errors:"), QRect(x + 8, 124, 60, 8));
  edit(ids.errors, QRect(x + 72, 122, 76, 12), true);

  auto* button = new QPushButton(QStringLiteral("Start Test"), this);
  button->setObjectName(QStringLiteral("control%1").arg(static_cast<int>(ids.button)));
  // Push buttons in a dialog are auto-default in Qt, so without this Enter in a field could press
  // the button and start a test.
  button->setAutoDefault(false);
  layout->Add(button, QRect(x + 8, 144, 140, 16));
  Register(static_cast<int>(ids.button), button);
  // The test is captured by value because the slot runs after this function has returned.
  connect(button, &QPushButton::clicked, this, [this, test] {
    if (test == ThroughputTest::Packet) {
      page_.OnPacketButton();
    } else {
      page_.OnKeyButton();
    }
  });
  group->lower();  // the controls lie on the group box
}

void ThroughputWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  InitPage();
}

void ThroughputWidget::InitPage() {
  // Show events come again whenever the tab is shown anew. The flag is set before the page is
  // called, so a nested call returns here too.
  if (initialized_) return;
  initialized_ = true;
  page_.OnInitDialog();
}

void ThroughputWidget::AddComboItem(ThroughputControl id, std::string_view text) {
  if (auto* combo = qobject_cast<QComboBox*>(control(id))) {
    combo->addItem(ToQString(text));
    // Qt selects the first item added to an empty box by itself, so the selection is cleared after
    // each insertion.
    combo->setCurrentIndex(-1);  // none selected until the operator chooses
  }
}

// An unregistered id gives a null widget, which the casts pass on as null, so the result is an
// empty string. A combo box without a selection also reads as empty.
std::string ThroughputWidget::ControlText(ThroughputControl id) const {
  QWidget* widget = control(id);
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return ToStdString(combo->currentText());
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return ToStdString(edit->text());
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return ToStdString(button->text());
  return {};
}

void ThroughputWidget::SetControlText(ThroughputControl id, std::string_view text) {
  QWidget* widget = control(id);
  if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    // findText gives -1 for a text that is not in the list, which clears the selection.
    combo->setCurrentIndex(combo->findText(ToQString(text)));
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(ToQString(text));
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(ToQString(text));
    button->repaint();  // "Initializing Test..." and "Stopping Test..." show while the page works
  }
}

void ThroughputWidget::SetControlEnabled(ThroughputControl id, bool enabled) {
  if (QWidget* widget = control(id)) widget->setEnabled(enabled);
}

void ThroughputWidget::ShowExchangeFailure(ThroughputControl id, std::string_view message) {
  ShowMessageBox(this, window()->windowTitle(), ToQString(message));
  if (QWidget* widget = control(id)) widget->setFocus();
}

void ThroughputWidget::ShowMessage(std::string_view text) { message_->setText(ToQString(text)); }

void ThroughputWidget::StartTimer(int id, int periodMs) { timers_.Start(id, periodMs); }

void ThroughputWidget::StopTimer(int id) { timers_.Stop(id); }

}  // namespace hx::diag::ui
