// The main window offscreen, with its engine on the render device: the
// buttons, the list and the sliders reach the engine's controller and show
// what it reports; the controls sit where the template puts them; the
// window's messages, dialogs and message boxes.

#include "ui/calyra_dlg.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/instance_channel.h"
#include "tests/ui/player_environment.h"
#include "ui/dialog_units.h"
#include "ui/meter_control.h"
#include "ui/my_button.h"
#include "ui/options_dlg.h"
#include "ui/play_btn.h"
#include "ui/play_list_box.h"
#include "ui/remote_inbox.h"
#include "ui/sig_gen_dlg.h"
#include "ui/slider_class.h"
#include "ui/window_messages.h"

extern char** environ;

namespace calyra {
namespace {

using ui_test::LevelWord;

// Waits, handling the window's events, until `done` holds.
bool WaitFor(const std::function<bool()>& done) {
  return QTest::qWaitFor(done, static_cast<int>(ui_test::kPatience.count()));
}

std::vector<QString> Names(std::initializer_list<const char*> names) {
  std::vector<QString> texts;
  for (const char* name : names) texts.push_back(QString::fromLatin1(name));
  return texts;
}

class WindowTest : public ui_test::PlayerEnvironmentTest {
 protected:
  void SetUp() override {
    PlayerEnvironmentTest::SetUp();
    songs_ = {Song("one.wav", 8000), Song("two.wav", 12000), Song("three.wav", 16000)};
  }
  void TearDown() override {
    window_.reset();
    PlayerEnvironmentTest::TearDown();
  }

  // The window with `paths` in its list, once its first engine creation ended.
  void Open(EngineSetup setup, const std::vector<std::string>& paths) {
    window_ = std::make_unique<CCalyraDlg>(dir_.Path(), paths, std::move(setup));
    window_->show();
    window_->activateWindow();
    // Waiting until the window is active lets the keys and clicks that QTest sends reach it;
    // several tests depend on focus moving between its controls.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    // The engine is created after the window shows, so the test waits for it. EngineCreations
    // counts attempts, failed ones included, so Open also returns when the driver could not open;
    // those tests then find the error message box.
    ASSERT_TRUE(WaitFor([&] { return Logic().EngineCreations() == 1; }));
  }
  void Open() { Open(RenderSetup(), songs_); }

  PlayerWindowLogic& Logic() { return window_->Logic(); }
  // Session() is null while no engine is open, as several tests check; Controller() and Engine()
  // dereference it, so call them only while an engine exists.
  PlayerController& Controller() { return Logic().Session()->Controller(); }
  PlayerEngine& Engine() { return Logic().Session()->Engine(); }

  template <typename Control = QWidget>
  Control* Find(int id) const {
    // Each control carries its numeric id as its object name. A missing control records a
    // non-fatal failure naming the id and returns null.
    auto* control = window_->findChild<Control*>(QString::number(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
  }
  PlayBtn* Play() const { return Find<PlayBtn>(1005); }
  PlayListBox* List() const { return Find<PlayListBox>(1001); }
  SliderClass* Position() const { return Find<SliderClass>(1009); }
  QSlider* Volume() const { return Find<QSlider>(1014); }

  void Click(int id) {
    auto* button = Find<MyButton>(id);
    // Clicking at the centre of the button's own rect keeps the click inside it, whatever its
    // size.
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  }
  void DoubleClick(int id) {
    // Prev tells a single click from a double one, so a plain click, the double click and a
    // closing release all go to the same point, one after another.
    auto* button = Find<MyButton>(id);
    const QPoint centre = button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, {}, centre);
    QTest::mouseDClick(button, Qt::LeftButton, {}, centre);
    QTest::mouseRelease(button, Qt::LeftButton, {}, centre);
  }
  void ClickRow(int row) {
    PlayListBox* list = List();
    // Item views take mouse input on their viewport, so the click goes there, at the centre of the
    // row as it is drawn.
    const QRect item = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
  }
  std::vector<QString> Rows() const {
    std::vector<QString> rows;
    const QAbstractItemModel* model = List()->model();
    // Reads the display text of column 0 of each row, top to bottom, for comparison with Names().
    for (int row = 0; row < model->rowCount(); ++row) rows.push_back(model->index(row, 0).data().toString());
    return rows;
  }

  // The Play button shows the pause look only while the window considers the song playing.
  bool ShowsPause() const { return !Play()->ShowingPlay(); }
  // The list index of the current song, -1 for none.
  int CurrentItem() {
    const int current = Controller().Current();
    // Current() is the controller's slot, -1 when nothing plays; SlotSong turns a slot into the
    // list index of the song it holds.
    return current < 0 ? -1 : Controller().SlotSong(current);
  }
  SlotState CurrentState() { return static_cast<SlotState>(Engine().GetState(Controller().Current())); }
  // The engine's position of the current slot, in blocks; the held-slider test relies on one
  // slider line being 50 of them.
  int HeardBlock() { return Engine().GetPosition(Controller().Current()); }
  // Controller, engine and button must all agree, so a test waiting on this sees the whole window
  // settle, not just one part.
  bool Playing(int item) { return CurrentItem() == item && CurrentState() == SlotState::Playing && ShowsPause(); }

  template <typename Dialog>
  Dialog* WaitForDialog() {
    // Polls until a child of the given type is visible. When none shows within the patience, the
    // last one found is returned, which is null if none appeared.
    Dialog* dialog = nullptr;
    WaitFor([&] {
      dialog = window_->findChild<Dialog*>();
      return dialog != nullptr && dialog->isVisible();
    });
    return dialog;
  }

  // Clicks Options and, once the modal dialog shows its lists, runs `use` on
  // it; a dialog that `use` left open is cancelled. False when no dialog ran.
  bool WithOptions(const std::function<void(Options&)>& use) {
    // Options is modal, so Click(1016) does not return until the dialog's own event loop ends. The
    // work has to run from inside that loop; this filter, installed for the whole application only
    // for the length of the click, starts it there.
    bool ran = false;
    ShowWatch watch([&](Options& dialog) {
      // If the lists never fill within the patience, `use` is skipped but `ran` is still set; the
      // test then fails on the checks that follow.
      if (WaitFor([&] { return dialog.Filled(); })) use(dialog);
      ran = true;
      // Rejecting a dialog that is still open ends its modal loop, so Click(1016) returns instead
      // of blocking the test.
      if (dialog.isVisible()) dialog.reject();
    });
    qApp->installEventFilter(&watch);
    Click(1016);
    qApp->removeEventFilter(&watch);
    return ran;
  }
  template <typename Control = QWidget>
  static Control* In(Options& dialog, int id) {
    auto* control = dialog.findChild<Control*>(QString::number(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
  }
  // The tests accept the dialog with control 1; their later checks on the stored values show that
  // its changes were applied.
  static void Ok(Options& dialog) { QTest::mouseClick(In<QPushButton>(dialog, 1), Qt::LeftButton); }

  // Runs its work on an Options dialog just shown, from the event loop that
  // shows it.
  class ShowWatch : public QObject {
   public:
    explicit ShowWatch(std::function<void(Options&)> work) : work_(std::move(work)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Show) {
        if (auto* dialog = qobject_cast<Options*>(watched)) {
          // A zero-time single shot runs the work after the Show event has been delivered, from
          // the dialog's loop. With the dialog as the timer's context, the call is dropped if the
          // dialog is destroyed first.
          QTimer::singleShot(0, dialog, [this, dialog] { work_(*dialog); });
        }
      }
      // Returning false lets the Show event reach the dialog unchanged.
      return false;
    }

   private:
    std::function<void(Options&)> work_;
  };

  // Paths handed to the window at Open; a test may append to them before opening.
  std::vector<std::string> songs_;
  std::unique_ptr<CCalyraDlg> window_;
};

TEST_F(WindowTest, OptionsChangingOnlyTheFadesLeavesThePlayingSongAlone) {
  Open();
  ClickRow(1);
  Click(1005);
  // At least three blocks are heard first, so the later position check can tell that the song
  // played on rather than restarted.
  ASSERT_TRUE(WaitFor([&] { return Playing(1) && HeardBlock() >= 3; }));
  // The session pointer is kept to show that changing only the fades reuses the same engine.
  PlayerSession* const first = Logic().Session();
  const int heard = HeardBlock();
  ASSERT_TRUE(WithOptions([&](Options& dialog) {
    EXPECT_FALSE(In(dialog, 1026)->isEnabled()) << "ASIO has no devices";
    EXPECT_TRUE(In<QRadioButton>(dialog, 1028)->isChecked());
    // Fields 1024 and 1025 map to the stored Overlap and SkipDelay and to the controller's
    // overlapMs and skipDelayMs, as the checks below show.
    In<QLineEdit>(dialog, 1024)->setText(QStringLiteral("3000"));
    In<QLineEdit>(dialog, 1025)->setText(QStringLiteral("400"));
    Ok(dialog);
  }));
  EXPECT_EQ(Logic().Session(), first) << "the engine stays";
  EXPECT_TRUE(Playing(1));
  EXPECT_GE(HeardBlock(), heard) << "the song was not restarted";
  EXPECT_EQ(StoredDword("Overlap"), 3000u);
  EXPECT_EQ(StoredDword("SkipDelay"), 400u);
  EXPECT_EQ(Controller().Settings().overlapMs, 3000);
  EXPECT_EQ(Controller().Settings().skipDelayMs, 400);
  // The Options button latches while pressed; it must let go once the modal dialog has closed.
  EXPECT_FALSE(Find<MyButton>(1016)->Latched()) << "the button's press ended";
}

TEST_F(WindowTest, OptionsChangingTheBlockSizeMakesANewEngineThatPlaysTheSelectionAgain) {
  Open();
  ClickRow(1);
  Click(1005);
  ASSERT_TRUE(WaitFor([&] { return Playing(1) && HeardBlock() >= 3; }));
  ASSERT_TRUE(WithOptions([&](Options& dialog) {
    // The third entry of the block size list is 1152, as the stored BufSize and the new engine's
    // latency both show.
    In<QComboBox>(dialog, 1033)->setCurrentIndex(2);
    Ok(dialog);
  }));
  // Right after OK the old session is gone and the new one is not yet made; creation count 2 marks
  // the second attempt.
  EXPECT_EQ(Logic().Session(), nullptr) << "the old engine is closed at once";
  EXPECT_EQ(StoredDword("BufSize"), 1152u);
  ASSERT_TRUE(WaitFor([&] { return Logic().EngineCreations() == 2 && Logic().Session() != nullptr; }));
  ASSERT_TRUE(WaitFor([&] { return Playing(1); })) << "the song that was playing plays again";
  // Fewer than 10 heard blocks show that the replayed song began again from its start.
  EXPECT_LT(HeardBlock(), 10) << "from its start";
  EXPECT_EQ(Engine().GetLatency(), 1152u);
}

TEST_F(WindowTest, OptionsWhileTheEngineIsMadeAgainListsTheDevicesAndItsChangesReachTheNewEngine) {
  Open();
  ClickRow(1);
  Click(1005);
  ASSERT_TRUE(WaitFor([&] { return Playing(1); }));
  ASSERT_TRUE(WithOptions([&](Options& dialog) {
    // The fourth entry is 2304. The second Options dialog opens while that new engine is still
    // being made.
    In<QComboBox>(dialog, 1033)->setCurrentIndex(3);
    Ok(dialog);
  }));
  ASSERT_TRUE(WithOptions([&](Options& dialog) {
    EXPECT_GT(In<QComboBox>(dialog, 1032)->count(), 0) << "the devices are listed";
    // The dialog shows the block size chosen a moment before, not the one the running engine was
    // made with.
    EXPECT_EQ(In<QComboBox>(dialog, 1033)->currentText(), QStringLiteral("2304"));
    In<QLineEdit>(dialog, 1024)->setText(QStringLiteral("2500"));
    Ok(dialog);
  }));
  ASSERT_TRUE(WaitFor([&] { return Logic().EngineCreations() == 2 && Logic().Session() != nullptr; }));
  ASSERT_TRUE(WaitFor([&] { return Playing(1); }));
  EXPECT_EQ(Engine().GetLatency(), 2304u);
  // The overlap change, made after the block size change, still reaches the engine that the first
  // change caused to be built.
  EXPECT_EQ(Controller().Settings().overlapMs, 2500) << "the new engine plays by the last change";
  EXPECT_EQ(StoredDword("Overlap"), 2500u);
}

TEST_F(WindowTest, ADriverThatCannotOpenIsReportedAndOptionsCanPickAnotherOne) {
  EngineSetup setup = RenderSetup();
  // The render device writes to a file in a folder that does not exist yet, so opening it fails
  // until the test creates that folder.
  setup.device.render->wavPath = dir_.File("out/out.wav");
  Open(setup, songs_);
  auto* box = WaitForDialog<QMessageBox>();
  ASSERT_NE(box, nullptr);
  box->accept();
  // The box must be gone before Options is clicked, or the click would go to a window that still
  // has a modal dialog open.
  ASSERT_TRUE(WaitFor([&] { return window_->findChild<QMessageBox*>() == nullptr; }));

  ASSERT_TRUE(WithOptions([&](Options& dialog) {
    In<QRadioButton>(dialog, 1027)->click();
    Ok(dialog);
  }));
  // Radio 1027 selects the DirectX driver id, as the stored settings show.
  EXPECT_EQ(Logic().Settings().DriverId, kDriverIdDirectX);
  ASSERT_TRUE(WaitFor([&] { return Logic().EngineCreations() == 2; }));
  box = WaitForDialog<QMessageBox>();
  ASSERT_NE(box, nullptr) << "DirectX cannot open either";
  EXPECT_EQ(box->text(), QStringLiteral("Initialization failed!"));
  box->accept();
  EXPECT_EQ(Logic().Session(), nullptr);
  Click(1005);
  // Checked at once without waiting: with no session, clicking Play leaves the play look in place.
  EXPECT_FALSE(ShowsPause()) << "without an engine Play does nothing";

  // With the folder present, the render device's output path can be opened, so the third creation
  // succeeds.
  std::filesystem::create_directory(dir_.File("out"));
  ASSERT_TRUE(WithOptions([&](Options& dialog) {
    EXPECT_TRUE(In<QRadioButton>(dialog, 1027)->isChecked());
    // Radio 1028 is the driver checked by default and the one that uses the render setup.
    In<QRadioButton>(dialog, 1028)->click();
    Ok(dialog);
  }));
  ASSERT_TRUE(WaitFor([&] { return Logic().EngineCreations() == 3 && Logic().Session() != nullptr; }));
  Click(1005);
  EXPECT_TRUE(WaitFor([&] { return Playing(0); })) << "the other driver plays";
}

TEST_F(WindowTest, TheTransportButtonsDriveThePlayerAndThePlayButtonShowsItsLook) {
  Open();
  Click(1005);
  ASSERT_TRUE(WaitFor([&] { return Playing(0); })) << "Play starts the first item";
  EXPECT_TRUE(WaitFor([&] { return List()->SelectedRow() == 0; })) << "the playing song is selected";
  ASSERT_TRUE(WaitFor([&] { return Position()->value() >= 3; })) << "the position slider follows the song";
  // The position slider's range comes from the controller, so one slider step is one position unit
  // of the song.
  EXPECT_EQ(Position()->maximum(), Controller().PositionRange());

  Click(1005);
  ASSERT_TRUE(WaitFor([&] { return !ShowsPause() && CurrentState() == SlotState::Paused; })) << "Pause";
  // Play resumes once the pause fade has been heard.
  ASSERT_TRUE(WaitFor([&] { return Engine().GetVUMeterLevels() == 0; }));
  Click(1005);
  ASSERT_TRUE(WaitFor([&] { return Playing(0); })) << "Play resumes";

  // The song plays past this many blocks before Stop, so a replay from its start is told apart by
  // a lower count.
  constexpr int kPlayedBlocks = 10;
  ASSERT_TRUE(WaitFor([&] { return HeardBlock() >= kPlayedBlocks; }));
  Click(1008);
  ASSERT_TRUE(WaitFor([&] { return !ShowsPause() && Position()->value() == 0; })) << "Stop";
  // Stop leaves the slot ready rather than paused, with the slider back at 0.
  EXPECT_EQ(CurrentState(), SlotState::Ready);
  Click(1005);
  ASSERT_TRUE(WaitFor([&] { return Playing(0); }));
  EXPECT_LT(HeardBlock(), kPlayedBlocks) << "Stop rewound the song: Play starts it again";

  Click(1007);
  ASSERT_TRUE(WaitFor([&] { return Playing(1); })) << "Next skips to the item below";
  ASSERT_TRUE(WaitFor([&] { return HeardBlock() >= 4; }));

  Click(1006);
  // The item stays the same; only the position goes back below three blocks.
  ASSERT_TRUE(WaitFor([&] { return HeardBlock() < 3; })) << "a single click on Prev restarts the song";
  EXPECT_EQ(CurrentItem(), 1);

  DoubleClick(1006);
  ASSERT_TRUE(WaitFor([&] { return Playing(0); })) << "a double click plays the item above";
  EXPECT_TRUE(WaitFor([&] { return List()->SelectedRow() == 0; }));
}

TEST_F(WindowTest, HoldingThePositionSliderWithAKeyKeepsItWhereTheUserPutItAndReleasingSeeks) {
  Open();
  Click(1005);
  ASSERT_TRUE(WaitFor([&] { return Playing(0) && Position()->value() >= 2; }));
  Position()->setFocus();
  // Only a press is sent: the arrow stays held and the slider moves one single step, 50 blocks.
  QTest::keyPress(Position(), Qt::Key_Right);
  const int held = Position()->value();
  ASSERT_GE(held, 50) << "one line is 50 blocks";
  const int heard = HeardBlock();
  // Three more blocks are heard while the key is held, showing the engine's progress does not move
  // a held slider.
  ASSERT_TRUE(WaitFor([&] { return HeardBlock() >= heard + 3; }));
  EXPECT_EQ(Position()->value(), held) << "playing on does not move a held slider";
  QTest::keyRelease(Position(), Qt::Key_Right);
  // The release seeks: the position lands at the held value or within 20 blocks past it.
  EXPECT_TRUE(WaitFor([&] { return HeardBlock() >= held && HeardBlock() < held + 20; })) << "the song went there";
  EXPECT_TRUE(WaitFor([&] { return Position()->value() > held; })) << "and the slider follows it again";
}

TEST_F(WindowTest, TheVolumeSliderSetsTheAttenuationAndTheMetersShowTheLevel) {
  Open();
  Click(1005);
  // The first song's level at the top volume step 8 is the reference for the later steps.
  ASSERT_TRUE(WaitFor([&] { return Engine().GetVUMeterLevels() == LevelWord(8000, 8); }));
  auto* leftMeter = Find<MeterControl>(1011);
  ASSERT_TRUE(WaitFor([&] {
    const QImage shown = leftMeter->grab().toImage();
    // A pixel in the middle of the column, two rows above the bottom, is lit once the level
    // reaches the meter; black means dark.
    return shown.pixelColor(shown.width() / 2, shown.height() - 2) != QColor(Qt::black);
  })) << "the meter is lit";

  Volume()->setFocus();
  QTest::keyClick(Volume(), Qt::Key_Left);
  QTest::keyClick(Volume(), Qt::Key_Left);
  // The slider starts at 8, so two Left keys bring it to 6.
  EXPECT_EQ(Volume()->value(), 6);
  EXPECT_TRUE(WaitFor([&] { return Engine().GetVUMeterLevels() == LevelWord(8000, 6); }))
      << "two steps down are 12 dB of attenuation";
  Volume()->setValue(0);
  EXPECT_TRUE(WaitFor([&] { return Engine().GetVUMeterLevels() == LevelWord(8000, 0); }));
}

TEST_F(WindowTest, DeleteRemovesItemsAndShuffleReordersTheList) {
  songs_.push_back(Song("four.wav", 10000));
  Open();
  ASSERT_EQ(Rows(), Names({"one.wav", "two.wav", "three.wav", "four.wav"}));

  ClickRow(1);
  // Selection is the window's list state; Current() -1 shows that selecting alone starts nothing.
  EXPECT_EQ(Logic().List().Selection(), 1);
  EXPECT_EQ(Controller().Current(), -1) << "selecting while nothing plays starts nothing";
  QTest::keyClick(List(), Qt::Key_Delete);
  ASSERT_TRUE(WaitFor([&] { return Rows().size() == 3; }));
  EXPECT_EQ(Rows(), Names({"one.wav", "three.wav", "four.wav"}));

  Click(1005);
  // Play also moves the list's current row to the playing item, so Delete below removes that song.
  ASSERT_TRUE(WaitFor([&] { return Playing(0) && List()->currentIndex().row() == 0; }));
  QTest::keyClick(List(), Qt::Key_Delete);
  ASSERT_TRUE(WaitFor([&] { return Rows().size() == 2 && Playing(0); }))
      << "deleting the playing song plays the one that moved up";
  EXPECT_EQ(Rows(), Names({"three.wav", "four.wav"}));
  // Level 16000 identifies three.wav, the item that moved up into row 0 and now plays.
  EXPECT_TRUE(WaitFor([&] { return Engine().GetVUMeterLevels() == LevelWord(16000, 8); }));

  // With two items, shuffling can only swap them; the test waits for that order.
  Click(1013);
  ASSERT_TRUE(WaitFor([&] { return Rows() == Names({"four.wav", "three.wav"}); }))
      << "two items swap";
  EXPECT_TRUE(WaitFor([&] { return Playing(0) && Engine().GetVUMeterLevels() == LevelWord(10000, 8); }))
      << "a song that was playing gives way to the first item";
  // After shuffling, focus goes back to the Play button.
  EXPECT_TRUE(WaitFor([&] { return Play()->hasFocus(); }));
}

TEST_F(WindowTest, AnOptionsChangeOfBlockSizeMakesANewEngineThatPlaysTheSelectionAgain) {
  Open();
  ClickRow(1);
  Click(1005);
  ASSERT_TRUE(WaitFor([&] { return Playing(1) && HeardBlock() >= 3; }));
  PlayerSession* const first = Logic().Session();

  // ChangeSettings edits the settings in place and applies them without the dialog; the lambda
  // changes only the crossfade length.
  Logic().ChangeSettings([](AppSettings& settings) { settings.Overlap = 3000; });
  EXPECT_EQ(Logic().Session(), first) << "a new crossfade length needs no new engine";
  EXPECT_TRUE(Playing(1));
  EXPECT_EQ(StoredDword("Overlap"), 3000u);

  // A new block size closes the engine at once and builds another; 1024 then shows as the new
  // engine's latency.
  Logic().ChangeSettings([](AppSettings& settings) { settings.BufSize = 1024; });
  EXPECT_EQ(Logic().Session(), nullptr) << "the old engine is closed at once";
  EXPECT_EQ(StoredDword("BufSize"), 1024u);
  ASSERT_TRUE(WaitFor([&] { return Logic().EngineCreations() == 2 && Logic().Session() != nullptr; }));
  ASSERT_TRUE(WaitFor([&] { return Playing(1); })) << "the song that was playing plays again";
  EXPECT_LT(HeardBlock(), 10) << "from its start";
  EXPECT_EQ(Engine().GetLatency(), 1024u);
}

TEST_F(WindowTest, ClosingWhileASongPlaysEndsEveryThreadAndSavesTheVolume) {
  // The thread count is taken before Open, so a count back at this value after close shows that
  // every player thread ended.
  const int threadsBefore = ui_test::PlayerThreadCountBefore();
  Open();
  Click(1005);
  ASSERT_TRUE(WaitFor([&] { return Playing(0); }));
  // The volume change is stored on close; the stored value is checked below.
  Volume()->setValue(5);
  window_->close();
  // Close works synchronously: the session is null and the threads are gone right after close()
  // returns, with no waiting.
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(Logic().Session(), nullptr);
  EXPECT_EQ(ui_test::PlayerThreadCount(), threadsBefore) << "no thread of the player is left";
  EXPECT_EQ(StoredDword("Volume"), 5u);
}

// The signal generator's control, by id.
template <typename Control>
Control* InDialog(QDialog* dialog, int id) {
  // The same id lookup as Find, for a control inside any dialog.
  auto* control = dialog->findChild<Control*>(QString::number(id));
  EXPECT_NE(control, nullptr) << "control " << id;
  return control;
}

TEST_F(WindowTest, TheSigGenButtonOpensTheSignalGeneratorOnTheWindowsEngine) {
  Open();
  Click(1015);
  auto* dialog = WaitForDialog<SigGen>();
  ASSERT_NE(dialog, nullptr);
  // The dialog carries its template id, 149, as its object name.
  EXPECT_EQ(dialog->objectName(), QStringLiteral("149"));
  EXPECT_TRUE(dialog->isModal());
  // An empty no-output label means the dialog found an open engine.
  EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("noOutput"))->text().isEmpty());
  auto* tuvik = InDialog<QPushButton>(dialog, 3);
  QTest::mouseClick(tuvik, Qt::LeftButton);
  EXPECT_EQ(tuvik->text(), QStringLiteral("Stop"));
  // The melody state is read from the window's session, showing that the dialog drives that same
  // engine.
  EXPECT_TRUE(Logic().Session()->MelodyPlaying());
  QTest::mouseClick(tuvik, Qt::LeftButton);
  EXPECT_TRUE(WaitFor([&] { return tuvik->text() == QStringLiteral("Tuvik"); }));
  EXPECT_FALSE(Logic().Session()->MelodyPlaying());

  // QPointer becomes null when the dialog is deleted, showing that Exit destroys it rather than
  // only hiding it.
  const QPointer<SigGen> closing = dialog;
  QTest::mouseClick(InDialog<QPushButton>(dialog, 2), Qt::LeftButton);
  EXPECT_TRUE(WaitFor([&] { return closing.isNull(); })) << "Exit closes it";
  Click(1015);
  EXPECT_NE(WaitForDialog<SigGen>(), nullptr) << "and it opens again";
}

// The dialog's tone and melody threads use the engine: the window closes the
// dialog before it closes the engine.
TEST_F(WindowTest, ClosingTheWindowWhileTheSignalGeneratorPlaysClosesItFirst) {
  const int threadsBefore = ui_test::PlayerThreadCountBefore();
  Open();
  Click(1015);
  auto* dialog = WaitForDialog<SigGen>();
  ASSERT_NE(dialog, nullptr);
  // These two clicks in the dialog leave a melody playing, as the assertion checks before the
  // window closes.
  QTest::mouseClick(InDialog<QPushButton>(dialog, 1016), Qt::LeftButton);
  QTest::mouseClick(InDialog<QPushButton>(dialog, 4), Qt::LeftButton);
  ASSERT_TRUE(Logic().Session()->MelodyPlaying());
  window_->close();
  // Checked right after close(): the dialog is already hidden and the session is already gone.
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(Logic().Session(), nullptr);
  EXPECT_EQ(ui_test::PlayerThreadCount(), threadsBefore) << "no thread of the player is left";
}

TEST_F(WindowTest, WithoutAnEngineTheSignalGeneratorSaysWhy) {
  EngineSetup setup = RenderSetup();
  // The output folder does not exist, so the engine cannot open and the window has no session.
  setup.device.render->wavPath = dir_.File("missing/out.wav");
  Open(setup, songs_);
  auto* box = WaitForDialog<QMessageBox>();
  ASSERT_NE(box, nullptr);
  box->accept();
  Click(1015);
  auto* dialog = WaitForDialog<SigGen>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("noOutput"))->text(),
            QStringLiteral("No output: the player has no open driver."));
  auto* tuvik = InDialog<QPushButton>(dialog, 3);
  QTest::mouseClick(tuvik, Qt::LeftButton);
  // Without a driver the button keeps its idle text, so nothing started.
  EXPECT_EQ(tuvik->text(), QStringLiteral("Tuvik"));
}

TEST_F(WindowTest, TheControlsSitWhereTheTemplatePutsThemWithTheirToolTips) {
  // Stored options written before Open; the stored Volume of 5 shows up as the slider's value
  // below.
  WriteOptions("\"Device\"=\"WAV\"\n\"BufSize\"=dword:00000200\n\"SndEffect\"=hex:00\n\"Volume\"=dword:00000005\n");
  Open();
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Veloran ASIO Player..."));
  // The window takes its fixed size from the template.
  EXPECT_EQ(window_->size(), QSize(411, 206));
  const struct {
    int id;
    QRect rect;
    const char* tip;
  } controls[] = {
      {1003, DialogRect(10, 0, 220, 15), "File open"},
      {1011, DialogRect(238, 6, 10, 81), "Left channel signal level"},
      {1012, DialogRect(255, 6, 10, 81), "Right channel signal level"},
      {1009, DialogRect(5, 91, 229, 14), "Set position"},
      {1014, DialogRect(233, 93, 37, 11), "Volume control (Ctrl+Up / Ctrl+Down)"},
      {1005, DialogRect(10, 109, 23, 12), "Play/Pause toggle (Space)"},
      {1006, DialogRect(34, 109, 23, 12), "Restart (Single click) / Previous (Double click) (Ctrl+Left)"},
      {1008, DialogRect(58, 109, 23, 12), "Stop"},
      {1007, DialogRect(82, 109, 23, 12), "Next/Skip (Ctrl+Right)"},
      {1016, DialogRect(158, 109, 23, 12), "Options"},
      {1013, DialogRect(182, 109, 23, 12), "Shuffle play list"},
      {1015, DialogRect(206, 109, 23, 12), "Test signal generator"},
      {1010, DialogRect(243, 109, 23, 12), "Exit/Close"},
  };
  for (const auto& control : controls) {
    SCOPED_TRACE(control.id);
    // SCOPED_TRACE adds the id to every failure inside the loop, so a wrong row in the table can
    // be found.
    QWidget* widget = Find(control.id);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), control.rect);
    EXPECT_EQ(widget->toolTip(), QString::fromLatin1(control.tip));
  }
  // The Play button's size is checked apart from the table.
  EXPECT_EQ(Find(1005)->size(), QSize(35, 20));

  PlayListBox* list = List();
  const QRect listRect = DialogRect(10, 14, 219, 85);
  EXPECT_EQ(list->geometry().topLeft(), listRect.topLeft());
  EXPECT_EQ(list->width(), listRect.width());
  // The list may be shorter than its template height: it shows only whole rows and ends above the
  // position slider.
  EXPECT_LE(list->geometry().bottom(), Position()->y()) << "whole rows, above the position slider";
  // The height inside the frame, the list height less twice the frame width, is a whole number of
  // rows of kRowHeight.
  EXPECT_EQ((list->height() - 2 * list->frameWidth()) % PlayListModel::kRowHeight, 0);
  EXPECT_EQ(list->toolTip(), QStringLiteral("Play list (Delete removes the item)"));
  EXPECT_EQ(list->palette().color(QPalette::Text), QColor(167, 206, 219));
  EXPECT_EQ(list->palette().color(QPalette::Base), QColor(Qt::black));

  EXPECT_EQ(Volume()->minimum(), 0);
  EXPECT_EQ(Volume()->maximum(), 8);
  EXPECT_EQ(Volume()->value(), 5) << "the stored volume";
  // The single step of 50 is what the held-key test moves by; a page is 200.
  EXPECT_EQ(Position()->singleStep(), 50);
  EXPECT_EQ(Position()->pageStep(), 200);
}

TEST_F(WindowTest, EnterIsSwallowedAndTheContextMenuOpensTheAboutBox) {
  Open();
  // Return is sent to the window and Enter to the list and to the Play button; none of them may
  // close the window.
  QTest::keyClick(window_.get(), Qt::Key_Return);
  QTest::keyClick(List(), Qt::Key_Enter);
  QTest::keyClick(Play(), Qt::Key_Enter);
  EXPECT_TRUE(window_->isVisible()) << "Enter does not close the player";

  for (QWidget* target : {static_cast<QWidget*>(window_.get()), List()->viewport()}) {
    // The event is sent straight to the target, with mouse as the reason, at a point inside it.
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(target, &request);
    // The menu is found as a child of the window, like the dialogs.
    auto* menu = WaitForDialog<QMenu>();
    ASSERT_NE(menu, nullptr) << "right-clicking " << target->metaObject()->className();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("&About Calyra..."));
    // Triggering the action opens the About box; closing the menu lets the test look for that box.
    menu->actions().first()->trigger();
    menu->close();
    auto* about = WaitForDialog<QDialog>();
    ASSERT_NE(about, nullptr);
    // The About box carries template id 100 as its name, and its OK button id 1.
    EXPECT_EQ(about->objectName(), QStringLiteral("100"));
    EXPECT_TRUE(about->isModal());
    auto* ok = about->findChild<QPushButton*>(QStringLiteral("1"));
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return window_->findChild<QDialog*>() == nullptr; })) << "OK closes it";
  }
}

TEST_F(WindowTest, BrowseOffersAudioFilesAndPlayListsAndAddsTheChosenFiles) {
  Open();
  // These files are made after Open, so the list keeps three rows until they are chosen.
  Song("four.wav", 1000);
  Song("five.wav", 1000);
  Click(1003);
  auto* dialog = WaitForDialog<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Load play list..."));
  EXPECT_EQ(dialog->nameFilters(),
            (QStringList{QStringLiteral("Audio types (*.wav *.mp3)"), QStringLiteral("Play list (*.m3u)")}));
  EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("Audio types (*.wav *.mp3)"));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  dialog->setDirectory(QString::fromStdString(dir_.Path()));
  // Several files are selected by one string of quoted names.
  dialog->selectFile(QStringLiteral("\"four.wav\" \"five.wav\""));
  static_cast<QDialog*>(dialog)->accept();
  ASSERT_TRUE(WaitFor([&] { return Rows().size() == 5; }));
  EXPECT_EQ(Rows()[3], QStringLiteral("four.wav"));
  EXPECT_EQ(Rows()[4], QStringLiteral("five.wav"));
  // The item stores an index to a directory; resolving it gives the folder the files were chosen
  // from.
  EXPECT_EQ(Logic().List().Directory(Logic().List().Item(3)->directory), dir_.Path());
}

TEST_F(WindowTest, APressThatEndsOutsideReleasesTheFirstLatchedButtonInTheWindowsOrder) {
  Open();
  auto* stop = Find<MyButton>(1008);
  auto* next = Find<MyButton>(1007);
  // Off and back on: the click is counted three times, so Stop stays latched.
  QTest::mousePress(stop, Qt::LeftButton, {}, stop->rect().center());
  QTest::mouseMove(stop, QPoint(-10, -10));
  QTest::mouseMove(stop, stop->rect().center());
  QTest::mouseRelease(stop, Qt::LeftButton, {}, stop->rect().center());
  ASSERT_TRUE(stop->Latched());
  QTest::mousePress(next, Qt::LeftButton, {}, next->rect().center());
  QTest::mouseMove(next, QPoint(-10, -10));
  // The press on Next ends outside it: per the test name, that releases the first latched button
  // in the window's order.
  QTest::mouseRelease(next, Qt::LeftButton, {}, QPoint(-10, -10));
  EXPECT_FALSE(stop->Latched()) << "Stop comes before Next";
  EXPECT_TRUE(next->Latched());
  // A second press ending outside now finds only Next latched, and releases it.
  QTest::mousePress(next, Qt::LeftButton, {}, next->rect().center());
  QTest::mouseRelease(next, Qt::LeftButton, {}, QPoint(-10, -10));
  EXPECT_FALSE(next->Latched());
}

TEST_F(WindowTest, ADriverThatCannotOpenIsReportedAndTheListStillWorks) {
  EngineSetup setup = RenderSetup();
  setup.device.render->wavPath = dir_.File("missing/out.wav");
  Open(setup, songs_);
  auto* box = WaitForDialog<QMessageBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("Initialization failed!"));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Calyra: Sound driver initialization error - "));
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  box->accept();
  // The session is null once the box is accepted, yet the list still works.
  EXPECT_EQ(Logic().Session(), nullptr);

  Click(1005);
  EXPECT_FALSE(ShowsPause()) << "without an engine Play does nothing";
  // Shuffle works without an engine.
  Click(1013);
  ASSERT_TRUE(WaitFor([&] { return Rows() != Names({"one.wav", "two.wav", "three.wav"}); }));
  const std::vector<QString> shuffled = Rows();
  const std::vector<QString> before = Names({"one.wav", "two.wav", "three.wav"});
  // With three items, every row must differ from where it started: a shuffle that leaves one item
  // in place fails here.
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NE(shuffled[i], before[i]) << "three items all move";
}

// Runs calyra with `args` in the test's directory, as the user would start a
// second instance; its exit code.
int RunCalyra(const std::vector<std::string>& args) {
  // CALYRA_UI_PATH is the program's path, given as a build definition; argv[0] is that path,
  // followed by the arguments.
  std::vector<std::string> words{CALYRA_UI_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // posix_spawn wants writable char pointers; the words live until waitpid returns, so the
  // pointers stay valid.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The child gets this process's environment, so it can find the running instance.
  if (posix_spawn(&pid, CALYRA_UI_PATH, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // Returns -1 when the spawn fails, the wait fails, or the child did not exit normally; otherwise
  // its exit code.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(WindowTest, ASecondInstanceHandsItsCommandLineToTheFirstAndEnds) {
  Open();
  std::string error;
  const std::optional<std::string> directory = InstanceDirectory(error);
  ASSERT_TRUE(directory) << error;
  RemoteInbox inbox;
  // The test opens its own channel in the instance directory; each text that arrives is posted to
  // the inbox.
  std::unique_ptr<InstanceChannel> channel =
      InstanceChannel::Listen(*directory, [&inbox](std::string text) { inbox.Post(std::move(text)); }, error);
  ASSERT_NE(channel, nullptr) << error;
  // The inbox hands each text to Logic on the window's side, as the running program would.
  inbox.Attach(window_.get(), [this](const std::string& text) { Logic().RemoteMessage(text); });
  Click(1005);
  ASSERT_TRUE(WaitFor([&] { return Playing(0); }));

  // Each call waits for the second instance to exit, and exit code 0 means it passed its command
  // on and ended.
  EXPECT_EQ(RunCalyra({"/S"}), 0);
  EXPECT_TRUE(WaitFor([&] { return Playing(1); })) << "/S is the Next button";
  EXPECT_EQ(RunCalyra({"/-"}), 0);
  EXPECT_TRUE(WaitFor([&] {
    // Level 12000 is the second song playing at volume step 7.
    return Volume()->value() == 7 && Engine().GetVUMeterLevels() == LevelWord(12000, 7);
  })) << "/- is one step down";
  EXPECT_EQ(RunCalyra({"/P"}), 0);
  EXPECT_TRUE(WaitFor([&] { return !ShowsPause() && CurrentState() == SlotState::Paused; })) << "/P pauses";
  EXPECT_EQ(RunCalyra({"three.wav"}), 0);
  EXPECT_TRUE(WaitFor([&] { return Rows() == Names({"three.wav"}) && Playing(0); }))
      << "a path, relative to the second instance, replaces the list and plays";
  EXPECT_EQ(RunCalyra({}), 0) << "an empty command line sends nothing";
  // The channel is closed before the fixture's TearDown destroys the window the inbox is attached
  // to.
  channel.reset();
}

TEST_F(WindowTest, KeysDriveThePlayerFromAnyControlAndAFocusedButtonKeepsSpace) {
  Open();
  List()->setFocus();
  // Space reaches Play/Pause even with focus on the list.
  QTest::keyClick(List(), Qt::Key_Space);
  ASSERT_TRUE(WaitFor([&] { return Playing(0); })) << "Space in the list is Play";
  ASSERT_TRUE(WaitFor([&] { return HeardBlock() >= 4; }));
  Position()->setFocus();
  // Ctrl+Right goes to Next even with focus on the position slider, which would otherwise take the
  // arrow.
  QTest::keyClick(Position(), Qt::Key_Right, Qt::ControlModifier);
  ASSERT_TRUE(WaitFor([&] { return Playing(1); })) << "Ctrl+Right on the position slider is Next";
  ASSERT_TRUE(WaitFor([&] { return HeardBlock() >= 6; }));
  QTest::keyClick(Position(), Qt::Key_Left, Qt::ControlModifier);
  ASSERT_TRUE(WaitFor([&] { return HeardBlock() < 4; })) << "Ctrl+Left restarts the song, as a single click on Prev";
  EXPECT_EQ(CurrentItem(), 1);
  // The release of the arrow reaches the slider, which must not seek back.
  ASSERT_TRUE(WaitFor([&] { return HeardBlock() >= 8; }));
  // Fewer than 30 blocks shows that the slider did not seek back to where it was held.
  EXPECT_LT(HeardBlock(), 30) << "the restart stays";

  List()->setFocus();
  QTest::keyClick(List(), Qt::Key_Down, Qt::ControlModifier);
  // The volume starts at the top step, 8, so one step down is 7.
  EXPECT_EQ(Volume()->value(), 7) << "Ctrl+Down is one volume step down";
  EXPECT_TRUE(WaitFor([&] { return Engine().GetVUMeterLevels() == LevelWord(12000, 7); }));
  QTest::keyClick(List(), Qt::Key_Up, Qt::ControlModifier);
  QTest::keyClick(List(), Qt::Key_Up, Qt::ControlModifier);
  // Two steps up from 7 reach 8 and stop there: the slider's maximum.
  EXPECT_EQ(Volume()->value(), 8) << "up to the top step and no further";
  EXPECT_EQ(List()->SelectedRow(), 1) << "Ctrl+arrows in the list do not move the selection";

  auto* stop = Find<MyButton>(1008);
  stop->setFocus();
  // A focused button keeps Space for itself: here Stop runs rather than Play/Pause.
  QTest::keyClick(stop, Qt::Key_Space);
  ASSERT_TRUE(WaitFor([&] { return !ShowsPause() && CurrentState() == SlotState::Ready; }))
      << "Space on the focused Stop button is Stop, not Play/Pause";
  List()->setFocus();
  QTest::keyClick(List(), Qt::Key_Space);
  EXPECT_TRUE(WaitFor([&] { return Playing(1); })) << "Space starts the stopped song again";
}

TEST_F(WindowTest, DroppedFilesFoldersAndListsAreAppendedWhileTheSongPlaysOn) {
  Open();
  Click(1005);
  ASSERT_TRUE(WaitFor([&] { return Playing(0) && HeardBlock() >= 5; }));
  // One short song's bytes, written under several names, file types and folders.
  const std::vector<std::uint8_t> song = ui_test::SquareSong(4000, 1);
  dir_.Write("single.wav", song);
  std::filesystem::create_directories(dir_.File("folder/sub"));
  // Of these, notes.txt is not a song type and sub/d.wav lies in a sub-folder; neither appears in
  // the expected rows.
  for (const char* name : {"folder/b.wav", "folder/A.WAV", "folder/c.mp3", "folder/notes.txt", "folder/sub/d.wav"}) {
    dir_.Write(name, song);
  }
  dir_.Write("listed.wav", song);
  // The list names its entry relative to the list file's own folder.
  std::ofstream(dir_.File("list.m3u")) << "listed.wav\n";

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir_.File("single.wav"))),
                QUrl::fromLocalFile(QString::fromStdString(dir_.File("folder"))),
                QUrl(QStringLiteral("https://example.invalid/remote.wav")),
                QUrl::fromLocalFile(QString::fromStdString(dir_.File("list.m3u")))});
  const QPoint at = List()->geometry().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &enter);
  // The drag enter is accepted because the data holds local files, even with a remote URL among
  // them.
  ASSERT_TRUE(enter.isAccepted()) << "the window takes local files";
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_TRUE(WaitFor([&] {
    // Dropped items are appended in the order dropped. The folder's songs come sorted by name:
    // A.WAV, b.wav, c.mp3. The remote URL adds nothing, and the list adds its one entry.
    return Rows() == Names({"one.wav", "two.wav", "three.wav", "single.wav", "A.WAV", "b.wav", "c.mp3", "listed.wav"});
  })) << "files in order, a folder's songs by name without its sub-folders, a list's entries";
  EXPECT_TRUE(Playing(0)) << "the playing song plays on";
  EXPECT_GE(HeardBlock(), 5) << "and was not restarted";

  QMimeData remote;
  remote.setUrls({QUrl(QStringLiteral("https://example.invalid/remote.wav"))});
  QDragEnterEvent refused(at, Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
  // A QEvent starts out accepted, so it is ignored first; accepted afterwards would mean the
  // window took it.
  refused.ignore();
  QApplication::sendEvent(window_.get(), &refused);
  EXPECT_FALSE(refused.isAccepted()) << "nothing local to add";
}

TEST_F(WindowTest, HelpAndVersionGoToStandardOutputWithoutAWindow) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const std::string output = dir_.File("out.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output, descriptor 1, goes to a file, replaced each round, so the text
    // can be read back.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Without a display a window could not open: the program would fail.
    std::vector<std::string> environment{"QT_QPA_PLATFORM=xcb"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      // Every display variable from the test's environment is dropped, and the platform variable
      // is replaced by the one set above.
      if (!text.starts_with("DISPLAY=") && !text.starts_with("WAYLAND_DISPLAY=") && !text.starts_with("QT_QPA_PLATFORM=")) {
        environment.emplace_back(text);
      }
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = CALYRA_UI_PATH;
    std::string word = option;
    char* argv[] = {program.data(), word.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, CALYRA_UI_PATH, &actions, nullptr, argv, envp.data()), 0);
    // The file actions are only needed for the spawn, so they are freed right after it.
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(output);
    // Reads the whole file, standard output only, into one string.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (std::string_view(option) == "--version") {
      EXPECT_EQ(text, "calyra 4.01\n");
    } else {
      EXPECT_TRUE(text.starts_with("Usage: calyra")) << text;
      EXPECT_NE(text.find("--version"), std::string::npos);
    }
  }
}

TEST_F(WindowTest, TheRateAdvisoryShowsItsMessageBox) {
  Open();
  // A posted custom event of this type makes the window show its advisory box.
  QCoreApplication::postEvent(window_.get(), new QEvent(WM_RATE_ADVISORY));
  auto* box = WaitForDialog<QMessageBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("You may want to close this application and set the sound card's sample "
                                        "rate to 44100 in the ASIO control panel before use."));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("ASIO Calyra Player advisory..."));
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  box->accept();
}

}  // namespace
}  // namespace calyra
