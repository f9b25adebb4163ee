// The main window's logic without a screen: the play list without an engine,
// an engine on a driver without a device, the settings it saves, the engine
// it makes again after a settings change, the remote volume steps and the
// command line of a second instance.

#include "ui/player_window_logic.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/ui/player_environment.h"
#include "ui/calyra_app.h"

namespace calyra {
namespace {

using ui_test::Eventually;

// What the logic reported, from whichever thread.
class Record {
 public:
  // Each callback appends under mutex_ to its own vector, so reports from engine or level threads
  // never race with the test thread's reads. The lambdas capture this, so the Record must outlive
  // every logic built from the view.
  WindowView View() {
    WindowView view;
    view.player.selectionChanged = [this](int index) { Add(selections_, index); };
    view.levels = [this](std::uint32_t levelWord) { Add(levels_, levelWord); };
    view.volumeChanged = [this](int volume) { Add(volumes_, volume); };
    view.failure = [this](const std::string& text, const std::string&) { Add(failures_, text); };
    view.rateAdvisory = [this] { Add(advisories_, 1); };
    return view;
  }
  // Each getter returns a copy taken under the lock, so a test can inspect it while callbacks keep
  // adding.
  std::vector<int> Selections() const { return Get(selections_); }
  std::vector<int> Volumes() const { return Get(volumes_); }
  std::vector<std::string> Failures() const { return Get(failures_); }
  std::vector<std::uint32_t> Levels() const { return Get(levels_); }
  // Only the number of advisories matters, so advisories_ holds a 1 per report.
  std::size_t Advisories() const { return Get(advisories_).size(); }

 private:
  template <typename T>
  void Add(std::vector<T>& values, T value) {
    const std::lock_guard lock(mutex_);
    values.push_back(std::move(value));
  }
  template <typename T>
  T Get(const T& values) const {
    const std::lock_guard lock(mutex_);
    return values;
  }

  // Mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<int> selections_;
  std::vector<std::uint32_t> levels_;
  std::vector<int> volumes_;
  std::vector<std::string> failures_;
  std::vector<int> advisories_;
};

class LogicTest : public ui_test::PlayerEnvironmentTest {
 protected:
  // Every logic shares the test directory and record_, so reports from several logics in one test
  // pile up in one Record.
  std::unique_ptr<PlayerWindowLogic> Make(EngineSetup setup = {}) {
    return std::make_unique<PlayerWindowLogic>(dir_.Path(), record_.View(), std::move(setup));
  }
  static std::vector<std::string> Names(const PlayList& list) {
    std::vector<std::string> names;
    for (const PlayListItem& item : list.Items()) names.push_back(item.name);
    return names;
  }
  // A file that cannot be opened yields an empty string, since streaming a closed buffer writes
  // nothing.
  std::string ReadStartFile(const std::string& name) const {
    std::ifstream in(dir_.File(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  Record record_;
};

TEST_F(LogicTest, WithoutAnEngineTheListActionsChangeTheListAlone) {
  const std::string one = Song("one.wav", 1000);
  const std::string two = Song("two.wav", 1000);
  const std::string three = Song("three.wav", 1000);
  auto logic = Make();
  // Passing true for each text; the missing file and the "/S" switch must leave the list as it
  // was.
  for (const std::string& text : {one, dir_.File("missing.wav"), std::string("/S"), two}) {
    logic->OpenFromText(true, text);
  }
  EXPECT_EQ(Names(logic->List()), (std::vector<std::string>{"one.wav", "two.wav"}))
      << "files that cannot be opened and commands add nothing";
  EXPECT_EQ(logic->List().Selection(), -1) << "nothing is selected";

  logic->RemoteMessage("/Add " + three);
  EXPECT_EQ(Names(logic->List()), (std::vector<std::string>{"one.wav", "two.wav", "three.wav"}));
  logic->SelectionChanged(1);
  EXPECT_EQ(logic->List().Selection(), 1);
  // Deleting index 1 removes two.wav, the selected row.
  logic->DeleteKey(1);
  EXPECT_EQ(Names(logic->List()), (std::vector<std::string>{"one.wav", "three.wav"}));
  logic->Shuffle();
  // With two items the expected order pins what Shuffle does to this list.
  EXPECT_EQ(Names(logic->List()), (std::vector<std::string>{"three.wav", "one.wav"}));
  // Without an engine, play and next touch nothing, so Session stays null.
  logic->PlayPause();
  logic->Next();
  EXPECT_EQ(logic->Session(), nullptr);

  logic->RemoteMessage(two);
  EXPECT_EQ(Names(logic->List()), (std::vector<std::string>{"two.wav"})) << "a path replaces the list";
  EXPECT_EQ(logic->List().Selection(), 0);
  EXPECT_EQ(record_.Selections().back(), 0);
}

TEST_F(LogicTest, ADriverWithoutADeviceLeavesTheEngineRunningSilently) {
  WriteOptions("\"Device\"=\"ASIO\"\n\"SndEffect\"=hex:00\n");
  const std::string one = Song("one.wav", 1000);
  auto logic = Make();
  logic->Start({one});
  // The engine is made off the test thread, so the creation count is polled until it appears.
  ASSERT_TRUE(Eventually([&] { return logic->EngineCreations() == 1; }));
  ASSERT_NE(logic->Session(), nullptr) << "the engine runs";
  EXPECT_TRUE(record_.Failures().empty()) << "no message box";
  EXPECT_EQ(record_.Advisories(), 0u) << "a driver without a device reports no rate to advise on";
  logic->PlayPause();
  // Current stays -1 because the device-less driver plays nothing even after PlayPause.
  EXPECT_EQ(logic->Session()->Controller().Current(), -1) << "nothing can be played";
  EXPECT_TRUE(record_.Levels().empty()) << "no level thread without a level event";
}

TEST(LevelFold, TheMetersAreUpdatedAboutTwentyTimesASecondForEveryBlockSize) {
  // Example: 512 frames fold to 4, giving 44100 / 2048 = 21.5 updates a second; 2304 frames fold
  // to 1, giving 19.1.
  for (const int blockFrames : {128, 512, 576, 1152, 2304}) {
    SCOPED_TRACE(blockFrames);
    const int fold = PlayerWindowLogic::LevelFold(blockFrames);
    const double updatesPerSecond = 44100.0 / (blockFrames * fold);
    EXPECT_GE(updatesPerSecond, 18.0);
    EXPECT_LE(updatesPerSecond, 22.0);
  }
  EXPECT_EQ(PlayerWindowLogic::LevelFold(0), 1) << "a driver without a block size";
}

TEST_F(LogicTest, EachLevelWordIsTheLoudestOfTheBlocksItStandsFor) {
  // 3072 loud frames, then 1024 quiet ones: every output block of 512 frames
  // inside the quiet part is quiet, but no four blocks in a row are.
  constexpr std::uint32_t kPeriod = 4096;
  constexpr std::uint32_t kLoudFrames = 3072;
  // Seconds times rate times two interleaved channels.
  std::vector<std::int16_t> samples(std::size_t{ui_test::kSongSeconds} * ui_test::kRate * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // i / 2 is the frame index; flipping sign each frame makes a square wave whose peak is the
    // amplitude.
    const std::int16_t amplitude = (i / 2) % kPeriod < kLoudFrames ? 16000 : 4000;
    samples[i] = (i / 2) % 2 == 0 ? amplitude : static_cast<std::int16_t>(-amplitude);
  }
  const std::string song = dir_.Write("pulse.wav", test::MakeWav({}, samples));
  // With 512-frame blocks and a fold of 4, one word covers 2048 frames, more than the 1024 quiet
  // ones, so every word contains loud blocks and must read loud.
  ASSERT_EQ(PlayerWindowLogic::LevelFold(ui_test::kBlockFrames), 4);
  auto logic = Make(RenderSetup());
  logic->Start({song});
  ASSERT_TRUE(Eventually([&] { return logic->EngineCreations() == 1; }));
  logic->PlayPause();
  const std::uint32_t loud = ui_test::LevelWord(16000, 8);
  // Wait for a loud word first, then check the next 30 words, so the start of playback does not
  // count.
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::uint32_t> levels = record_.Levels();
    return !levels.empty() && levels.back() == loud;
  }));
  const std::size_t first = record_.Levels().size();
  ASSERT_TRUE(Eventually([&] { return record_.Levels().size() >= first + 30; }));
  const std::vector<std::uint32_t> levels = record_.Levels();
  for (std::size_t i = first; i < first + 30; ++i) EXPECT_EQ(levels[i], loud) << "level word " << i;
  logic->Close();
}

// The key store case must run first: setenv lasts for the rest of the process.
TEST_F(LogicTest, AChangedVolumeIsSavedWhenTheWindowGoesInTheStoreOfTheRun) {
  struct Case {
    const char* name;
    bool storeWritable;
  };
  for (const Case& test : {Case{"key store", true}, Case{"text file", false}}) {
    SCOPED_TRACE(test.name);
    // A hive path inside a missing directory cannot be written, so the logic falls back to the
    // text file.
    if (!test.storeWritable) ::setenv("CALYRA_USER_HIVE", dir_.File("missing/user.reg").c_str(), 1);
    auto logic = Make();
    const std::size_t reported = record_.Volumes().size();
    logic->RemoteMessage("/+");
    // Both logics start at the top step, so "/+" reports nothing and two "/-" steps reach 6.
    EXPECT_EQ(record_.Volumes().size(), reported) << "the volume is at its top already";
    logic->RemoteMessage("/-");
    logic->RemoteMessage("/-");
    EXPECT_EQ(logic->Volume(), 6);
    logic->Close();
    if (test.storeWritable) {
      EXPECT_EQ(StoredDword("Volume"), 6u);
    } else {
      // The line holds the default settings with the saved volume 6 in the fourth field.
      EXPECT_EQ(ReadStartFile("CalyraConfig.txt"), "DX, 4000, 1000, 6, 1, 0\n") << "the defaults and the volume";
    }
  }
  // Each case reports 7 then 6, since the second logic starts at the top again.
  EXPECT_EQ(record_.Volumes(), (std::vector<int>{7, 6, 7, 6}));
}

TEST_F(LogicTest, ASettingsChangeIsSavedAndOnlyADriverDeviceOrBlockSizeChangeMakesANewEngine) {
  WriteOptions("\"Device\"=\"DX\"\n\"SndEffect\"=hex:00\n");
  auto logic = Make();
  logic->Start({});
  ASSERT_TRUE(Eventually([&] { return logic->EngineCreations() == 1; }));
  PlayerSession* const first = logic->Session();
  ASSERT_NE(first, nullptr);

  // The volume set here is saved with the next settings change.
  logic->SetVolume(3);
  logic->ChangeSettings([](AppSettings& settings) { settings.Overlap = 5000; });
  // An Overlap change keeps the same session pointer: no new engine.
  EXPECT_EQ(logic->Session(), first);
  EXPECT_EQ(StoredDword("Overlap"), 5000u);
  EXPECT_EQ(StoredDword("Volume"), 3u) << "the volume is saved along";

  struct Case {
    const char* name;
    void (*edit)(AppSettings&);
    const char* value;
    std::uint32_t stored;
  };
  const Case changes[] = {
      {"device", [](AppSettings& settings) { settings.Devnum = 1; }, "Devnum", 1},
      {"block size", [](AppSettings& settings) { settings.BufSize = 1152; }, "BufSize", 1152},
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(changes[i].name);
    logic->ChangeSettings(changes[i].edit);
    EXPECT_EQ(logic->Session(), nullptr) << "the engine is closed at once";
    EXPECT_EQ(StoredDword(changes[i].value), changes[i].stored);
    // Creation 1 was the first engine, so change i makes creation i + 2.
    EXPECT_TRUE(Eventually([&] { return logic->EngineCreations() == static_cast<int>(i) + 2; }));
    EXPECT_NE(logic->Session(), nullptr) << "and made again";
  }
  logic->ChangeSettings([](AppSettings& settings) {
    settings.DriverId = kDriverIdWav;
    settings.Device = "WAV";
  });
  // Switching to the WAV driver closes the engine at once as well.
  EXPECT_EQ(logic->Session(), nullptr);
  const std::optional<RegistryKey> key = RegistryKey::Open(Hive::CurrentUser, kOptionsKeyPath);
  ASSERT_TRUE(key);
  // The stored device name is read back with room for 8 characters.
  EXPECT_EQ(key->QueryText("Device", 8), "WAV");
}

TEST_F(LogicTest, ClosingWhileTheEngineIsMadeAgainLeavesNoThread) {
  WriteOptions("\"Device\"=\"DX\"\n\"SndEffect\"=hex:00\n");
  const int threadsBefore = ui_test::PlayerThreadCountBefore();
  auto logic = Make();
  logic->Start({});
  ASSERT_TRUE(Eventually([&] { return logic->EngineCreations() == 1; }));
  // This change closes the engine and queues a new creation; Close runs before the queued creation
  // can.
  logic->ChangeSettings([](AppSettings& settings) { settings.BufSize = 1152; });
  logic->Close();
  EXPECT_EQ(logic->Session(), nullptr);
  // Every thread the engine started has ended by the time Close returns.
  EXPECT_EQ(ui_test::PlayerThreadCount(), threadsBefore);
  EXPECT_EQ(logic->EngineCreations(), 1) << "the pending creation never ran";
}

TEST(CommandLine, RelativePathsBecomeAbsoluteAndTheArgumentsAreJoinedByBlanks) {
  const std::vector<std::string> args{"song.mp3", "/S", "/Add", "sub/b.wav", "/abs/c.m3u", "\"quoted.wav\""};
  // Relative names are joined to the base directory; arguments starting with '/' and the quoted
  // name are kept as given.
  EXPECT_EQ(CommandLinePaths(args, "/home/u"),
            (std::vector<std::string>{"/home/u/song.mp3", "/S", "/Add", "/home/u/sub/b.wav", "/abs/c.m3u",
                                      "\"quoted.wav\""}));
  EXPECT_EQ(CommandLineText(std::vector<std::string>{"/Add", "b.wav"}, "/home/u"), "/Add /home/u/b.wav");
  // No arguments give an empty line rather than a blank.
  EXPECT_EQ(CommandLineText({}, "/home/u"), "");
}

}  // namespace
}  // namespace calyra
