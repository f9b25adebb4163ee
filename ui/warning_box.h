#pragma once

#include <QString>

class QWidget;

namespace calyra {

// A warning message box with an OK button over `parent`, shown window-modal
// without waiting for it and deleted when closed. GUI thread only.
void ShowWarning(QWidget* parent, const QString& caption, const QString& text);

}  // namespace calyra
