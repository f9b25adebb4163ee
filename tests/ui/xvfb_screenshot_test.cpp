// The calyra program under a real X server (xvfb-run): started with two short
// songs, it is told to play by a second instance's "/P", grabs its window as
// a PNG once a song plays and closes. The picture must be the whole window
// with lit meters and the Play button's Pause look.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance_channel.h"
#include "tests/ui/player_environment.h"
#include "ui/dialog_units.h"

// posix_spawnp takes an explicit environment, built from this process's own variables.
extern char** environ;

namespace calyra {
namespace {

// Splits PATH on ':' and looks for an executable file in each entry. Because start may equal the
// length, a trailing empty entry is tried too; once find fails, end becomes the length and start
// passes it, ending the loop.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string directories = path;
  for (std::size_t start = 0; start <= directories.size();) {
    const std::size_t end = std::min(directories.find(':', start), directories.size());
    const std::filesystem::path candidate = std::filesystem::path(directories.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Converted to RGB32, as the screenshots are, so == compares pixels in one format.
QImage Bitmap(const char* name) {
  return QImage(QString::fromLatin1(CALYRA_SOURCE_DIR "/ui/res/") + QString::fromLatin1(name) +
                QStringLiteral(".bmp"))
      .convertToFormat(QImage::Format_RGB32);
}

bool SamePixels(const QImage& shot, const QRect& area, const QImage& bitmap) {
  return shot.copy(area) == bitmap;
}

// The pointers point into the strings' buffers, so texts must stay alive and unchanged while the
// list is used; the trailing null ends the array as posix_spawnp needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// The test's own environment, on X (whatever platform the other tests use),
// with `screenshot` (NAME=PATH) set.
std::vector<std::string> XEnvironment(const std::string& screenshot) {
  std::vector<std::string> variables{screenshot, "QT_QPA_PLATFORM=xcb"};
  // The name keeps its '=', so only that exact variable is dropped, not others that share its
  // prefix.
  const std::string name = screenshot.substr(0, screenshot.find('=') + 1);
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    if (!text.starts_with(name) && !text.starts_with("QT_QPA_PLATFORM=")) variables.push_back(text);
  }
  return variables;
}

class XvfbTest : public ui_test::PlayerEnvironmentTest {};

TEST_F(XvfbTest, ThePlayingWindowGrabbedAsPngShowsLitMetersAndThePauseLook) {
  if (!OnPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is missing (the xvfb package; scripts/install-deps.sh has it)";
  const std::string one = dir_.Write("one.wav", ui_test::SquareSong(16000, 5));
  const std::string two = dir_.Write("two.wav", ui_test::SquareSong(12000, 5));
  const std::string shotPath = dir_.File("window.png");
  std::vector<std::string> variables = XEnvironment("CALYRA_SCREENSHOT=" + shotPath);
  std::vector<std::string> words{"xvfb-run", "-a", CALYRA_UI_PATH, one, two};
  std::vector<char*> argv = Pointers(words);
  std::vector<char*> envp = Pointers(variables);
  pid_t pid = 0;
  // -a lets xvfb-run pick a free server number, so parallel runs do not clash.
  ASSERT_EQ(posix_spawnp(&pid, "xvfb-run", nullptr, nullptr, argv.data(), envp.data()), 0);

  // Play, from a second instance's side, once the player listens.
  std::string error;
  const std::optional<std::string> directory = InstanceDirectory(error);
  ASSERT_TRUE(directory) << error;
  // Send is retried until it succeeds, which can happen only once the player listens, while the
  // child is polled every 50 ms; the child is expected to exit by itself after writing the
  // picture.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool sent = false;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < giveUp) {
    if (!sent) sent = InstanceChannel::Send(*directory, "/P", error);
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On timeout the child is terminated and reaped, so no process outlives the test.
  if (!ended) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "calyra did not close after its screenshot";
  // Checked after the wait, so error holds the last failed Send.
  ASSERT_TRUE(sent) << error;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const QImage shot = QImage(QString::fromStdString(shotPath)).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull()) << "no picture at " << shotPath;
  EXPECT_EQ(shot.size(), QSize(411, 206));

  const QImage meter = Bitmap("141");
  ASSERT_FALSE(meter.isNull());
  // Each meter's bottom row must equal the bitmap's bottom row, while its top centre must differ
  // from the bitmap's top: lit from the bottom but not up to the top.
  for (const QRect& control : {DialogRect(238, 6, 10, 81), DialogRect(255, 6, 10, 81)}) {
    const int bottomRow = control.height() - 1;
    const QRect row(control.left(), control.top() + bottomRow, control.width(), 1);
    EXPECT_TRUE(SamePixels(shot, row, meter.copy(0, bottomRow, meter.width(), 1)))
        << "the meter at " << control.left() << " is lit from the bottom";
    EXPECT_NE(shot.pixelColor(control.center().x(), control.top()), meter.pixelColor(meter.width() / 2, 0))
        << "a square wave below full scale does not light the top";
  }

  const QRect play = DialogRect(10, 109, 23, 12);
  // Either of the two bitmaps counts as the Pause look.
  EXPECT_TRUE(SamePixels(shot, play, Bitmap("PAUSEU")) || SamePixels(shot, play, Bitmap("PAUSEUF")))
      << "the Play button shows its Pause look";
}

TEST_F(XvfbTest, TheOptionsDialogGrabbedAsPngIsTheWholeDialogWithItsControlsDrawn) {
  if (!OnPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is missing (the xvfb package; scripts/install-deps.sh has it)";
  const std::string shotPath = dir_.File("options.png");
  std::vector<std::string> variables = XEnvironment("CALYRA_SCREENSHOT=" + shotPath);
  // This run has no songs and is sent nothing, yet it must still write the dialog's picture and
  // exit by itself.
  variables.emplace_back("CALYRA_SCREENSHOT_DIALOG=150");
  std::vector<std::string> words{"xvfb-run", "-a", CALYRA_UI_PATH};
  std::vector<char*> argv = Pointers(words);
  std::vector<char*> envp = Pointers(variables);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "xvfb-run", nullptr, nullptr, argv.data(), envp.data()), 0);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < giveUp) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "calyra did not close after its screenshot";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const QImage shot = QImage(QString::fromStdString(shotPath)).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull()) << "no picture at " << shotPath;
  EXPECT_EQ(shot.size(), DialogSize(257, 199));
  // The OK button's caption: light text on the button's face.
  const QRect ok = DialogRect(146, 178, 50, 14);
  // Counts the pixels in the OK button lighter than 160; more than ten means a caption is drawn on
  // the face rather than a flat fill.
  int lightPixels = 0;
  for (int y = ok.top(); y <= ok.bottom(); ++y) {
    for (int x = ok.left(); x <= ok.right(); ++x) {
      if (shot.pixelColor(x, y).lightness() > 160) ++lightPixels;
    }
  }
  EXPECT_GT(lightPixels, 10) << "the buttons are drawn";
}

}  // namespace
}  // namespace calyra
