#pragma once
// "Class HelixorDeviceEvent" in Qt: binds EventViewer. The instance name, hxTrapCause
// and hxDevName of the latest event, each in a labelled field.
#include <QDialog>

#include "viewers/event_viewer.hpp"

class QLineEdit;

namespace hx::diag::ui {

class EventViewerDialog : public QDialog, public EventViewerView {
  Q_OBJECT

 public:
  explicit EventViewerDialog(QWidget* parent = nullptr);
  ~EventViewerDialog() override;

  EventViewer& viewer() { return viewer_; }
  QLineEdit* instanceField() const { return instance_; }
  QLineEdit* trapCauseField() const { return trapCause_; }
  QLineEdit* devNameField() const { return devName_; }

  // EventViewerView
  void ShowEvent(std::string_view instanceName, std::string_view trapCause, std::string_view devName) override;
  void ShowError(std::string_view title, std::string_view text) override;

 Q_SIGNALS:
  void eventShown();

 private:
  QLineEdit* instance_ = nullptr;
  QLineEdit* trapCause_ = nullptr;
  QLineEdit* devName_ = nullptr;
  EventViewer viewer_;
};

}  // namespace hx::diag::ui
