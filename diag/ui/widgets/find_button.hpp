#pragma once
// A dialog's push button found by its text.
#include <QPushButton>
#include <QString>

namespace hx::diag::ui {

inline QPushButton* FindButton(const QWidget* parent, const QString& text) {
  for (QPushButton* button : parent->findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

}  // namespace hx::diag::ui
