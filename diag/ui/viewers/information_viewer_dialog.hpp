#pragma once
// "Class HelixorDeviceInformation" in Qt: binds InformationViewer. The path in a wide
// field, the ten properties in fields labelled with their names and a colon, and the
// buttons Next, Previous, Refresh and Change.
#include <QDialog>
#include <QList>

#include "viewers/information_viewer.hpp"

class QLineEdit;
class QPushButton;

namespace hx::diag::ui {

class InformationViewerDialog : public QDialog, public InformationViewerView {
  Q_OBJECT

 public:
  explicit InformationViewerDialog(QWidget* parent = nullptr);

  InformationViewer& viewer() { return viewer_; }
  QLineEdit* pathField() const { return path_; }
  QLineEdit* field(std::size_t i) const { return fields_.value(static_cast<qsizetype>(i)); }

  // InformationViewerView
  void ShowPath(std::string_view path) override;
  void ShowValues(const PropertyValues& values) override;
  void SetEditable(bool editable) override;
  PropertyValues EnteredValues() const override;
  void ShowMessage(std::string_view text) override;

 private:
  InformationViewer viewer_{*this};
  QLineEdit* path_ = nullptr;
  QList<QLineEdit*> fields_;
  QPushButton* change_ = nullptr;
};

}  // namespace hx::diag::ui
