#include "ui/artwork.h"

// A static library's resources are registered only when asked for by name;
// the macro must be used outside any namespace.
static void RegisterArtwork() { Q_INIT_RESOURCE(artwork); }

namespace calyra {

QPixmap LoadBitmap(const QString& name) {
  [[maybe_unused]] static const bool registered = (RegisterArtwork(), true);
  return QPixmap(QStringLiteral(":/res/") + name + QStringLiteral(".bmp"));
}

}  // namespace calyra
