// The bitmap buttons offscreen: the latch protocol with its owner, focus and
// the space bar, double clicks, the Play button's two looks, and what each
// button class names.

#include "ui/my_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QKeyEvent>
#include <QPalette>
#include <QPoint>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "tests/ui/message_recorder.h"
#include "ui/command_buttons.h"
#include "ui/dialog_units.h"
#include "ui/play_btn.h"
#include "ui/window_messages.h"

namespace calyra {
namespace {

// Tests drive the bitmap button classes offscreen with simulated mouse and key events, and compare
// grabbed pixels with each button's own images. A fixture places four transport buttons in a host
// window and gives them a message-recording owner whose releaseOrder is the order it frees latched
// buttons on WM_BUTTON_RELEASE. It also connects each clicked signal to a handler that records the
// button's count, latch and slot as the click arrives, then plays the owner's part. Pixels
// converts every image to RGB32 so that bitmaps loaded in different formats compare pixel for
// pixel.
QImage Pixels(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_RGB32); }

// What the button paints now.
QImage Shown(MyButton& button) { return Pixels(button.grab()); }

// Each test gets a fresh fixture, so clicks_ and the owner's records start empty and all four
// buttons start unlatched.
class ButtonTest : public ::testing::Test {
 protected:
  // A click handler's view of its button.
  struct Click {
    MyButton* button;
    // Read inside the handler before it may call Release, so it holds the count as the click found
    // it.
    int selectCount;
    bool latched;
    // kPressed here shows that the pressed image stays up while the click's handler runs.
    MyButton::Slot slot;
  };

  void SetUp() override {
    // Only the top left of each dialog-unit rect is used; the button keeps the size its class
    // gives it, 35 by 20 pixels for these four, as ButtonClassTest checks.
    play_.move(DialogRect(10, 109, 23, 12).topLeft());
    prev_.move(DialogRect(34, 109, 23, 12).topLeft());
    stop_.move(DialogRect(58, 109, 23, 12).topLeft());
    next_.move(DialogRect(82, 109, 23, 12).topLeft());
    host_.resize(DialogSize(274, 127));
    // The main window's order for WM_BUTTON_RELEASE.
    owner_.releaseOrder = {&play_, &stop_, &prev_, &next_};
    // SetOwner must come before any press: without an owner, a press that ends outside sends
    // nothing and the button stays latched, as the second half of APressThatEndsOutside shows.
    for (MyButton* button : owner_.releaseOrder) {
      button->SetOwner(&owner_);
      button->Enable();
      QObject::connect(button, &MyButton::clicked, [this, button] {
        // Recorded first, so the entry shows the latch and the pressed slot before any Release
        // below can change them.
        clicks_.push_back({button, button->SelectCount(), button->Latched(), button->CurrentSlot()});
        // The owner's rule: release only a click that was counted once.
        if (handlerReleases_ && button->Latched() && button->SelectCount() == 1) button->Release();
      });
    }
    // The window must be active before focus and key tests run; the assertion ends the setup
    // rather than letting tests run on an inactive window.
    host_.show();
    host_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host_));
    // The window's activation focused its first button; the tests start
    // without a focus.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    // Focused is the button's own view of focus, so this also checks that it followed clearFocus.
    ASSERT_FALSE(play_.Focused());
  }

  // Button coordinates, not the host's; for a 35 by 20 button the rect runs 0..34 by 0..19, and
  // its centre is (17, 9).
  QPoint Centre(const MyButton& button) const { return button.rect().center(); }
  void Press(MyButton& button, QPoint at) { QTest::mousePress(&button, Qt::LeftButton, {}, at); }
  void Move(MyButton& button, QPoint to) { QTest::mouseMove(&button, to); }
  void Release(MyButton& button, QPoint at) { QTest::mouseRelease(&button, Qt::LeftButton, {}, at); }

  // Presses in the middle of `button`, leaves it and releases outside.
  void PressAndLeave(MyButton& button) {
    Press(button, Centre(button));
    // The move before the release lets the button see the pointer leave, as a real drag would.
    Move(button, QPoint(-10, -10));
    Release(button, QPoint(-10, -10));
  }

  // Declared before the buttons, so it is already built when they take it as their parent.
  QWidget host_;
  PlayBtn play_{&host_};
  PrevBtn prev_{&host_};
  StopBtn stop_{&host_};
  NextBtn next_{&host_};
  // Records each message the buttons send and, for every button it frees, which one it was and the
  // slot it showed just before.
  test::MessageRecorder owner_;
  std::vector<Click> clicks_;
  // Tests clear this to see what a click leaves latched when no handler releases it.
  bool handlerReleases_ = true;
};

TEST_F(ButtonTest, AClickReachesTheHandlerLatchedOnceAndTheHandlerReleasesIt) {
  // A press latches at once and takes focus; the click only arrives on the release.
  Press(stop_, Centre(stop_));
  EXPECT_TRUE(stop_.Latched());
  EXPECT_TRUE(stop_.hasFocus());
  EXPECT_EQ(Shown(stop_), Pixels(stop_.Image(MyButton::kPressed)));
  Release(stop_, Centre(stop_));

  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0].button, &stop_);
  EXPECT_EQ(clicks_[0].selectCount, 1);
  EXPECT_TRUE(clicks_[0].latched);
  EXPECT_EQ(clicks_[0].slot, MyButton::kPressed) << "the pressed image shows while the command runs";
  // A release inside the button sends the owner nothing; the handler alone ends the latch.
  EXPECT_TRUE(owner_.messages.empty());
  EXPECT_FALSE(stop_.Latched());
  EXPECT_EQ(stop_.SelectCount(), 0);
  // kUpFocus, not kUp, because the press gave Stop the focus and it still has it.
  EXPECT_EQ(stop_.CurrentSlot(), MyButton::kUpFocus);
  EXPECT_EQ(Shown(stop_), Pixels(stop_.Image(MyButton::kUpFocus)));
}

TEST_F(ButtonTest, AClickTheHandlerDoesNotReleaseStaysPressed) {
  handlerReleases_ = false;
  QTest::mouseClick(&stop_, Qt::LeftButton, {}, Centre(stop_));
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_TRUE(stop_.Latched());
  EXPECT_EQ(stop_.CurrentSlot(), MyButton::kPressed);
  EXPECT_EQ(Shown(stop_), Pixels(stop_.Image(MyButton::kPressed)));
  // Ending the latch by hand shows the focus image, since Stop kept the focus through the click.
  stop_.Release();
  EXPECT_EQ(stop_.CurrentSlot(), MyButton::kUpFocus);
  stop_.Release();
  EXPECT_EQ(stop_.CurrentSlot(), MyButton::kUpFocus) << "a second Release does nothing";
}

// Only a release strictly inside the button (not on its outermost pixels)
// spares the owner the WM_BUTTON_RELEASE; a release on the button clicks.
TEST_F(ButtonTest, ReleasePointDecidesTheClickAndTheReleaseMessage) {
  // Stop spans x 0..34 and y 0..19. Releases at (1,1) and (33,18) are strictly inside: a click, no
  // message. (0,10), (17,0) and (34,19) sit on the outermost pixels: a click and a message.
  // (35,10), (17,20) and (-1,10) are off the button: only a message.
  const struct {
    QPoint at;
    bool click;
    bool message;
  } cases[] = {
      {{1, 1}, true, false},   {{33, 18}, true, false}, {{0, 10}, true, true},   {{17, 0}, true, true},
      {{34, 19}, true, true},  {{35, 10}, false, true}, {{17, 20}, false, true}, {{-1, 10}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("release at " + std::to_string(c.at.x()) + "," + std::to_string(c.at.y()));
    // Cleared per case so that each row's counts stand alone; the last expectation checks that no
    // latch carries over to the next row.
    clicks_.clear();
    owner_.messages.clear();
    Press(stop_, Centre(stop_));
    // The move lets the button track the pointer to the release point before the release itself.
    Move(stop_, c.at);
    Release(stop_, c.at);
    EXPECT_EQ(clicks_.size(), c.click ? 1u : 0u);
    EXPECT_EQ(owner_.messages, c.message ? std::vector{WM_BUTTON_RELEASE} : std::vector<QEvent::Type>{});
    EXPECT_FALSE(stop_.Latched()) << "released by the handler or by the owner";
  }
}

TEST_F(ButtonTest, APressThatEndsOutsideStaysPressedUntilTheOwnerReleasesIt) {
  PressAndLeave(stop_);
  EXPECT_TRUE(clicks_.empty());
  EXPECT_EQ(owner_.messages, std::vector{WM_BUTTON_RELEASE});
  ASSERT_EQ(owner_.released.size(), 1u);
  EXPECT_EQ(owner_.released[0].button, &stop_);
  // The owner found Stop still showing its pressed image when it freed it.
  EXPECT_EQ(owner_.released[0].slotBefore, MyButton::kPressed);
  EXPECT_FALSE(stop_.Latched());
  EXPECT_EQ(Shown(stop_), Pixels(stop_.Image(MyButton::kUpFocus)));

  // Without an owner nothing releases it.
  stop_.SetOwner(nullptr);
  // With no owner, leaving sends nothing, so the latch and the pressed image remain.
  PressAndLeave(stop_);
  EXPECT_TRUE(stop_.Latched());
  EXPECT_EQ(Shown(stop_), Pixels(stop_.Image(MyButton::kPressed)));
}

TEST_F(ButtonTest, LeavingAndComingBackCountsThreeAndTheButtonStaysLatched) {
  Press(prev_, Centre(prev_));
  // (50,10) lies right of Prev's 35 pixel width; the press, this leave and the return make the
  // count of 3 checked below.
  Move(prev_, QPoint(50, 10));
  Move(prev_, Centre(prev_));
  Release(prev_, Centre(prev_));
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0].selectCount, 3);
  EXPECT_TRUE(prev_.Latched()) << "the handler does not release a click counted three times";
  EXPECT_TRUE(owner_.messages.empty());

  // A later press that ends outside another button releases the first
  // latched button in the owner's order: Play, Stop, Prev, Next.
  PressAndLeave(play_);
  ASSERT_EQ(owner_.released.size(), 1u);
  EXPECT_EQ(owner_.released[0].button, &play_);
  EXPECT_TRUE(prev_.Latched());
  EXPECT_EQ(Shown(prev_), Pixels(prev_.Image(MyButton::kPressed)));

  // Play is up again, so Prev is now the first latched button in the order, ahead of Next; this
  // single WM_BUTTON_RELEASE frees Prev and leaves Next pressed.
  PressAndLeave(next_);
  ASSERT_EQ(owner_.released.size(), 2u);
  EXPECT_EQ(owner_.released[1].button, &prev_);
  EXPECT_FALSE(prev_.Latched());
  EXPECT_EQ(prev_.CurrentSlot(), MyButton::kUp) << "the focus is on Next";
  EXPECT_TRUE(next_.Latched()) << "Next comes after Prev: it waits for the next WM_BUTTON_RELEASE";
  EXPECT_EQ(Shown(next_), Pixels(next_.Image(MyButton::kPressed)));

  // Next is now the only latched button, so this release frees it; across the whole test only one
  // click was raised.
  PressAndLeave(next_);
  ASSERT_EQ(owner_.released.size(), 3u);
  EXPECT_EQ(owner_.released[2].button, &next_);
  EXPECT_FALSE(next_.Latched());
  EXPECT_EQ(clicks_.size(), 1u);
}

TEST_F(ButtonTest, FocusShowsTheFocusImageUnlessLatched) {
  stop_.setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(stop_.Focused());
  EXPECT_EQ(stop_.CurrentSlot(), MyButton::kUpFocus);
  // Moving the focus away drops Stop back to the plain up image.
  prev_.setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(stop_.Focused());
  EXPECT_EQ(stop_.CurrentSlot(), MyButton::kUp);
  EXPECT_EQ(Shown(stop_), Pixels(stop_.Image(MyButton::kUp)));

  handlerReleases_ = false;
  // With the handler off, this click leaves Stop latched, and the slot checks below show focus
  // changes cannot undo that.
  QTest::mouseClick(&stop_, Qt::LeftButton, {}, Centre(stop_));
  ASSERT_TRUE(stop_.Latched());
  prev_.setFocus(Qt::TabFocusReason);
  EXPECT_EQ(stop_.CurrentSlot(), MyButton::kPressed) << "a latched button keeps its pressed image";
  stop_.setFocus(Qt::TabFocusReason);
  EXPECT_EQ(stop_.CurrentSlot(), MyButton::kPressed);
  // Once released, Stop shows the focus image, because setFocus above gave it the focus back.
  stop_.Release();
  EXPECT_EQ(stop_.CurrentSlot(), MyButton::kUpFocus);
}

TEST_F(ButtonTest, TheSpaceBarLatchesAndClicksOnItsRelease) {
  stop_.setFocus(Qt::TabFocusReason);
  // The space bar latches just as a mouse press does.
  QTest::keyPress(&stop_, Qt::Key_Space);
  EXPECT_TRUE(stop_.Latched());
  EXPECT_EQ(stop_.CurrentSlot(), MyButton::kPressed);
  // A held key repeats: the repeated release does not click.
  QKeyEvent repeatedRelease(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QString(), true);
  // sendEvent delivers at once, so both auto-repeated events, marked by the final true, are
  // handled before the check below.
  QApplication::sendEvent(&stop_, &repeatedRelease);
  QKeyEvent repeatedPress(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(&stop_, &repeatedPress);
  EXPECT_TRUE(clicks_.empty());
  // Only this real release, not an auto-repeated one, raises the click.
  QTest::keyRelease(&stop_, Qt::Key_Space);
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0].selectCount, 1);
  EXPECT_FALSE(stop_.Latched());
  EXPECT_TRUE(owner_.messages.empty()) << "no mouse button was released";

  // Return and Enter are sent straight to the button, yet neither raises a click.
  QTest::keyClick(&stop_, Qt::Key_Return);
  QTest::keyClick(&stop_, Qt::Key_Enter);
  EXPECT_EQ(clicks_.size(), 1u) << "Enter belongs to the window, not the button";
}

TEST_F(ButtonTest, ADoubleClickIsOneClickThenADoubleClickWithoutALatch) {
  int doubleClicks = 0;
  // Checked at the moment of the signal, so a latch taken by the double click's press would fail
  // here.
  QObject::connect(&prev_, &MyButton::doubleClicked, [&] {
    ++doubleClicks;
    EXPECT_FALSE(prev_.Latched());
  });
  // The first click latches, clicks and is freed by the handler; the double click that follows
  // adds one doubleClicked and no second click.
  QTest::mouseClick(&prev_, Qt::LeftButton, {}, Centre(prev_));
  QTest::mouseDClick(&prev_, Qt::LeftButton, {}, Centre(prev_));
  // This extra release follows the double click, and the expectations below show that it raises no
  // click either.
  Release(prev_, Centre(prev_));
  EXPECT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(doubleClicks, 1);
  EXPECT_FALSE(prev_.Latched());
  EXPECT_EQ(prev_.CurrentSlot(), MyButton::kUpFocus);
}

TEST_F(ButtonTest, EnableEndsALatchAndShowsTheUpImage) {
  handlerReleases_ = false;
  Press(stop_, Centre(stop_));
  // Leaving to (-5,5) and returning brings the count to 3, so the owner's rule would not free this
  // click either.
  Move(stop_, QPoint(-5, 5));
  Move(stop_, Centre(stop_));
  Release(stop_, Centre(stop_));
  ASSERT_EQ(stop_.SelectCount(), 3);
  // Enable is called on a disabled button, so it both enables the button and ends its latch.
  stop_.setEnabled(false);
  stop_.Enable();
  EXPECT_TRUE(stop_.isEnabled());
  EXPECT_FALSE(stop_.Latched());
  EXPECT_EQ(stop_.SelectCount(), 0);
  // kUp, not kUpFocus: disabling the button took away the focus its press gave it.
  EXPECT_EQ(stop_.CurrentSlot(), MyButton::kUp);
}

TEST_F(ButtonTest, PlayButtonSwapsBetweenItsPlayAndPauseImages) {
  // Loads a look's up, down and up-focus bitmaps in that order; shows reads set[slot], so the
  // order must match kUp, kPressed and kUpFocus as indices.
  const auto images = [](const QString& name) {
    return std::vector{Pixels(QPixmap(QStringLiteral(":/res/") + name + QStringLiteral("U.bmp"))),
                       Pixels(QPixmap(QStringLiteral(":/res/") + name + QStringLiteral("D.bmp"))),
                       Pixels(QPixmap(QStringLiteral(":/res/") + name + QStringLiteral("UF.bmp")))};
  };
  const auto shows = [&](const std::vector<QImage>& set) {
    for (MyButton::Slot slot : {MyButton::kUp, MyButton::kPressed, MyButton::kUpFocus}) {
      if (Pixels(play_.Image(slot)) != set[slot]) return false;
    }
    return true;
  };
  const std::vector<QImage> playSet = images(QStringLiteral("PLAY"));
  const std::vector<QImage> pauseSet = images(QStringLiteral("PAUSE"));
  // If the two looks were identical, shows could not tell them apart, and every check below would
  // pass vacuously.
  ASSERT_NE(playSet[0], pauseSet[0]);

  EXPECT_TRUE(play_.ShowingPlay());
  EXPECT_TRUE(shows(playSet));
  play_.ShowPause();
  EXPECT_FALSE(play_.ShowingPlay());
  EXPECT_TRUE(shows(pauseSet));
  // The switch leaves the focus alone; no button has it here, so kUp shows.
  EXPECT_EQ(play_.CurrentSlot(), MyButton::kUp);
  // Redraw makes the grab show the new look's up image.
  play_.Redraw();
  EXPECT_EQ(Shown(play_), pauseSet[MyButton::kUp]);

  // The second ShowPause in a row changes nothing, not even the image a latch
  // shows.
  handlerReleases_ = false;
  QTest::mouseClick(&play_, Qt::LeftButton, {}, Centre(play_));
  ASSERT_EQ(play_.CurrentSlot(), MyButton::kPressed);
  play_.ShowPause();
  EXPECT_EQ(play_.CurrentSlot(), MyButton::kPressed);
  EXPECT_TRUE(shows(pauseSet));

  // A switch shows the up image of the new look, the focus one when focused.
  play_.ShowPlay();
  EXPECT_TRUE(play_.ShowingPlay());
  EXPECT_TRUE(shows(playSet));
  EXPECT_EQ(play_.CurrentSlot(), MyButton::kUpFocus);
  EXPECT_TRUE(play_.Latched()) << "only Release ends the latch";
  // A second ShowPlay keeps the slot as well.
  play_.ShowPlay();
  EXPECT_EQ(play_.CurrentSlot(), MyButton::kUpFocus);
}

TEST(ButtonClassTest, EachButtonNamesItsIdCaptionAndImagesOfItsSize) {
  const QSize small(35, 20);
  // Each button is built without a parent and is destroyed when check returns, since the
  // unique_ptr is taken by value.
  const auto check = [](std::unique_ptr<MyButton> button, const char* id, const char* caption, QSize size) {
    SCOPED_TRACE(id);
    EXPECT_EQ(button->objectName(), QString::fromLatin1(id));
    EXPECT_EQ(button->accessibleName(), QString::fromLatin1(caption));
    EXPECT_EQ(button->size(), size);
    for (MyButton::Slot slot : {MyButton::kUp, MyButton::kPressed, MyButton::kUpFocus}) {
      EXPECT_EQ(button->Image(slot).size(), size) << "slot " << slot;
    }
    // Up must differ from both pressed and focus, so a loader that returned one bitmap for all
    // three slots would fail.
    EXPECT_NE(Pixels(button->Image(MyButton::kUp)), Pixels(button->Image(MyButton::kPressed)));
    EXPECT_NE(Pixels(button->Image(MyButton::kUp)), Pixels(button->Image(MyButton::kUpFocus)));
  };
  // Browse is the only button with a size other than the small one.
  check(std::make_unique<BrowseBtn>(), "1003", "Browse...", QSize(330, 24));
  check(std::make_unique<PlayBtn>(), "1005", "Play", small);
  check(std::make_unique<PrevBtn>(), "1006", "<", small);
  check(std::make_unique<NextBtn>(), "1007", ">", small);
  check(std::make_unique<StopBtn>(), "1008", "Stop", small);
  check(std::make_unique<ExitBtn>(), "1010", "Exit", small);
  check(std::make_unique<ShuffleBtn>(), "1013", "Shuffle", small);
  check(std::make_unique<SigGenBtn>(), "1015", "SigGen", small);
  check(std::make_unique<OptionsBtn>(), "1016", "...", small);
}

TEST(ButtonClassTest, AButtonWithoutImagesDrawsNothingButStillWorks) {
  QWidget host;
  // The host fills itself with a known green, so a button that paints nothing lets that colour
  // through.
  host.setAutoFillBackground(true);
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(10, 200, 30));
  host.setPalette(palette);
  // NOSUCHIMAGE names no resource, so the button has no bitmaps to show.
  MyButton button(1099, QStringLiteral("None"), QStringLiteral("NOSUCHIMAGE"), kSmallButtonSize, &host);
  int clicks = 0;
  QObject::connect(&button, &MyButton::clicked, [&] { ++clicks; });
  EXPECT_TRUE(button.Image(MyButton::kUp).isNull());
  QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
  EXPECT_EQ(clicks, 1);
  // The click still latches, and nothing here frees it.
  EXPECT_EQ(button.CurrentSlot(), MyButton::kPressed);
  // Grabbing the host over the button's geometry captures whatever shows through; (0,0) is a
  // corner and (17,10) a point near the middle.
  const QImage shown = Pixels(host.grab(button.geometry()));
  EXPECT_EQ(shown.pixel(0, 0), QColor(10, 200, 30).rgb());
  EXPECT_EQ(shown.pixel(17, 10), QColor(10, 200, 30).rgb());
}

}  // namespace
}  // namespace calyra
