/*
 * Runs an optional hook just before an editable combo box opens its list, so items the hook
 * refills are already there.
 */
#include "widgets/drop_down_combo.hpp"

namespace hx::diag::ui {

DropDownCombo::DropDownCombo(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(40);
}

void DropDownCombo::showPopup() {
  if (beforeDropDown_) beforeDropDown_();
  QComboBox::showPopup();
}

}  // namespace hx::diag::ui
