/*
 * Builds the viewer's window and relays both ways: a button click calls a method of viewer_, which
 * answers through the view overrides that fill, read or disable the widgets. The constructor reads
 * no instances, so the fields stay empty until Load is called through viewer().
 */
#include "viewers/information_viewer_dialog.hpp"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "viewers/viewer_heading.hpp"
#include "widgets/message_box.hpp"
#include "widgets/qt_text.hpp"

namespace hx::diag::ui {

namespace mgmt = devaccess::management;

InformationViewerDialog::InformationViewerDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("informationViewer"));
  setWindowTitle(QString::fromLatin1(kInformationViewerHeading));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeViewerHeading(kInformationViewerHeading, this));

  path_ = new QLineEdit(this);
  path_->setObjectName(QStringLiteral("path"));
  path_->setReadOnly(true);
  path_->setMinimumWidth(path_->fontMetrics().averageCharWidth() * 60);
  layout->addWidget(path_);

  auto* form = new QFormLayout;
  // The order of fields_ is the order of kInformationProperties; ShowValues and EnteredValues pair
  // fields with values by index alone, so the two must stay in step.
  for (std::string_view property : mgmt::kInformationProperties) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(ToQString(property));
    fields_.append(edit);
    form->addRow(ToQString(property) + QLatin1Char(':'), edit);
  }
  layout->addLayout(form);

  auto* row = new QHBoxLayout;
  auto add = [&](const char* text, void (InformationViewer::*action)()) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    // Push buttons in a QDialog are auto-default, so without this Enter in a field could press
    // one, such as Previous, and replace what was typed.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, action] { (viewer_.*action)(); });
    row->addWidget(b);
    return b;
  };
  add("Previous", &InformationViewer::Previous);
  add("Next", &InformationViewer::Next);
  add("Refresh", &InformationViewer::Refresh);
  // Change alone is kept, for SetEditable to disable; the other buttons stay usable after a failed
  // read, so the operator can retry or move on.
  change_ = add("Change", &InformationViewer::Change);
  row->addStretch();
  layout->addLayout(row);
}

void InformationViewerDialog::ShowPath(std::string_view path) { path_->setText(ToQString(path)); }

void InformationViewerDialog::ShowValues(const PropertyValues& values) {
  // An empty PropertyValues holds an empty string for each property, so passing {} clears every
  // field.
  for (std::size_t i = 0; i < values.size(); ++i) fields_[static_cast<qsizetype>(i)]->setText(ToQString(values[i]));
}

void InformationViewerDialog::SetEditable(bool editable) {
  for (QLineEdit* field : fields_) field->setEnabled(editable);
  change_->setEnabled(editable);
}

PropertyValues InformationViewerDialog::EnteredValues() const {
  PropertyValues values;
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = ToStdString(fields_[static_cast<qsizetype>(i)]->text());
  return values;
}

void InformationViewerDialog::ShowMessage(std::string_view text) {
  ShowMessageBox(this, windowTitle(), ToQString(text));
}

}  // namespace hx::diag::ui
