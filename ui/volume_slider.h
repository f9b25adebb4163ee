#pragma once

#include <QRect>
#include <QSlider>

#include "ui/dialog_units.h"

namespace calyra {

// The volume slider (control 1014): a plain horizontal trackbar, 0 (quietest)
// to 8 (loudest), one step per arrow key. The main window sets the engine's
// attenuation to 8 less its position.
// The control id is the objectName. GUI thread only.
class VolumeSlider : public QSlider {
  Q_OBJECT

 public:
  static constexpr QRect kRect = DialogRect(233, 93, 37, 11);
  static constexpr int kMaximum = 8;

  explicit VolumeSlider(QWidget* parent = nullptr);
};

}  // namespace calyra
