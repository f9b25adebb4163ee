// The level-meter model without a screen: bar tops, the smoothing, the falling
// peak marker, full redraws, and the rows each update repaints.

#include "ui/level_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace calyra {
namespace {

using Channel = LevelMeter::Channel;
constexpr Channel kLeft = LevelMeter::kLeft;
constexpr Channel kRight = LevelMeter::kRight;

// Packs left into the high 16 bits and right into the low 16. The casts through uint16_t keep a
// negative level as its 16-bit pattern, so Word(-32768, 0) carries the negative sample one of the
// bar cases feeds the meter.
std::uint32_t Word(int left, int right) {
  return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(left)) << 16) | static_cast<std::uint16_t>(right);
}

// A meter's rows as text, top first: '.' black, '#' lit, '^' marker.
std::string Picture(const LevelMeter& meter, Channel channel) {
  std::string text;
  for (LevelMeter::Row row : meter.Rows(channel)) {
    // Any row that is neither lit nor marker prints as black.
    text += row == LevelMeter::Row::kLit ? '#' : row == LevelMeter::Row::kPeak ? '^' : '.';
  }
  return text;
}

// What a meter of `bottom` rows shows with its bar at `top` and, if drawn,
// the marker's lowest row at `peak`.
std::string Shows(int bottom, int top, std::optional<int> peak) {
  std::string text(static_cast<std::size_t>(bottom), '.');
  // Rows from the bar's top down to the bottom are lit; a top below zero is clamped so the loop
  // never indexes before the string.
  for (int r = std::max(top, 0); r < bottom; ++r) text[static_cast<std::size_t>(r)] = '#';
  if (peak) {
    // The marker is three rows tall and ends at `peak`, drawn only above the bar and inside the
    // meter: Shows(132, 89, 1) marks rows 0 and 1, since row -1 falls off the top.
    for (int r = *peak - 2; r <= *peak; ++r) {
      if (r >= 0 && r < top && r < bottom) text[static_cast<std::size_t>(r)] = '^';
    }
  }
  return text;
}

TEST(LevelMeterTest, FullScaleLightsAllButTheTopRowAndParksTheMarkerAtRowZero) {
  LevelMeter meter(132, 132);
  meter.Update(Word(32767, 32767));
  for (Channel channel : {kLeft, kRight}) {
    EXPECT_EQ(meter.Top(channel), 1);  // floor(32767 * 132 / 32768) = 131 rows lit
    EXPECT_EQ(Picture(meter, channel), Shows(132, 1, std::nullopt)) << "no marker on the first update";
  }
  // From the second update on, the marker sits directly above the bar; with the top at 1 its rows
  // run -2..0, so only row 0 shows it.
  for (int update = 2; update <= 4; ++update) {
    meter.Update(Word(32767, 32767));
    for (Channel channel : {kLeft, kRight}) {
      EXPECT_EQ(meter.Top(channel), 1) << "update " << update;
      EXPECT_EQ(meter.Peak(channel), 0) << "update " << update;
      EXPECT_EQ(Picture(meter, channel), "^" + std::string(131, '#')) << "update " << update;
    }
  }
}

TEST(LevelMeterTest, SilenceAfterAFullBarShowsAThirdThenNothingAndTheMarkerFallsToTheBottom) {
  for (int step : {1, 2}) {
    SCOPED_TRACE("peak step " + std::to_string(step));
    LevelMeter meter(132, 132);
    meter.SetPeakStep(step);
    meter.Update(Word(32767, 32767));
    meter.Update(Word(32767, 32767));

    // The first silent update still shows (0 + 32767 / 2) / 1.5, about 10922, which is floor(10922
    // * 132 / 32768) = 43 rows. The marker drops by one step from row 0.
    meter.Update(Word(0, 0));
    EXPECT_EQ(meter.Top(kLeft), 132 - 43);
    EXPECT_EQ(meter.Peak(kLeft), step);
    EXPECT_EQ(Picture(meter, kLeft), Shows(132, 89, step));

    std::vector<int> peaks;
    // The smoothing halves the previous raw level, now 0, so every later update shows an empty bar
    // while the marker falls alone.
    for (int update = 0; update < 140; ++update) {
      meter.Update(Word(0, 0));
      EXPECT_EQ(meter.Top(kLeft), 132);
      EXPECT_EQ(Picture(meter, kLeft), Shows(132, 132, meter.Peak(kLeft)));
      peaks.push_back(meter.Peak(kLeft));
    }
    for (std::size_t i = 0; i < peaks.size(); ++i) {
      // Entry i is the marker after i + 2 falling updates: step * (i + 2), capped at 131, the last
      // row. With step 1 the cap is reached at i = 129, inside the 140 updates.
      ASSERT_EQ(peaks[i], std::min(step * static_cast<int>(i + 2), 131)) << "update " << i;
    }
    EXPECT_EQ(Picture(meter, kLeft), std::string(129, '.') + "^^^") << "rests on rows 129 to 131";
    EXPECT_EQ(Picture(meter, kRight), Picture(meter, kLeft));
  }
}

TEST(LevelMeterTest, PeakStepFollowsTheDriverBlockSize) {
  const struct {
    int frames;
    int step;
  } cases[] = {{128, 1}, {512, 1}, {576, 1}, {577, 2}, {1152, 2}, {2304, 2}};
  // Up to 576 frames the marker falls one row per update, and from 577 on it falls two; the cases
  // sit on both sides of that edge.
  for (const auto& c : cases) EXPECT_EQ(LevelMeter::PeakStepForLatency(c.frames), c.step) << c.frames << " frames";
}

TEST(LevelMeterTest, BarFollowsHalfThePreviousLevelPlusTheNewOneOverOneAndAHalf) {
  const struct {
    int previous;
    int level;
    int top;
  } cases[] = {
      {0, 30000, 132 - 80},      // a jump shows two thirds: floor(20000 * 132 / 32768)
      {30000, 30000, 132 - 120},  // a steady level shows as it is
      {30000, 0, 132 - 40},      // a drop shows a third for one update
      {1, 0, 132},
      {0, -32768, 132},  // a negative level shows nothing
      {32767, 32767, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("previous " + std::to_string(c.previous) + ", level " + std::to_string(c.level));
    LevelMeter left(132, 132);
    left.Update(Word(c.previous, 0));  // the full redraw takes the level as it is
    // The first update draws `previous` unsmoothed, so the second is the one checked. For {30000,
    // 0}: (15000 + 0) / 1.5 = 10000, and floor(10000 * 132 / 32768) = 40 rows.
    left.Update(Word(c.level, 0));
    EXPECT_EQ(left.Top(kLeft), c.top);
    // The other channel got 0 both times and stays empty, so neither channel's level reaches the
    // other.
    EXPECT_EQ(left.Top(kRight), 132);

    LevelMeter right(132, 132);
    right.Update(Word(0, c.previous));
    right.Update(Word(0, c.level));
    EXPECT_EQ(right.Top(kRight), c.top);
    EXPECT_EQ(right.Top(kLeft), 132);
  }
}

TEST(LevelMeterTest, TheMarkerRidesDirectlyAboveABarThatRisesIntoIt) {
  LevelMeter meter(132, 132);
  meter.Update(Word(0, 0));
  meter.Update(Word(16384, 0));  // two thirds of 66 rows
  ASSERT_EQ(meter.Top(kLeft), 132 - 43);
  // The marker rests directly above a rising bar, at top - 1 = 88.
  ASSERT_EQ(meter.Peak(kLeft), 88);
  meter.Update(Word(30000, 0));  // (30000 + 8192) / 1.5 = 25461: 102 rows
  EXPECT_EQ(meter.Top(kLeft), 30);
  // The bar rose past the old marker, so the marker is pushed up to sit just above the new top
  // rather than being covered.
  EXPECT_EQ(meter.Peak(kLeft), 29);
  EXPECT_EQ(Picture(meter, kLeft), Shows(132, 30, 29));
}

TEST(LevelMeterTest, ResetAndMarkFullRedrawRepaintBothMetersWithoutMarkers) {
  // Different heights, 132 and 100, so each channel's Bottom is checked on its own.
  LevelMeter meter(132, 100);
  for (int i = 0; i < 3; ++i) meter.Update(Word(32767, 20000));
  meter.Update(Word(1000, 1000));
  // Clearing pending spans first lets the check below show that Reset adds none.
  meter.TakeChanged(kLeft);
  meter.TakeChanged(kRight);
  const std::string before = Picture(meter, kLeft);

  meter.Reset();
  EXPECT_TRUE(meter.FirstDraw());
  EXPECT_EQ(meter.Top(kLeft), 132);
  EXPECT_EQ(meter.Peak(kLeft), 132);
  EXPECT_EQ(meter.Top(kRight), 100);
  EXPECT_EQ(meter.Peak(kRight), 100);
  EXPECT_EQ(Picture(meter, kLeft), before) << "Reset itself paints nothing";
  EXPECT_TRUE(meter.TakeChanged(kLeft).Empty());

  // The full redraw takes the levels unsmoothed: 16384 * 132 / 32768 = 66 rows and 8192 * 100 /
  // 32768 = 25 rows, with no marker.
  meter.Update(Word(16384, 8192));
  EXPECT_FALSE(meter.FirstDraw());
  EXPECT_EQ(Picture(meter, kLeft), Shows(132, 132 - 66, std::nullopt));
  EXPECT_EQ(Picture(meter, kRight), Shows(100, 100 - 25, std::nullopt));
  for (Channel channel : {kLeft, kRight}) {
    const LevelMeter::RowSpan changed = meter.TakeChanged(channel);
    EXPECT_EQ(changed.first, 0);
    EXPECT_EQ(changed.end, meter.Bottom(channel));
  }

  // A full redraw mark keeps the state: the marker, hidden by the full
  // redraw, is back on the next update.
  meter.Update(Word(16384, 8192));
  // The same level smooths to (8192 + 16384) / 1.5 = 16384, still 66 rows, and the marker Reset
  // left at the bottom is pulled up to top - 1 = 65.
  ASSERT_EQ(meter.Peak(kLeft), 65);
  ASSERT_EQ(Picture(meter, kLeft), Shows(132, 66, 65));
  meter.MarkFullRedraw();
  meter.Update(Word(16384, 8192));
  EXPECT_EQ(Picture(meter, kLeft), Shows(132, 66, std::nullopt));
  EXPECT_EQ(meter.TakeChanged(kLeft).end, 132);
  meter.Update(Word(16384, 8192));
  EXPECT_EQ(Picture(meter, kLeft), Shows(132, 66, 65));
}

// Whatever the levels, each update leaves exactly the bar and the marker on
// the rows (no marker rows left behind) and reports the span from the first
// to the last row it changed, nothing when nothing changed.
TEST(LevelMeterTest, RowsShowTheBarAndMarkerAfterEveryUpdateAndChangesAreReported) {
  // A fixed seed makes the 3000 updates the same on every run.
  std::mt19937 random(20151);
  std::uniform_int_distribution<int> level(0, 32767);
  std::uniform_int_distribution<int> pick(0, 9);
  for (int step : {1, 2}) {
    LevelMeter meter(132, 97);
    meter.SetPeakStep(step);
    int steady = 0;
    for (int update = 0; update < 3000; ++update) {
      const std::string before[] = {Picture(meter, kLeft), Picture(meter, kRight)};
      // Kind 0 marks a full redraw and 1 resets. Kinds 0 to 3 pick a new left level, 4 silences it
      // and 5 to 9 keep it, so steady stretches occur. The right level is new each time.
      const int kind = pick(random);
      if (kind == 0) meter.MarkFullRedraw();
      if (kind == 1) meter.Reset();
      // Read before Update, which ends the first draw. A full redraw must show no marker and
      // report the whole meter.
      const bool full = meter.FirstDraw();
      if (kind < 4) steady = level(random);
      if (kind == 4) steady = 0;
      meter.Update(Word(steady, level(random)));
      for (Channel channel : {kLeft, kRight}) {
        const std::string after = Picture(meter, channel);
        const int bottom = meter.Bottom(channel);
        ASSERT_EQ(after, Shows(bottom, meter.Top(channel), full ? std::nullopt : std::optional(meter.Peak(channel))))
            << "update " << update << " channel " << channel;
        const LevelMeter::RowSpan changed = meter.TakeChanged(channel);
        if (full) {
          ASSERT_EQ(changed.first, 0);
          ASSERT_EQ(changed.end, bottom);
          continue;
        }
        for (int r = 0; r < bottom; ++r) {
          const bool differs = after[static_cast<std::size_t>(r)] != before[channel][static_cast<std::size_t>(r)];
          const bool reported = r >= changed.first && r < changed.end;
          ASSERT_TRUE(!differs || reported) << "row " << r << " changed unreported, update " << update;
        }
        // The span must also be tight: it is empty for an unchanged picture, and otherwise its
        // first and last rows really changed.
        if (after == before[channel]) {
          ASSERT_TRUE(changed.Empty()) << "update " << update;
        } else {
          ASSERT_NE(after[static_cast<std::size_t>(changed.first)],
                    before[channel][static_cast<std::size_t>(changed.first)]);
          ASSERT_NE(after[static_cast<std::size_t>(changed.end - 1)],
                    before[channel][static_cast<std::size_t>(changed.end - 1)]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace calyra
