/*
 * Sets up the volume trackbar: range 0 to kMaximum, one step per arrow key and two per page key,
 * placed at kRect, focused only by Tab, and styled with a small channel and thumb.
 */
#include "ui/volume_slider.h"

namespace calyra {

VolumeSlider::VolumeSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setObjectName(QStringLiteral("1014"));
  setRange(0, kMaximum);
  setSingleStep(1);
  setPageStep(2);
  setGeometry(kRect);
  setFocusPolicy(Qt::TabFocus);
  // The channel and thumb of the position slider, smaller.
  setStyleSheet(QStringLiteral(
      "QSlider::groove:horizontal { height: 4px; border: 1px solid #2c313b; border-radius: 2px;"
      " background: #0b0c0f; }"
      "QSlider::sub-page:horizontal { border: 1px solid #339fff; border-radius: 2px; background: #0088ff; }"
      "QSlider::handle:horizontal { width: 8px; margin: -6px 0; border: 1px solid #0e1014; border-radius: 3px;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #eaeef3, stop:1 #bcc4cf); }"
      "QSlider::handle:horizontal:focus { border: 1px solid #0088ff; }"));
}

}  // namespace calyra
