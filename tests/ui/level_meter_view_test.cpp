// The meter controls offscreen: what they paint from the model's rows, that an
// update repaints only the rows it changed (all of them after a full redraw
// mark), and that a control outlives its view safely.

#include "ui/level_meter_view.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/ui/paint_recorder.h"
#include "ui/artwork.h"
#include "ui/dialog_units.h"
#include "ui/meter_control.h"

namespace calyra {
namespace {

// Left level in the upper 16 bits, right in the lower; every level passed in this file is
// non-negative.
std::uint32_t Word(int left, int right) {
  return (static_cast<std::uint32_t>(left) << 16) | static_cast<std::uint32_t>(right);
}

// Renders the control offscreen, in RGB32 so pixels compare directly with QRgb values.
QImage Shown(MeterControl& control) { return control.grab().toImage().convertToFormat(QImage::Format_RGB32); }

bool RowIs(const QImage& image, int row, QRgb colour) {
  for (int x = 0; x < image.width(); ++x) {
    if (image.pixel(x, row) != colour) return false;
  }
  return true;
}

// Compares one row of the control with the same row of the bitmap the lit rows are drawn from.
bool RowIsPicture(const QImage& image, const QImage& picture, int row) {
  for (int x = 0; x < image.width(); ++x) {
    if (image.pixel(x, row) != picture.pixel(x, row)) return false;
  }
  return true;
}

class LevelMeterViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    left_.move(DialogRect(238, 6, 10, 81).topLeft());
    right_.move(DialogRect(255, 6, 10, 81).topLeft());
  }

  QWidget host_;
  MeterControl left_{1011, &host_};
  MeterControl right_{1012, &host_};
  // Declared after the controls, so the view is built once they exist and destroyed before them.
  std::unique_ptr<LevelMeterView> view_ = std::make_unique<LevelMeterView>(left_, right_);
};

TEST_F(LevelMeterViewTest, ControlsPaintLitRowsFromTheBitmapTheMarkerInBlueAndBlackElsewhere) {
  EXPECT_EQ(left_.objectName(), QStringLiteral("1011"));
  EXPECT_EQ(right_.objectName(), QStringLiteral("1012"));
  // 132 pixel rows against 132 model rows, one pixel row per meter row.
  ASSERT_EQ(left_.size(), QSize(15, 132));
  ASSERT_EQ(view_->Meter().Bottom(LevelMeter::kRight), 132);

  view_->Update(Word(32767, 16384));
  // The first update is a full redraw without a marker, so a second one draws it. Left at full
  // scale has top 1 and its marker on row 0; right smooths to (8192 + 16384) / 1.5 = 16384, still
  // 66 rows.
  view_->Update(Word(32767, 16384));
  const QImage picture = LoadBitmap(QStringLiteral("141")).toImage().convertToFormat(QImage::Format_RGB32);
  const QRgb black = QColor(Qt::black).rgb();
  const QRgb marker = QColor(0, 136, 255).rgb();

  const QImage left = Shown(left_);
  EXPECT_TRUE(RowIs(left, 0, marker));
  for (int row = 1; row < 132; ++row) EXPECT_TRUE(RowIsPicture(left, picture, row)) << "left row " << row;

  // Right: 66 rows lit, the marker on the three rows above them.
  const QImage right = Shown(right_);
  for (int row = 0; row < 63; ++row) EXPECT_TRUE(RowIs(right, row, black)) << "right row " << row;
  for (int row = 63; row < 66; ++row) EXPECT_TRUE(RowIs(right, row, marker)) << "right row " << row;
  for (int row = 66; row < 132; ++row) EXPECT_TRUE(RowIsPicture(right, picture, row)) << "right row " << row;
}

TEST_F(LevelMeterViewTest, AnUpdateRepaintsOnlyTheRowsItChangedUntilAFullRedrawIsMarked) {
  host_.resize(DialogSize(274, 127));
  // Shown and exposed so updates produce real paint events for the recorders.
  host_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
  test::PaintRecorder leftPainted(left_);
  test::PaintRecorder rightPainted(right_);
  for (int i = 0; i < 3; ++i) view_->Update(Word(16384, 16384));
  // Three updates settle both bars and markers (full redraw, marker, steady); their paints are
  // dropped.
  leftPainted.Take();
  rightPainted.Take();

  view_->Update(Word(16384, 16384));
  EXPECT_TRUE(leftPainted.Take().empty()) << "a steady level repaints nothing";
  EXPECT_TRUE(rightPainted.Take().empty());

  // Left drops to (8192 + 8192) / 1.5 = 10922, 43 rows: the bar's top goes
  // from row 66 to 89, its marker from rows 63..65 to 64..66.
  view_->Update(Word(8192, 16384));
  std::vector<QRegion> regions = leftPainted.Take();
  ASSERT_EQ(regions.size(), 1u);
  // One region, from the old marker's first row 63 down to the new top 89, across the full
  // 15-pixel width.
  EXPECT_EQ(regions[0].boundingRect(), QRect(0, 63, 15, 89 - 63));
  EXPECT_TRUE(rightPainted.Take().empty());

  // Either way of forcing a full redraw repaints each control whole on the next update, even the
  // right one whose level did not change.
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "Reset" : "MarkFullRedraw");
    if (reset) {
      view_->Reset();
    } else {
      view_->MarkFullRedraw();
    }
    EXPECT_TRUE(leftPainted.Take().empty()) << "marking paints nothing by itself";
    view_->Update(Word(8192, 16384));
    for (test::PaintRecorder* painted : {&leftPainted, &rightPainted}) {
      regions = painted->Take();
      ASSERT_EQ(regions.size(), 1u);
      EXPECT_EQ(regions[0].boundingRect(), QRect(0, 0, 15, 132));
    }
  }
}

TEST_F(LevelMeterViewTest, ControlsPaintBlackOnceTheirViewIsGone) {
  view_->Update(Word(30000, 30000));
  view_.reset();
  const QImage shown = Shown(left_);
  for (int row = 0; row < shown.height(); ++row) EXPECT_TRUE(RowIs(shown, row, QColor(Qt::black).rgb())) << row;
}

}  // namespace
}  // namespace calyra
