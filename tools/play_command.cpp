#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "drivers/driver_table.h"
#include "media/block.h"
#include "platform/threads.h"
#include "tools/commands.h"
#include "tools/player_command.h"
#include "tools/printable.h"
#include "tools/progress_line.h"
#include "tools/terminal_keys.h"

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

// The signal that asked the player to end, 0 for none; and whether the
// terminal changed its size.
std::atomic<int> endingSignal{0};
std::atomic<bool> terminalResized{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "set from a signal handler");

void OnEndingSignal(int signal) { endingSignal.store(signal, std::memory_order_relaxed); }
void OnResize(int) { terminalResized.store(true, std::memory_order_relaxed); }

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kEndingSignalCount = std::size(kEndingSignals);
// A shell reports a program ended by signal N as 128 + N.
constexpr int kSignalExitBase = 128;

// Ctrl-C, SIGTERM and SIGHUP end the play cleanly while it runs, and SIGWINCH
// says the terminal was resized; the former handlers come back afterwards.
class SignalGuard {
 public:
  SignalGuard() {
    endingSignal.store(0, std::memory_order_relaxed);
    terminalResized.store(false, std::memory_order_relaxed);
    for (std::size_t i = 0; i < kEndingSignalCount; ++i) Install(kEndingSignals[i], OnEndingSignal, previous_[i]);
    Install(SIGWINCH, OnResize, previousResize_);
  }
  ~SignalGuard() {
    for (std::size_t i = 0; i < kEndingSignalCount; ++i) sigaction(kEndingSignals[i], &previous_[i], nullptr);
    sigaction(SIGWINCH, &previousResize_, nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  static void Install(int signal, void (*handler)(int), struct sigaction& previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &previous);
  }

  struct sigaction previous_[kEndingSignalCount] {};
  struct sigaction previousResize_ {};
};

// The terminal's width in columns; a guess when it does not say.
int TerminalColumns() {
  constexpr int kDefaultColumns = 80;
  winsize size{};
  return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : kDefaultColumns;
}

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

// The song being played, nothing when stopped.
std::optional<ProgressParts> Progress(PlayerSession& session, const PlayList& list, std::string& name) {
  const PlayerController& controller = session.Controller();
  const int current = controller.Current();
  if (current < 0) return std::nullopt;
  const int index = controller.SlotSong(current);
  const std::optional<PlayListItem> item = list.Item(index);
  name = item ? item->name : std::string("?");
  const std::uint32_t levels = session.Engine().GetVUMeterLevels();
  return ProgressParts{.index = index + 1,
                       .count = list.Count(),
                       .name = name,
                       .position = Time(controller.Position()),
                       .length = Time(session.Engine().GetEndBlock(current)),
                       .leftMeter = Meter(levels >> kLeftPeakShift),
                       .rightMeter = Meter(levels & kPeakMask),
                       .paused = controller.Look() == PlayLook::Play};
}

// Which driver and device play, on the error stream so that the progress
// lines stay as they are; and that nothing will be heard from the render device.
void SayWhatPlays(std::ostream& err, OutputDriver& driver, DriverType type, int device) {
  const std::vector<std::string> names = driver.DeviceNames();
  const bool listed = device >= 0 && device < static_cast<int>(names.size());
  err << "playing through the " << DriverLabel(type) << " driver on device " << device;
  if (listed) err << " (" << Printable(names[static_cast<std::size_t>(device)]) << ")";
  err << '\n';
  if (!listed || names[static_cast<std::size_t>(device)] != kRenderDeviceName) return;
  if (names.size() == 1) {
    err << "no sound card found: the render device plays in real time and nothing will be heard\n";
  } else {
    err << "the render device plays in real time: nothing will be heard\n";
  }
}

// A key press through the same actions as --at. Quit is the caller's.
void TakeKey(TimedActions& actions, KeyCommand command) {
  switch (command) {
    case KeyCommand::PlayPause:
      actions.TakeNow({.kind = ActionKind::PlayPause});
      break;
    case KeyCommand::Next:
      actions.TakeNow({.kind = ActionKind::Next});
      break;
    case KeyCommand::Prev:
      actions.TakeNow({.kind = ActionKind::Prev});
      break;
    case KeyCommand::Stop:
      actions.TakeNow({.kind = ActionKind::Stop});
      break;
    case KeyCommand::VolumeUp:
      actions.TakeNow({.kind = ActionKind::Volume, .value = std::min(actions.Volume() + 1, kMaxVolume)});
      break;
    case KeyCommand::VolumeDown:
      actions.TakeNow({.kind = ActionKind::Volume, .value = std::max(actions.Volume() - 1, 0)});
      break;
    case KeyCommand::Quit:
      break;
  }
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
  const SignalGuard signalGuard;
  SayWhatPlays(invocation.err, driver, options.driver, command->settings.devnum);
  if (!session.Start(command->directory, device)) {
    return fail("Initialization failed! The " + std::string(DriverLabel(options.driver)) +
                " driver could not open its device: " + session.StartError());
  }
  if (const std::uint32_t rate = driver.GetSampleRate(); rate != 0 && rate != kTargetRate) {
    invocation.err << "the device runs at " << rate << " Hz, not " << kTargetRate
                   << " Hz: you may want to set its sample rate to " << kTargetRate << " before use\n";
  }
  TimedActions actions(session, options.actions);
  actions.PlayFirstItem(list);

  const bool terminal = &invocation.out == &std::cout && ::isatty(STDOUT_FILENO) == 1;
  // Keys from a terminal on standard input; a caller with streams of its own
  // has its own input too.
  const std::unique_ptr<TerminalKeys> keys = &invocation.out == &std::cout ? TerminalKeys::Open() : nullptr;
  if (keys) invocation.out << kKeysHelp << '\n';
  // Paused or stopped by its key, the player waits for the next key instead
  // of ending, until a song plays again.
  bool heldByKey = false;
  bool quit = false;
  // Without a terminal a line per song, as long as it takes.
  constexpr int kUnlimitedColumns = 1 << 20;
  int columns = terminal ? TerminalColumns() : kUnlimitedColumns;
  int shownIndex = -1;  // none shown yet
  std::string name;
  int silentTicks = 0;
  bool listPlayed = false;  // ended because nothing plays any more
  for (int tick = 0;; ++tick) {
    if (endingSignal.load(std::memory_order_relaxed) != 0) break;
    actions.TakeDue();
    for (const KeyCommand pressed : keys ? keys->Read() : std::vector<KeyCommand>{}) {
      if (pressed == KeyCommand::Quit) {
        quit = true;
        break;
      }
      heldByKey = heldByKey || pressed == KeyCommand::Stop || pressed == KeyCommand::PlayPause;
      TakeKey(actions, pressed);
    }
    if (quit) break;
    heldByKey = heldByKey && session.Controller().Look() == PlayLook::Play;
    if (const std::string deviceError = session.DeviceError(); !deviceError.empty()) {
      error = deviceError;
      break;
    }
    if (options.durationMicros && session.Elapsed() >= *options.durationMicros) break;
    silentTicks = actions.Silent() ? silentTicks + 1 : 0;
    listPlayed = !heldByKey && silentTicks >= kSilentTicksToEnd;
    if (listPlayed) break;
    if (terminal && terminalResized.exchange(false, std::memory_order_relaxed)) columns = TerminalColumns();
    const std::optional<ProgressParts> parts = Progress(session, list, name);
    const std::string line = parts ? FitProgressLine(*parts, columns) : std::string("stopped");
    const int index = parts ? parts->index : 0;
    if (terminal && tick % kTicksPerRedraw == 0) {
      invocation.out << '\r' << line << "\033[K" << std::flush;
    } else if (!terminal && index != shownIndex) {
      invocation.out << line << std::endl;
      shownIndex = index;
    }
    std::this_thread::sleep_for(kTick);
  }
  if (terminal) invocation.out << '\n';
  if (!error.empty()) return fail("the sound device failed: " + error);
  session.Shutdown();
  if (const int signal = endingSignal.load(std::memory_order_relaxed); signal != 0) return kSignalExitBase + signal;
  if (listPlayed && !session.Played()) return fail("no song of the play list could be played");
  return kExitOk;
}

}  // namespace calyra::cli
