/*
 * Shows a warning box and returns at once; the box deletes itself once closed.
 */
#include "ui/warning_box.h"

#include <QMessageBox>

namespace calyra {

void ShowWarning(QWidget* parent, const QString& caption, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // open() does not wait for the user, so the box stays on the heap until closed.
  box->open();
}

}  // namespace calyra
