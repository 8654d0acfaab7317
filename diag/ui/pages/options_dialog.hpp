#pragma once
// The crypto test options (template 108 "Options") in Qt: binds COptionsPage. The
// direction, cipher and authentication radio groups, the packet and fragment counts,
// and one edit per byte of the initial vector, the cipher key and the authentication
// key. OK takes the values through the page's data exchange; a refused entry is
// reported and keeps the focus. DES and 3DES are shown as not applying while the
// direction is None.
#include <QDialog>
#include <QHash>

#include "hx/diag/options_page.hpp"

class QButtonGroup;
class QLineEdit;
class QRadioButton;

namespace hx::diag::ui {

class TemplateLayout;

class OptionsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit OptionsDialog(COptionsPage& page, QWidget* parent = nullptr);

  COptionsPage& page() const { return page_; }
  QLineEdit* edit(int controlId) const { return edits_.value(controlId); }
  QRadioButton* radio(OptionsControl id) const { return radios_.value(static_cast<int>(id)); }
  // The controls show the page's members.
  void ShowValues();
  void accept() override;

 private:
  QLineEdit* AddEdit(TemplateLayout* layout, int controlId, QRect units);
  QButtonGroup* AddRadioGroup(TemplateLayout* layout, const char* title, QRect units,
                              std::initializer_list<std::pair<OptionsControl, const char*>> buttons);
  // What the controls hold.
  OptionsPageControls Controls() const;
  void ShowCipherState();

  COptionsPage& page_;
  QHash<int, QLineEdit*> edits_;
  QHash<int, QRadioButton*> radios_;
  QButtonGroup* direction_ = nullptr;
  QButtonGroup* cipher_ = nullptr;
  QButtonGroup* auth_ = nullptr;
};

}  // namespace hx::diag::ui
