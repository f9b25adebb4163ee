#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace calyra {

// The left and right level meters as rows of pixels, without a screen: each
// update moves a bar and a falling peak marker and records which rows it
// repainted, so a widget paints the rows and repaints only what changed.
//
// A meter of `bottom` rows counts rows downwards from 0 at the top. A bar of
// L lit rows has its top at bottom - L; lit rows show the same row of the
// meter picture, the peak marker is three rows in the marker colour, every
// other row is black. Full scale 32768 is the meter's height.
//
// Not thread-safe: one thread (the window's) calls everything.
class LevelMeter {
 public:
  enum Channel { kLeft = 0, kRight = 1 };
  enum class Row : std::uint8_t { kBlack, kLit, kPeak };
  // Rows first to end - 1; empty when first >= end.
  struct RowSpan {
    int first = 0;
    int end = 0;
    bool Empty() const { return first >= end; }
  };

  // Meters of leftRows and rightRows rows (their controls' heights), black,
  // empty and marked for a full redraw.
  LevelMeter(int leftRows, int rightRows);

  // One step for the packed level word: left peak in bits 31 to 16, right
  // peak in bits 15 to 0, each a signed 16-bit magnitude. After Reset or
  // MarkFullRedraw both meters are repainted completely, showing the raw
  // levels without peak markers; otherwise the bars follow a smoothed level
  // and each marker falls PeakStep rows towards its bar.
  void Update(std::uint32_t levelWord);
  // Empties both meters' state (bars, markers, previous levels) and marks a
  // full redraw. The rows keep their picture until the next Update.
  void Reset();
  // The next Update repaints both meters completely.
  void MarkFullRedraw() { firstDraw_ = true; }
  // Rows a marker falls per update: 1 or 2 (see PeakStepForLatency).
  void SetPeakStep(int step) { peakStep_ = step; }
  // The step that suits a driver block of `frames` frames: 1 below 577
  // frames (blocks come often), else 2.
  static int PeakStepForLatency(int frames) { return frames < 577 ? 1 : 2; }

  int Bottom(Channel channel) const { return meters_[channel].bottom; }
  // Row of the bar's top; Bottom when the bar is empty.
  int Top(Channel channel) const { return meters_[channel].top; }
  // Row of the marker's lowest row; its rows are Peak - 2 to Peak, those of
  // them at or above row 0 and above the bar.
  int Peak(Channel channel) const { return meters_[channel].peak; }
  int PeakStep() const { return peakStep_; }
  bool FirstDraw() const { return firstDraw_; }
  std::span<const Row> Rows(Channel channel) const { return meters_[channel].rows; }
  // The rows that differ from what they were at the last call: the span from
  // the first to the last of them, all rows after a full redraw, empty when
  // none changed.
  RowSpan TakeChanged(Channel channel);

 private:
  struct Meter {
    std::vector<Row> rows;
    // The rows as TakeChanged last reported them.
    std::vector<Row> reported;
    int bottom = 0;
    float scale = 0;  // rows per level unit: bottom / 32768
    int top = 0;
    int peak = 0;
    int previous = 0;  // the raw level of the last update
    // The rows painted since the last TakeChanged; they may have come back to
    // what they were (a marker erased and drawn again).
    RowSpan painted;
    bool paintedFully = false;
  };

  static void Empty(Meter& meter);
  static void Paint(Meter& meter, int first, int end, Row row);
  static int LitRows(const Meter& meter, int level);
  static void DrawFully(Meter& meter, int level);
  void Step(Meter& meter, int level);

  std::array<Meter, 2> meters_;
  int peakStep_ = 1;
  bool firstDraw_ = true;
};

}  // namespace calyra
