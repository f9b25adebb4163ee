/*
 * Ties a LevelMeter to its two controls: each Update advances the meter, then takes each channel's
 * changed rows and asks the matching control to repaint just that band of rows.
 */
#include "ui/level_meter_view.h"

#include <QRect>

namespace calyra {

LevelMeterView::LevelMeterView(MeterControl& left, MeterControl& right, QObject* parent)
    : QObject(parent), controls_{&left, &right}, meter_(left.height(), right.height()) {
  left.Show(&meter_, LevelMeter::kLeft);
  right.Show(&meter_, LevelMeter::kRight);
}

LevelMeterView::~LevelMeterView() {
  for (const QPointer<MeterControl>& control : controls_) {
    // Each control that still exists is unhooked, so it stops reading the meter that goes with
    // this view and paints black from then on.
    if (control) control->Show(nullptr, LevelMeter::kLeft);
  }
}

void LevelMeterView::Update(std::uint32_t levelWord) {
  meter_.Update(levelWord);
  for (LevelMeter::Channel channel : {LevelMeter::kLeft, LevelMeter::kRight}) {
    const LevelMeter::RowSpan changed = meter_.TakeChanged(channel);
    MeterControl* control = controls_[channel];
    if (control && !changed.Empty()) {
      control->update(QRect(0, changed.first, control->width(), changed.end - changed.first));
    }
  }
}

}  // namespace calyra
