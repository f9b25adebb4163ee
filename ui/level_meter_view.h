#pragma once

#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>

#include "ui/level_meter.h"
#include "ui/meter_control.h"

namespace calyra {

// Draws the left and right level meters into their two controls: owns the
// LevelMeter (sized to the controls' heights) and, after each update, asks
// each control to repaint only the rows that changed; after Reset or
// MarkFullRedraw the next update repaints both completely.
//
// GUI thread only: the thread that waits for the driver's level event hands
// each level word over with a queued call to Update. The controls must be
// sized before the view is made; the view detaches itself from them when it
// goes.
class LevelMeterView : public QObject {
  Q_OBJECT

 public:
  LevelMeterView(MeterControl& left, MeterControl& right, QObject* parent = nullptr);
  ~LevelMeterView() override;
  LevelMeterView(const LevelMeterView&) = delete;
  LevelMeterView& operator=(const LevelMeterView&) = delete;

  // One step for the packed level word (LevelMeter::Update).
  void Update(std::uint32_t levelWord);
  void Reset() { meter_.Reset(); }
  void MarkFullRedraw() { meter_.MarkFullRedraw(); }
  void SetPeakStep(int step) { meter_.SetPeakStep(step); }
  const LevelMeter& Meter() const { return meter_; }

 private:
  std::array<QPointer<MeterControl>, 2> controls_;
  LevelMeter meter_;
};

}  // namespace calyra
