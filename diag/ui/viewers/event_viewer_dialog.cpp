/*
 * Builds a window of read-only fields and acts as the view of the EventViewer it holds. An
 * arriving event is queued to this dialog's thread, where the viewer calls ShowEvent to fill the
 * fields. Construction does not subscribe; that takes a call to viewer().Start().
 */
#include "viewers/event_viewer_dialog.hpp"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "viewers/viewer_heading.hpp"
#include "widgets/message_box.hpp"
#include "widgets/qt_text.hpp"

namespace hx::diag::ui {

EventViewerDialog::EventViewerDialog(QWidget* parent)
    : QDialog(parent),
      // Events arrive on the subscription's thread; they are shown on this dialog's.
      // A call still queued when the dialog goes is dropped with it.
      viewer_(*this, [this](std::function<void()> show) {
        QMetaObject::invokeMethod(this, std::move(show), Qt::QueuedConnection);
      }) {
  setObjectName(QStringLiteral("eventViewer"));
  setWindowTitle(QString::fromLatin1(kEventViewerHeading));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeViewerHeading(kEventViewerHeading, this));
  auto* form = new QFormLayout;
  auto field = [&](const char* label, const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    // Room for about 40 average characters: 280 pixels where the average is 7.
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 40);
    form->addRow(QString::fromLatin1(label), edit);
    return edit;
  };
  instance_ = field(kEventInstanceLabel, "instanceName");
  trapCause_ = field(kEventTrapCauseLabel, "hxTrapCause");
  devName_ = field(kEventDevNameLabel, "hxDevName");
  layout->addLayout(form);
  layout->addStretch();
}

// viewer_ is the last member declared, so it is destroyed first and its subscription ends while
// the dialog it calls back into still exists.
EventViewerDialog::~EventViewerDialog() = default;

void EventViewerDialog::ShowEvent(std::string_view instanceName, std::string_view trapCause, std::string_view devName) {
  instance_->setText(ToQString(instanceName));
  trapCause_->setText(ToQString(trapCause));
  devName_->setText(ToQString(devName));
  // Emitted after all three fields are set, so a directly connected slot reads the values of a
  // single event.
  Q_EMIT eventShown();
}

void EventViewerDialog::ShowError(std::string_view title, std::string_view text) {
  ShowMessageBox(this, ToQString(title), ToQString(text));
}

}  // namespace hx::diag::ui
