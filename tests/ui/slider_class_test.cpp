// The position slider offscreen: the jump, the dropped presses and the thumb
// window by pixel, the drag, the keys, and what the owner is told.

#include "ui/slider_class.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPoint>
#include <QRect>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

#include "tests/ui/message_recorder.h"
#include "tests/ui/paint_recorder.h"
#include "ui/window_messages.h"

namespace calyra {
namespace {

using Messages = std::vector<QEvent::Type>;
// Each list is the exact order of messages the recorder must hold: kHold alone marks a drag or key
// still going, kHoldSeek a finished move.
const Messages kNone;
const Messages kHold{WM_SLIDER_HOLD};
const Messages kHoldSeek{WM_SLIDER_HOLD, WM_SLIDER_SEEK};

class SliderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The owner is set before any value change, so every message the tests trigger reaches the
    // recorder.
    slider_.SetOwner(&owner_);
    slider_.setRange(0, 1000);
  }
  void Press(QPoint at) { QTest::mousePress(&slider_, Qt::LeftButton, {}, at); }
  void Move(QPoint to) { QTest::mouseMove(&slider_, to); }
  void Release(QPoint at) { QTest::mouseRelease(&slider_, Qt::LeftButton, {}, at); }

  // Shown only by the tests that need a window.
  QWidget host_;
  // A child of host_, so tests that show host_ show the slider too.
  SliderClass slider_{&host_};
  test::MessageRecorder owner_;
};

TEST_F(SliderTest, HasTheControlsSizeAndId) {
  EXPECT_EQ(slider_.size(), QSize(344, 23));
  EXPECT_EQ(slider_.objectName(), QStringLiteral("1009"));
  EXPECT_EQ(slider_.orientation(), Qt::Horizontal);
}

// Jumps trace as floor((x - 13) / 319 * (max - min)) + min, with x clamped to 13..332: x = 167 on
// 0..1000 gives floor(154 / 319 * 1000) = 482, x = 8 clamps to 13 for 0, x = 336 clamps to 332 for
// 1000. Presses left of column 8, right of 336, or on rows 1 and 22 change nothing and send
// nothing.
TEST_F(SliderTest, APressJumpsDragsOrIsDroppedByPixel) {
  const struct {
    int min, max, value;
    QPoint at;
    int after;
    Messages messages;
    bool drags;
  } cases[] = {
      // The thumb at the maximum, away from the left end.
      {0, 1000, 1000, {13, 11}, 0, kHoldSeek, false},
      {0, 1000, 1000, {10, 11}, 0, kHoldSeek, false},
      {0, 1000, 1000, {8, 11}, 0, kHoldSeek, false},
      {0, 1000, 1000, {7, 11}, 1000, kNone, false},
      {0, 1000, 1000, {5, 11}, 1000, kNone, false},
      {0, 1000, 1000, {100, 1}, 1000, kNone, false},
      {0, 1000, 1000, {100, 22}, 1000, kNone, false},
      {0, 1000, 1000, {100, 2}, 272, kHoldSeek, false},  // floor(87 / 319 * 1000)
      {0, 1000, 1000, {100, 21}, 272, kHoldSeek, false},
      // The thumb at the minimum, covering columns 9 to 19.
      {0, 1000, 0, {332, 11}, 1000, kHoldSeek, false},
      {0, 1000, 0, {334, 11}, 1000, kHoldSeek, false},
      {0, 1000, 0, {336, 11}, 1000, kHoldSeek, false},
      {0, 1000, 0, {337, 11}, 0, kNone, false},
      {0, 1000, 0, {8, 11}, 0, kHold, true},  // clamped to 13, on the thumb
      {0, 1000, 0, {19, 11}, 0, kHold, true},
      {0, 1000, 0, {20, 11}, 21, kHoldSeek, false},
      // The thumb's offset at 500 is floor(0.5 * 319) = 159: columns 168 to 178.
      {0, 1000, 500, {167, 11}, 482, kHoldSeek, false},
      {0, 1000, 500, {168, 11}, 500, kHold, true},
      {0, 1000, 500, {178, 11}, 500, kHold, true},
      {0, 1000, 500, {179, 11}, 520, kHoldSeek, false},
      // A range that does not start at 0.
      {100, 300, 100, {332, 11}, 300, kHoldSeek, false},
      {100, 300, 100, {172, 11}, 199, kHoldSeek, false},
      // An empty range: the thumb stays at offset 0, a jump goes to the minimum.
      {0, 0, 0, {200, 11}, 0, kHoldSeek, false},
      {0, 0, 0, {13, 11}, 0, kHold, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("range " + std::to_string(c.min) + ".." + std::to_string(c.max) + " at " + std::to_string(c.value) +
                 ", press at " + std::to_string(c.at.x()) + "," + std::to_string(c.at.y()));
    slider_.setRange(c.min, c.max);
    slider_.setValue(c.value);
    // Cleared after the value is set, so only what the press and release send is compared.
    owner_.messages.clear();
    Press(c.at);
    EXPECT_EQ(slider_.value(), c.after);
    EXPECT_EQ(owner_.messages, c.messages);
    // Only a press on the thumb starts a drag; a jump moves the value at once and leaves the
    // slider up.
    EXPECT_EQ(slider_.isSliderDown(), c.drags);
    Release(c.at);
    // A jump sent both messages at the press, so its release adds none; a drag's release adds the
    // seek.
    EXPECT_EQ(owner_.messages, c.drags ? kHoldSeek : c.messages) << "only a drag's end seeks on release";
    EXPECT_FALSE(slider_.isSliderDown());
  }
}

TEST_F(SliderTest, ADragFollowsThePointerWithinTheChannelAndSeeksWhenItEnds) {
  slider_.setValue(500);
  // Value 500 puts the thumb at columns 168 to 178, so 170 starts a drag; moves count from this
  // press point: 220 gives offset 209, floor(209 / 319 * 1000) = 655.
  Press({170, 11});
  ASSERT_TRUE(slider_.isSliderDown());
  Move({220, 11});  // offset 159 + 50
  EXPECT_EQ(slider_.value(), 655);
  EXPECT_EQ(slider_.ThumbOffset(), 208) << "floor(655 / 1000 * 319)";
  // Pointer positions past either end of the channel clamp to 1000 and to 0.
  Move({400, 11});
  EXPECT_EQ(slider_.value(), 1000);
  Move({0, 11});
  EXPECT_EQ(slider_.value(), 0);
  Move({100, 11});  // offset 159 - 70
  // floor(89 / 319 * 1000) = 278: the drag stays anchored to the press point, not to the previous
  // move.
  EXPECT_EQ(slider_.value(), 278);
  EXPECT_EQ(owner_.messages, kHold) << "the position is held while dragging";
  Release({100, 11});
  EXPECT_EQ(owner_.messages, kHoldSeek);
  EXPECT_EQ(slider_.value(), 278);
  EXPECT_FALSE(slider_.isSliderDown());
}

// Left and Up lower the value by the single step, Right and Down raise it, PageUp lowers it by the
// page step and PageDown raises it. Home and End move without any message, and other keys do
// nothing.
TEST_F(SliderTest, KeysMoveByLineOrPageAndHoldThenSeekExceptHomeAndEnd) {
  slider_.setSingleStep(50);
  slider_.setPageStep(200);
  const struct {
    Qt::Key key;
    int after;
    bool holds;
  } cases[] = {
      {Qt::Key_Left, 450, true},     {Qt::Key_Up, 450, true},      {Qt::Key_Right, 550, true},
      {Qt::Key_Down, 550, true},     {Qt::Key_PageUp, 300, true},  {Qt::Key_PageDown, 700, true},
      {Qt::Key_Home, 0, false},      {Qt::Key_End, 1000, false},   {Qt::Key_A, 500, false},
      {Qt::Key_Space, 500, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key));
    slider_.setValue(500);
    owner_.messages.clear();
    QTest::keyPress(&slider_, c.key);
    EXPECT_EQ(slider_.value(), c.after);
    EXPECT_EQ(owner_.messages, c.holds ? kHold : kNone);
    QTest::keyRelease(&slider_, c.key);
    EXPECT_EQ(owner_.messages, c.holds ? kHoldSeek : kNone);
    EXPECT_EQ(slider_.value(), c.after);
  }
}

// Each autorepeat press moves one step and sends a hold, while autorepeat releases send nothing:
// 500 rises to 550, 600 and 650 over three presses, and only the final real release seeks.
TEST_F(SliderTest, AHeldKeyMovesWithEachRepeatAndSeeksOnce) {
  slider_.setSingleStep(50);
  slider_.setValue(500);
  QTest::keyPress(&slider_, Qt::Key_Right);
  for (int repeat = 0; repeat < 2; ++repeat) {
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(&slider_, &release);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(&slider_, &press);
  }
  QTest::keyRelease(&slider_, Qt::Key_Right);
  EXPECT_EQ(slider_.value(), 650);
  EXPECT_EQ(owner_.messages, (Messages{WM_SLIDER_HOLD, WM_SLIDER_HOLD, WM_SLIDER_HOLD, WM_SLIDER_SEEK}));
}

TEST_F(SliderTest, OnlyAPressOnTheThumbTakesTheFocus) {
  host_.show();
  host_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host_));
  // Cleared so that any focus afterwards comes from a press.
  slider_.clearFocus();
  slider_.setValue(500);
  // Off the thumb at 168 to 178, so this jumps to floor(287 / 319 * 1000) = 899.
  Press({300, 11});
  Release({300, 11});
  EXPECT_FALSE(slider_.hasFocus()) << "a jump is not a trackbar press";
  // The thumb moved with the jump, so its column is read back: offset floor(0.899 * 319) = 286
  // plus kThumbFirst gives 295.
  const int thumb = slider_.ThumbOffset() + SliderClass::kThumbFirst;
  Press({thumb, 11});
  Release({thumb, 11});
  EXPECT_TRUE(slider_.hasFocus());
}

TEST_F(SliderTest, AValueChangeRepaintsOnlyTheColumnsBetweenTheThumbs) {
  host_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
  test::PaintRecorder painted(slider_);
  slider_.setValue(500);
  // The paints of the first change are set aside, so only the next change is checked.
  painted.Take();

  slider_.setValue(600);  // offset 159 to 191
  std::vector<QRegion> regions = painted.Take();
  ASSERT_EQ(regions.size(), 1u);
  // From the old thumb's left column 159 + 9 = 168 to the new thumb's right column 191 + 19 = 210:
  // 43 columns at full height.
  EXPECT_EQ(regions[0].boundingRect(), QRect(159 + 9, 0, 191 + 19 - (159 + 9) + 1, 23));

  slider_.setRange(0, 100000);
  slider_.setValue(60000);
  painted.Take();
  // floor(0.60001 * 319) is 191, as for 60000, so no region is painted.
  slider_.setValue(60001);  // the thumb stays on its column
  EXPECT_TRUE(painted.Take().empty());
}

}  // namespace
}  // namespace calyra
