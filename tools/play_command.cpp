#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "drivers/driver_table.h"
#include "media/block.h"
#include "platform/threads.h"
#include "tools/commands.h"
#include "tools/player_command.h"

namespace calyra::cli {
namespace {

constexpr const char* kUsage = "usage: calyra-tool play [options] FILE|LIST.m3u ...";
constexpr std::chrono::milliseconds kTick{50};
// A terminal's line is redrawn this often; a log gets a line per change of song.
constexpr int kTicksPerRedraw = 2;
// The end is taken once nothing has sounded for this many looks in a row, so
// that the moment between one song and the next is not mistaken for it.
constexpr int kSilentTicksToEnd = 2;
constexpr int kMeterChars = 20;
constexpr double kMeterFloorDb = -60.0;
constexpr double kFullScale = 32767.0;
constexpr std::uint32_t kPeakMask = 0xFFFF;
constexpr int kLeftPeakShift = 16;

std::atomic<bool> interruptRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnInterrupt(int) { interruptRequested.store(true, std::memory_order_relaxed); }

// SIGINT and SIGTERM end the play cleanly while it runs; the former handlers
// come back afterwards.
class InterruptGuard {
 public:
  InterruptGuard() {
    interruptRequested.store(false, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
  }
  ~InterruptGuard() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
};

std::string Time(int blocks) {
  const double seconds = std::max(blocks, 0) * static_cast<double>(kBlockFrames) / kTargetRate;
  const int tenths = static_cast<int>(seconds * 10.0);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d.%d", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

// A peak of 0..32767 as a bar over -60..0 dBFS.
std::string Meter(std::uint32_t peak) {
  int filled = 0;
  if (peak > 0) {
    const double db = std::max(20.0 * std::log10(std::min(peak, kPeakMask) / kFullScale), kMeterFloorDb);
    filled = static_cast<int>(std::lround((db - kMeterFloorDb) / -kMeterFloorDb * kMeterChars));
  }
  const auto hashes = static_cast<std::size_t>(filled);
  return std::string(hashes, '#') + std::string(static_cast<std::size_t>(kMeterChars) - hashes, '-');
}

// "[2/5] name.wav  0:12.5 / 3:00.1  L ######-------  R #####--------".
std::string ProgressLine(PlayerSession& session, const PlayList& list) {
  const PlayerController& controller = session.Controller();
  const int current = controller.Current();
  if (current < 0) return "stopped";
  const int index = controller.SlotSong(current);
  const std::optional<PlayListItem> item = list.Item(index);
  const std::uint32_t levels = session.Engine().GetVUMeterLevels();
  std::string line = "[" + std::to_string(index + 1) + "/" + std::to_string(list.Count()) + "] " +
                     (item ? item->name : std::string("?")) + "  " + Time(controller.Position()) + " / " +
                     Time(session.Engine().GetEndBlock(current)) + "  L " + Meter(levels >> kLeftPeakShift) +
                     "  R " + Meter(levels & kPeakMask);
  if (controller.Look() == PlayLook::Play) line += "  paused";
  return line;
}

}  // namespace

int RunPlay(const Invocation& invocation) {
  int exitCode = kExitOk;
  const std::optional<PlayerCommand> command = PreparePlayerCommand(invocation, true, kUsage, exitCode);
  if (!command) return exitCode;
  const PlayerOptions& options = command->options;
  const auto fail = [&](const std::string& why) {
    invocation.err << why << '\n';
    return kExitUsage;
  };
  std::string error;
  PlayList list;
  if (!BuildPlayList(options.operands, list, invocation.err, error)) return fail(error);
  if (list.Count() == 0) return fail("nothing to play: the play lists are empty");

  OutputDriver& driver = DriverFor(options.driver);
  // Without --device or --bufsize the driver reads the stored settings itself.
  SessionDevice device;
  if (options.device || options.bufSize) {
    if (options.device && *options.device > driver.RenderDeviceIndex()) {
      return fail("no device " + std::to_string(*options.device) + " (calyra-tool devices lists them)");
    }
    device.choice = {.blockFrames = command->settings.bufSize, .deviceIndex = command->settings.devnum};
  }

  SteadyClock clock;
  PlayerView view;
  view.firstPlay = [] { RaiseProcessPriority(); };
  PlayerSession session(driver, clock, list, command->settings, std::move(view));
  const InterruptGuard interruptGuard;
  if (!session.Start(command->directory, device)) {
    return fail("Initialization failed! The " + std::string(DriverLabel(options.driver)) +
                " driver could not open its device: " + session.StartError());
  }
  TimedActions actions(session, options.actions);
  actions.PlayFirstItem(list);

  const bool terminal = &invocation.out == &std::cout && ::isatty(STDOUT_FILENO) == 1;
  std::string shown;
  int silentTicks = 0;
  bool listPlayed = false;  // ended because nothing plays any more
  for (int tick = 0;; ++tick) {
    if (interruptRequested.load(std::memory_order_relaxed)) break;
    actions.TakeDue();
    if (const std::string deviceError = session.DeviceError(); !deviceError.empty()) {
      error = deviceError;
      break;
    }
    if (options.durationMicros && session.Elapsed() >= *options.durationMicros) break;
    silentTicks = actions.Silent() ? silentTicks + 1 : 0;
    listPlayed = silentTicks >= kSilentTicksToEnd;
    if (listPlayed) break;
    const std::string line = ProgressLine(session, list);
    if (terminal && tick % kTicksPerRedraw == 0) {
      invocation.out << '\r' << line << "\033[K" << std::flush;
    } else if (!terminal && line.substr(0, line.find(' ')) != shown.substr(0, shown.find(' '))) {
      invocation.out << line << std::endl;
      shown = line;
    }
    std::this_thread::sleep_for(kTick);
  }
  if (terminal) invocation.out << '\n';
  if (!error.empty()) return fail("the sound device failed: " + error);
  session.Shutdown();
  if (listPlayed && !session.Played()) return fail("no song of the play list could be played");
  return kExitOk;
}

}  // namespace calyra::cli
