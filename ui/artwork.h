#pragma once

#include <QPixmap>
#include <QString>

namespace calyra {

// The bitmaps built into the program (res/, as Qt resources), by resource
// name: "PLAYU", "141" ... A name without a bitmap gives a null pixmap.
// GUI thread only (QPixmap).
QPixmap LoadBitmap(const QString& name);

}  // namespace calyra
