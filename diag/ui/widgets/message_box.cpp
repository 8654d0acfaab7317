/*
 * Opens a heap-allocated information box and returns at once; the returned pointer is valid only
 * until the box closes.
 */
#include "widgets/message_box.hpp"

#include <QMessageBox>

namespace hx::diag::ui {

QMessageBox* ShowMessageBox(QWidget* parent, const QString& title, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  return box;
}

}  // namespace hx::diag::ui
