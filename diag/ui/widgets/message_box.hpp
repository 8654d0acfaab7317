#pragma once
// A message for the operator that does not stop the program: a window-modal message
// box that closes itself, so no nested event loop runs while it is up.
#include <QString>

class QMessageBox;
class QWidget;

namespace hx::diag::ui {

QMessageBox* ShowMessageBox(QWidget* parent, const QString& title, const QString& text);

}  // namespace hx::diag::ui
