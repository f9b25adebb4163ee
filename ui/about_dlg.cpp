/*
 * Builds the About dialog: the icon on the left over two rows, the name with its version and a
 * short description beside it, and OK under them on the right. OK accepts the dialog, and the
 * layout fixes the dialog's size.
 */
#include "ui/about_dlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "settings/app_settings.h"
#include "ui/artwork.h"

namespace calyra {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  // The object name holds the dialog's number, and the OK button's holds its control number.
  setObjectName(QStringLiteral("100"));
  setWindowTitle(QStringLiteral("About Calyra"));
  auto* icon = new QLabel(this);
  icon->setPixmap(LoadBitmap(QStringLiteral("128")));
  // The version is UTF-8 text of known length, so no terminating zero is needed.
  const QString version = QString::fromUtf8(kVersionText.data(), static_cast<qsizetype>(kVersionText.size()));
  auto* name = new QLabel(QStringLiteral("Calyra Version %1").arg(version), this);
  auto* about = new QLabel(QStringLiteral("A music player that crossfades its play list,\n"
                                          "and a test signal generator."),
                           this);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QGridLayout(this);
  layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  layout->addWidget(name, 0, 1);
  layout->addWidget(about, 1, 1);
  layout->addWidget(ok, 2, 1, Qt::AlignRight);
  // The dialog takes its layout's size and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace calyra
