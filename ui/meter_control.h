#pragma once

#include <QBrush>
#include <QPixmap>
#include <QSize>
#include <QWidget>

#include "ui/dialog_units.h"
#include "ui/level_meter.h"

class QPaintEvent;

namespace calyra {

// One level-meter control, 1011 (left) or 1012 (right), 10 × 81 dialog
// units: paints one channel of a LevelMeter row by row, lit rows from the
// same rows of bitmap 141, marker rows in RGB(0, 136, 255), the rest black.
// Painting reads the rows only; LevelMeterView tells the control which rows
// to repaint. The control id is the objectName. GUI thread only.
class MeterControl : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize kSize = DialogSize(10, 81);

  explicit MeterControl(int controlId, QWidget* parent = nullptr);

  // Paints `channel` of `meter` from now on (none: black). The meter must
  // stay until it is replaced or the control is gone.
  void Show(const LevelMeter* meter, LevelMeter::Channel channel);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const LevelMeter* meter_ = nullptr;
  LevelMeter::Channel channel_ = LevelMeter::kLeft;
  // Prepared once: bitmap 141 on black at the control's size, and the brushes.
  QPixmap lit_;
  QBrush black_;
  QBrush marker_;
};

}  // namespace calyra
