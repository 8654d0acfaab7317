#pragma once
// An editable drop-down list that tells its owner before its list opens, so the list
// can be refilled first (the board test page's file lists refill on opening).
#include <QComboBox>
#include <functional>

namespace hx::diag::ui {

class DropDownCombo : public QComboBox {
  Q_OBJECT

 public:
  explicit DropDownCombo(QWidget* parent = nullptr);
  void SetBeforeDropDown(std::function<void()> hook) { beforeDropDown_ = std::move(hook); }
  void showPopup() override;

 private:
  std::function<void()> beforeDropDown_;
};

}  // namespace hx::diag::ui
