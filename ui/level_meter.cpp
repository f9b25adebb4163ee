#include "ui/level_meter.h"

#include <algorithm>
#include <cmath>

namespace calyra {

LevelMeter::LevelMeter(int leftRows, int rightRows) {
  const int rows[] = {leftRows, rightRows};
  for (int channel : {kLeft, kRight}) {
    Meter& meter = meters_[channel];
    meter.bottom = std::max(rows[channel], 0);
    meter.rows.assign(static_cast<std::size_t>(meter.bottom), Row::kBlack);
    meter.reported = meter.rows;
    meter.scale = static_cast<float>(meter.bottom) / 32768.0f;
    Empty(meter);
  }
}

void LevelMeter::Empty(Meter& meter) {
  meter.top = meter.bottom;
  meter.peak = meter.bottom;
  meter.previous = meter.bottom;
}

void LevelMeter::Reset() {
  for (Meter& meter : meters_) Empty(meter);
  firstDraw_ = true;
}

LevelMeter::RowSpan LevelMeter::TakeChanged(Channel channel) {
  Meter& meter = meters_[channel];
  RowSpan changed;
  if (meter.paintedFully) {
    changed = {0, meter.bottom};
    meter.painted = changed;
  } else {
    const auto differs = [&](int r) {
      return meter.rows[static_cast<std::size_t>(r)] != meter.reported[static_cast<std::size_t>(r)];
    };
    changed = meter.painted;
    while (!changed.Empty() && !differs(changed.first)) ++changed.first;
    while (!changed.Empty() && !differs(changed.end - 1)) --changed.end;
  }
  std::copy(meter.rows.begin() + meter.painted.first, meter.rows.begin() + meter.painted.end,
            meter.reported.begin() + meter.painted.first);
  meter.painted = {};
  meter.paintedFully = false;
  return changed;
}

void LevelMeter::Update(std::uint32_t levelWord) {
  const int levels[] = {static_cast<std::int16_t>(levelWord >> 16), static_cast<std::int16_t>(levelWord & 0xFFFF)};
  if (firstDraw_) {
    for (int channel : {kLeft, kRight}) DrawFully(meters_[channel], levels[channel]);
    firstDraw_ = false;
    return;
  }
  for (int channel : {kLeft, kRight}) Step(meters_[channel], levels[channel]);
}

// Sets rows first to end - 1, those inside the meter.
void LevelMeter::Paint(Meter& meter, int first, int end, Row row) {
  first = std::max(first, 0);
  end = std::min(end, meter.bottom);
  if (first >= end) return;
  std::fill(meter.rows.begin() + first, meter.rows.begin() + end, row);
  if (meter.painted.Empty()) {
    meter.painted = {first, end};
  } else {
    meter.painted.first = std::min(meter.painted.first, first);
    meter.painted.end = std::max(meter.painted.end, end);
  }
}

// Single precision, as the scale is.
int LevelMeter::LitRows(const Meter& meter, int level) {
  return static_cast<int>(std::floor(static_cast<float>(level) * meter.scale));
}

void LevelMeter::DrawFully(Meter& meter, int level) {
  const int top = meter.bottom - LitRows(meter, level);
  Paint(meter, 0, meter.bottom, Row::kBlack);
  Paint(meter, top, top + meter.bottom, Row::kLit);
  meter.paintedFully = true;
  meter.previous = level;
  meter.top = top;
}

void LevelMeter::Step(Meter& meter, int level) {
  // Half of the previous raw level is carried over: a steady level shows as
  // it is, a jump from 0 to L first as two thirds of L, a drop from L to 0
  // as a third of L for one update.
  int smoothed =
      static_cast<std::int16_t>(static_cast<int>(std::floor((level + std::floor(meter.previous / 2.0)) / 1.5)));
  if (smoothed < 0) smoothed = 0;
  const int top = meter.bottom - LitRows(meter, smoothed);
  if (top < meter.top) {
    // The picture's rows from the new top, as many as the old top's row
    // number: at least every row the bar gained.
    Paint(meter, top, top + meter.top, Row::kLit);
  } else if (top > meter.top) {
    Paint(meter, meter.top, top, Row::kBlack);
  }
  meter.top = top;
  meter.previous = level;

  const int peak = top > meter.peak ? std::min(meter.peak + peakStep_, top - 1) : top - 1;
  // Marker rows are drawn only inside the meter and above the bar; rows the
  // bar covers belong to the bar.
  const auto markerRows = [&](int lowest, Row row) {
    for (int r = lowest - 2; r <= lowest; ++r) {
      if (r >= 0 && r < top && r < meter.bottom) Paint(meter, r, r + 1, row);
    }
  };
  markerRows(meter.peak, Row::kBlack);
  meter.peak = peak;
  markerRows(peak, Row::kPeak);
}

}  // namespace calyra
