// The signal generator dialog offscreen. Its engine is a player session on
// the MMSys Wav driver's render device, offline on a virtual clock: the
// device takes a block only when the test lets it, so a press lands on a
// known block and the WAV file shows what it played.

#include "ui/sig_gen_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/driver_table.h"
#include "engine/play_list.h"
#include "platform/clock.h"
#include "player/player_session.h"
#include "tests/ui/player_environment.h"

namespace calyra {
namespace {

using ui_test::kBlockFrames;
using ui_test::kRate;

constexpr int kBlocksPerSecond = static_cast<int>(kRate / kBlockFrames) + 1;

// Holds the render device before each block until the test lets it on.
class BlockGate {
 public:
  // The device's thread.
  void Pass() {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || passed_ < allowed_; });
    waiting_ = false;
    ++passed_;
  }
  // Lets `blocks` more blocks be played; true once the device waits at the
  // gate again, every one of them written.
  bool Let(int blocks) {
    std::unique_lock lock(mutex_);
    allowed_ += static_cast<std::uint64_t>(blocks);
    changed_.notify_all();
    return changed_.wait_for(lock, ui_test::kPatience, [&] { return open_ || (waiting_ && passed_ == allowed_); });
  }
  // From now on every block passes.
  void Open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t allowed_ = 0;
  std::uint64_t passed_ = 0;
  bool waiting_ = false;
  bool open_ = false;
};

// One interleaved stereo channel of a WAV file's samples.
std::vector<int> Channel(const std::vector<std::int16_t>& samples, int channel) {
  std::vector<int> values;
  for (std::size_t i = static_cast<std::size_t>(channel); i < samples.size(); i += 2) values.push_back(samples[i]);
  return values;
}

int Peak(const std::vector<int>& values, std::size_t from = 0) {
  int peak = 0;
  for (std::size_t i = from; i < values.size(); ++i) peak = std::max(peak, std::abs(values[i]));
  return peak;
}

// The first and one past the last sample that is not zero; {0, 0} for silence.
std::pair<std::size_t, std::size_t> Sounding(const std::vector<int>& values) {
  const auto first = std::ranges::find_if(values, [](int value) { return value != 0; });
  if (first == values.end()) return {0, 0};
  const auto last = std::find_if(values.rbegin(), values.rend(), [](int value) { return value != 0; });
  return {static_cast<std::size_t>(first - values.begin()), static_cast<std::size_t>(values.rend() - last)};
}

// Hz from the rising zero crossings of values[from, to).
double CrossingRate(const std::vector<int>& values, std::size_t from, std::size_t to) {
  int rises = 0;
  std::size_t firstRise = 0;
  std::size_t lastRise = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (values[i - 1] < 0 && values[i] >= 0) {
      if (rises++ == 0) firstRise = i;
      lastRise = i;
    }
  }
  if (rises < 2) return 0;
  return (rises - 1) * static_cast<double>(kRate) / static_cast<double>(lastRise - firstRise);
}

// A player session playing offline to a WAV file, a block at a time as the
// test lets it.
class GatedSession {
 public:
  GatedSession(const std::string& directory, std::string wavPath) : wavPath_(std::move(wavPath)) {
    SessionSettings settings;
    settings.soundEffect = false;
    settings.bufSize = kBlockFrames;
    session_ = std::make_unique<PlayerSession>(DriverFor(DriverType::MmsysWav), clock_, list_, settings);
    const SessionDevice device{
        .choice = {.blockFrames = kBlockFrames},
        .render = RenderTarget{.clock = &clock_, .wavPath = wavPath_, .beforeBlock = [this] { gate_.Pass(); }}};
    started_ = session_->Start(directory, device);
  }
  ~GatedSession() { Close(); }
  GatedSession(const GatedSession&) = delete;
  GatedSession& operator=(const GatedSession&) = delete;

  bool Started() const { return started_; }
  PlayerSession* Session() { return session_.get(); }
  PlayList& List() { return list_; }
  bool Let(int blocks) { return gate_.Let(blocks); }
  std::uint64_t NowMicros() const { return clock_.NowMicros(); }

  // Plays on until no melody plays, at most `limitBlocks`; false when it
  // still plays.
  bool PlayUntilMelodyEnds(int limitBlocks) {
    for (int played = 0; session_->MelodyPlaying(); played += kStepBlocks) {
      if (played >= limitBlocks || !Let(kStepBlocks)) return false;
    }
    return true;
  }

  // Closes the session; the file then holds everything played.
  void Close() {
    gate_.Open();
    session_.reset();
  }
  // Everything played, interleaved stereo, once closed.
  std::vector<std::int16_t> Samples() {
    Close();
    std::ifstream in(wavPath_, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    constexpr std::size_t kHeader = 44;
    std::vector<std::int16_t> samples((std::max(bytes.size(), kHeader) - kHeader) / 2);
    std::memcpy(samples.data(), bytes.data() + kHeader, samples.size() * 2);
    return samples;
  }

 private:
  static constexpr int kStepBlocks = 8;

  const std::string wavPath_;
  VirtualClock clock_;
  PlayList list_;
  BlockGate gate_;
  std::unique_ptr<PlayerSession> session_;
  bool started_ = false;
};

class SigGenTest : public ui_test::PlayerEnvironmentTest {
 protected:
  void TearDown() override {
    dialog_.reset();
    render_.reset();
    PlayerEnvironmentTest::TearDown();
  }

  // A session for the dialog, playing to out.wav.
  void StartSession() {
    render_ = std::make_unique<GatedSession>(dir_.Path(), dir_.File("out.wav"));
    ASSERT_TRUE(render_->Started());
  }
  // The dialog over the test's session (or over none), shown.
  void OpenDialog() {
    dialog_ = std::make_unique<SigGen>([this] { return engineShown_ && render_ ? render_->Session() : nullptr; });
    dialog_->show();
    dialog_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
  }

  template <typename Control = QWidget>
  Control* Find(int id) const {
    auto* control = dialog_->findChild<Control*>(QString::number(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
  }
  QLineEdit* Edit(int id) const { return Find<QLineEdit>(id); }
  std::string Text(int id) const { return Edit(id)->text().toStdString(); }
  QListWidget* Notes() const { return Find<QListWidget>(1023); }
  std::string Caption(int id) const { return Find<QPushButton>(id)->text().toStdString(); }
  std::string NoOutputLine() const {
    return dialog_->findChild<QLabel*>(QStringLiteral("noOutput"))->text().toStdString();
  }

  void Type(int id, const char* text) { Edit(id)->setText(QString::fromLatin1(text)); }
  void Click(int id) { QTest::mouseClick(Find<QPushButton>(id), Qt::LeftButton); }
  void ClickRow(int row) {
    QListWidget* list = Notes();
    list->scrollToItem(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
  }
  void DoubleClickRow(int row) {
    QListWidget* list = Notes();
    list->scrollToItem(list->item(row));
    const QPoint centre = list->visualItemRect(list->item(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
  }

  // The texts of the message boxes shown since the last call, each closed
  // as a user would, the dialog active again.
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> texts;
    for (QMessageBox* box : dialog_->findChildren<QMessageBox*>()) {
      if (!box->isVisible()) continue;
      texts.push_back(box->text().toStdString());
      EXPECT_EQ(box->icon(), QMessageBox::Warning);
      EXPECT_TRUE(QTest::qWaitForWindowActive(box));
      QTest::keyClick(box, Qt::Key_Return);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
    return texts;
  }
  // Where the user's keys go now.
  static QWidget* Focus() { return QApplication::focusWidget(); }

  std::unique_ptr<GatedSession> render_;
  std::unique_ptr<SigGen> dialog_;
  bool engineShown_ = true;
};

TEST_F(SigGenTest, OpeningListsTheNotesSelectsA4AndShowsTheDefaults) {
  OpenDialog();
  EXPECT_EQ(dialog_->objectName().toStdString(), "149");
  EXPECT_EQ(dialog_->windowTitle().toStdString(), "Test signal generator...");
  EXPECT_EQ(dialog_->size(), SigGen::kSize);
  EXPECT_EQ(dialog_->font().family().toStdString(), "Arial");
  EXPECT_EQ(dialog_->font().pointSize(), 8);

  QListWidget* list = Notes();
  ASSERT_EQ(list->count(), 108);
  EXPECT_EQ(list->item(0)->text().toStdString(), "C0: 16.351598");
  EXPECT_EQ(list->item(57)->text().toStdString(), "A4 440.000000");
  EXPECT_EQ(list->item(107)->text().toStdString(), "B8 7902.132820");
  EXPECT_EQ(list->item(107)->data(Qt::UserRole).toInt(), 107);
  EXPECT_EQ(list->currentRow(), 57);
  EXPECT_TRUE(list->item(57)->isSelected());

  EXPECT_EQ(Text(1021), "440");
  EXPECT_EQ(Text(1019), "65.406391");
  EXPECT_EQ(Text(1020), "4186.009045");
  EXPECT_EQ(Text(1018), "0.5");
  EXPECT_EQ(Text(1022), "12");

  const struct {
    int id;
    const char* text;
  } buttons[] = {{1024, "Left chn"}, {1016, "Both chns"}, {1025, "Right chn"}, {1026, "Left chn"},
                 {1017, "Both chns"}, {1027, "Right chn"}, {3, "Tuvik"},      {4, "Ombrelan"},
                 {2, "Exit"}};
  for (const auto& [id, text] : buttons) EXPECT_EQ(Caption(id), text) << id;
  for (const char* label : {"Select musical note", "Frequency", "Generate sine wave on...",
                            "Start --      FREQUENCY    -- End", "Generate sweep wave on...", "Attenuation       dBs",
                            "Duration: seconds"}) {
    const auto labels = dialog_->findChildren<QLabel*>();
    EXPECT_TRUE(std::ranges::any_of(labels, [&](QLabel* shown) { return shown->text() == QString::fromLatin1(label); }))
        << label;
  }
  // Every control lies inside the dialog.
  for (QWidget* control : dialog_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control->isWindow()) continue;
    EXPECT_TRUE(dialog_->rect().contains(control->geometry())) << control->metaObject()->className();
  }
}

TEST_F(SigGenTest, ChoosingANoteRefillsEveryEditFromWhatWasLastAccepted) {
  OpenDialog();
  Type(1022, "30");
  Type(1019, "100");
  Type(1018, "2");
  ClickRow(0);
  EXPECT_EQ(Text(1021), "16.3515978312874");
  EXPECT_EQ(Text(1022), "12") << "typed but never accepted";
  EXPECT_EQ(Text(1019), "65.406391");
  EXPECT_EQ(Text(1018), "0.5");

  // Arrow keys choose too.
  QTest::keyClick(Notes(), Qt::Key_Down);
  EXPECT_EQ(Notes()->currentRow(), 1);
  EXPECT_EQ(Text(1021), "17.3239144360545") << "C#0";

  ClickRow(107);
  EXPECT_EQ(Text(1021), "7902.13282009799");
  DoubleClickRow(57);
  EXPECT_EQ(Text(1021), "440");
}

// Every check of the five edits, pressing a sine button without an engine:
// the message, the focus, and nothing stored.
TEST_F(SigGenTest, EachBadEditShowsItsMessageKeepsTheFocusAndStoresNothing) {
  engineShown_ = false;
  OpenDialog();
  const std::string number = "Enter a number.";
  const std::string frequencyRange = "Enter a number between 10 and 22050.";
  const std::string durationRange = "Enter a number between 0.01 and 60.";
  const std::string integer = "Enter an integer.";
  const std::string attenuationRange = "Enter an integer between 0 and 60.";
  const struct {
    int id;
    const char* text;
    const std::string& message;
  } bad[] = {
      {1019, "abc", number},         {1019, "", number},
      {1019, "5", frequencyRange},   {1019, "22050.001", frequencyRange},
      {1020, "1e5", frequencyRange}, {1020, "12 Hz", number},
      {1018, "0.009", durationRange}, {1018, "60.5", durationRange},
      {1018, "1,5", number},         {1018, "-", number},
      {1021, "9.99", frequencyRange}, {1021, "nan", number},
      {1021, "inf", number},         {1021, "0x20", number},
      {1022, "1.5", integer},        {1022, "-1", attenuationRange},
      {1022, "61", attenuationRange}, {1022, "twelve", integer},
  };
  int row = 0;
  for (const auto& [id, text, message] : bad) {
    SCOPED_TRACE(std::to_string(id) + " \"" + text + "\"");
    // A valid change elsewhere, which the failure must not store either.
    Type(id == 1018 ? 1022 : 1018, id == 1018 ? "33" : "7");
    Type(id, text);
    Click(1024);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{message});
    EXPECT_EQ(Focus(), Edit(id));
    ClickRow(row++);
    EXPECT_EQ(Text(1019), "65.406391");
    EXPECT_EQ(Text(1020), "4186.009045");
    EXPECT_EQ(Text(1018), "0.5");
    EXPECT_EQ(Text(1022), "12");
  }

  // The first bad edit in the template's order is the one reported.
  Type(1022, "x");
  Type(1021, "5");
  Type(1018, "0");
  Type(1020, "y");
  Click(1017);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{number});
  EXPECT_EQ(Focus(), Edit(1020));
  Type(1020, "100");
  Click(1017);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{durationRange});
  EXPECT_EQ(Focus(), Edit(1018));
  Type(1018, "1");
  Click(1017);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{frequencyRange});
  EXPECT_EQ(Focus(), Edit(1021));
  Type(1021, "100");
  Click(1017);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{integer});
  EXPECT_EQ(Focus(), Edit(1022));
}

TEST_F(SigGenTest, ValuesAtTheExactBoundsAreAcceptedAndStored) {
  engineShown_ = false;
  OpenDialog();
  const struct {
    const char* start;
    const char* end;
    const char* duration;
    const char* attenuation;
  } bounds[] = {
      {"10", "22050", "0.01", "0"},
      {"22050", "10", "60", "60"},
      {" 1e1 ", "+22050", "6e1", "+60"},
  };
  int row = 60;
  for (const auto& [start, end, duration, attenuation] : bounds) {
    SCOPED_TRACE(std::string(start) + " " + end + " " + duration + " " + attenuation);
    Type(1019, start);
    Type(1020, end);
    Type(1018, duration);
    Type(1022, attenuation);
    Click(1026);
    EXPECT_TRUE(TakeMessages().empty());
    ClickRow(row++);
    const auto shown = [](const char* text) {
      return QString::number(QString::fromLatin1(text).toDouble(), 'g', 15).toStdString();
    };
    EXPECT_EQ(Text(1019), shown(start));
    EXPECT_EQ(Text(1020), shown(end));
    EXPECT_EQ(Text(1018), shown(duration));
    EXPECT_EQ(Text(1022), shown(attenuation));
  }
  for (const char* frequency : {"10", "22050"}) {
    Type(1021, frequency);
    Click(1016);
    EXPECT_TRUE(TakeMessages().empty()) << frequency;
  }
}

// What each tone button plays, from the samples the device wrote.
TEST_F(SigGenTest, EachToneButtonPlaysItsSignalOnItsChannels) {
  const struct {
    int id;
    bool sweep;
    bool left;
    bool right;
  } buttons[] = {
      {1024, false, true, false}, {1025, false, false, true}, {1016, false, true, true},
      {1026, true, true, false},  {1027, true, false, true},  {1017, true, true, true},
  };
  for (const auto& [id, sweep, left, right] : buttons) {
    SCOPED_TRACE(id);
    StartSession();
    OpenDialog();
    ASSERT_TRUE(render_->Let(4));
    // The A4 double click of a user who had chosen another note.
    ClickRow(40);
    DoubleClickRow(57);
    ASSERT_EQ(Text(1021), "440");
    Click(id);
    ASSERT_TRUE(TakeMessages().empty());
    ASSERT_TRUE(render_->Let(kBlocksPerSecond));
    dialog_.reset();
    const std::vector<std::int16_t> samples = render_->Samples();
    render_.reset();

    for (const auto& [channel, heard] : {std::pair{0, left}, std::pair{1, right}}) {
      const std::vector<int> values = Channel(samples, channel);
      const auto [from, to] = Sounding(values);
      if (!heard) {
        EXPECT_EQ(to, 0u) << "channel " << channel << " silent";
        continue;
      }
      ASSERT_GT(to, from) << "channel " << channel << " heard";
      // 0.5 s at 12 dB down: 220 whole cycles of 440 Hz are 22050 samples; a
      // sweep fades out over one more block.
      EXPECT_NEAR(static_cast<double>(to - from), 22050.0 + (sweep ? kBlockFrames : 0), 200.0);
      EXPECT_NEAR(Peak(values), 32767 * std::pow(10.0, -12.0 / 20.0), 16.0);
      const std::size_t tenth = (to - from) / 10;
      const double early = CrossingRate(values, from, from + tenth);
      const double late = CrossingRate(values, to - tenth, to);
      if (sweep) {
        // From C2 (65.4 Hz) up to C8 (4186 Hz).
        EXPECT_LT(early, 600.0);
        EXPECT_GT(late, 2000.0);
      } else {
        EXPECT_NEAR(CrossingRate(values, from, to), 440.0, 1.0);
      }
    }
  }
}

TEST_F(SigGenTest, ABadEditStartsNoToneAndTheCorrectedPressDoes) {
  StartSession();
  OpenDialog();
  Type(1019, "5");
  Click(1024);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Enter a number between 10 and 22050."});
  ASSERT_TRUE(render_->Let(kBlocksPerSecond));
  Type(1019, "10");
  Click(1024);
  EXPECT_TRUE(TakeMessages().empty());
  ASSERT_TRUE(render_->Let(kBlocksPerSecond));
  dialog_.reset();
  const std::vector<int> left = Channel(render_->Samples(), 0);
  const std::size_t firstSecond = std::size_t{kBlocksPerSecond} * kBlockFrames;
  ASSERT_GT(left.size(), firstSecond);
  EXPECT_EQ(Peak(std::vector<int>(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(firstSecond))), 0);
  EXPECT_GT(Peak(left, firstSecond), 8000);
}

TEST_F(SigGenTest, AMelodyButtonReadsStopWhileItsMelodyPlaysAndTheOtherButtonsWait) {
  StartSession();
  OpenDialog();
  // A long tone, were a tone button heard during the melody.
  Type(1018, "60");
  Click(3);
  EXPECT_EQ(Caption(3), "Stop");
  ASSERT_TRUE(render_->Session()->MelodyPlaying());
  ASSERT_TRUE(render_->Let(2 * kBlocksPerSecond));

  Click(4);
  EXPECT_EQ(Caption(4), "Ombrelan");
  EXPECT_EQ(Caption(3), "Stop");
  for (int id : {1024, 1025, 1016, 1026, 1027, 1017}) Click(id);
  EXPECT_TRUE(TakeMessages().empty());
  EXPECT_TRUE(render_->Session()->MelodyPlaying());

  Click(3);
  // The melody checks its flag once a bar, a bar being under a second.
  ASSERT_TRUE(render_->PlayUntilMelodyEnds(2 * kBlocksPerSecond)) << "stopped at its next check";
  EXPECT_TRUE(QTest::qWaitFor([&] { return Caption(3) == "Tuvik"; }));
  const std::uint64_t endedAt = render_->NowMicros();
  ASSERT_TRUE(render_->Let(kBlocksPerSecond));

  // Ombrelan plays now that Tuvik has ended.
  Click(4);
  EXPECT_EQ(Caption(4), "Stop");
  Click(4);
  ASSERT_TRUE(render_->PlayUntilMelodyEnds(4 * kBlocksPerSecond));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Caption(4) == "Ombrelan"; }));
  dialog_.reset();

  const std::vector<std::int16_t> samples = render_->Samples();
  const auto endFrame = static_cast<std::size_t>(endedAt * kRate / 1'000'000);
  for (int channel : {0, 1}) {
    const std::vector<int> values = Channel(samples, channel);
    ASSERT_GT(values.size(), endFrame + kRate / 2);
    EXPECT_GT(Peak(std::vector<int>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(endFrame))), 1000)
        << "Tuvik was heard on channel " << channel;
    // No tone sounds after Tuvik: none of the six presses started one.
    EXPECT_EQ(Peak(std::vector<int>(values.begin() + static_cast<std::ptrdiff_t>(endFrame + kRate / 4),
                                    values.begin() + static_cast<std::ptrdiff_t>(endFrame + kRate / 2))),
              0)
        << "channel " << channel;
  }
}

// The dialog goes while its tone thread may still be asking and its melody
// plays: the melody stops at its next check and the song is heard again.
TEST_F(SigGenTest, ClosingWhileAToneAndAMelodyRunLeavesMusicModeAndTheSongPlaysOn) {
  constexpr std::int16_t kSongAmplitude = 8000;
  StartSession();
  ASSERT_EQ(render_->List().AddPath(Song("song.wav", kSongAmplitude)), 1);
  render_->Session()->Controller().PlayPause();
  ASSERT_TRUE(render_->Let(kBlocksPerSecond));
  OpenDialog();
  Click(1016);
  Click(3);
  ASSERT_EQ(Caption(3), "Stop");
  dialog_.reset();
  ASSERT_TRUE(render_->PlayUntilMelodyEnds(2 * kBlocksPerSecond)) << "stopped at its next check";
  // The tone, held while the melody played, has ended a second later too.
  ASSERT_TRUE(render_->Let(2 * kBlocksPerSecond));
  // Closing the session stops the song: what was played before matters.
  const auto played = static_cast<std::ptrdiff_t>(render_->NowMicros() * kRate / 1'000'000);
  const std::vector<std::int16_t> samples = render_->Samples();
  for (int channel : {0, 1}) {
    const std::vector<int> values = Channel(samples, channel);
    ASSERT_GE(std::ssize(values), played);
    // 220 whole periods of the square wave.
    const std::vector<int> last(values.begin() + played - 22000, values.begin() + played);
    EXPECT_EQ(Peak(last), kSongAmplitude) << "channel " << channel;
    EXPECT_EQ(std::ranges::count(last, -kSongAmplitude), static_cast<std::ptrdiff_t>(last.size() / 2));
  }
}

TEST_F(SigGenTest, WithoutAnEngineTheButtonsSayWhyAndAnEngineMadeLaterIsUsed) {
  StartSession();
  engineShown_ = false;
  OpenDialog();
  EXPECT_EQ(NoOutputLine(), "No output: the player has no open driver.");
  Click(3);
  Click(1024);
  EXPECT_EQ(Caption(3), "Tuvik");
  EXPECT_FALSE(render_->Session()->MelodyPlaying());

  engineShown_ = true;
  dialog_->EngineChanged();
  EXPECT_EQ(NoOutputLine(), "");
  Click(3);
  EXPECT_EQ(Caption(3), "Stop");
  EXPECT_TRUE(render_->Session()->MelodyPlaying());
  Click(3);
  ASSERT_TRUE(render_->PlayUntilMelodyEnds(2 * kBlocksPerSecond));
}

}  // namespace
}  // namespace calyra
