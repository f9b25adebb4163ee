#pragma once

#include <QDialog>

namespace calyra {

// The About box (dialog 100): the icon, the program's name and version, and
// OK (control 1). The main window opens it from its context menu.
// GUI thread only.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace calyra
