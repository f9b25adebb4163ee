#include <sched.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "drivers/backends/audio_device.h"
#include "drivers/driver_table.h"
#include "platform/events.h"
#include "tools/commands.h"
#include "tools/output_file.h"
#include "tools/player_command.h"

namespace calyra::cli {
namespace {

constexpr const char* kUsage = "usage: calyra-tool render [options] OUT.wav [FILE|LIST.m3u ...]";
// The header before the data: canonical RIFF, or RF64 with its ds64 chunk
// (36 bytes) in front of the format chunk once the data passed 4 GiB.
constexpr std::uint64_t kWavHeaderBytes = 44;
constexpr std::uint64_t kDs64ChunkBytes = 36;
// Where the header keeps the bytes of one frame: 4 for 16-bit stereo, 6 and 8
// for the 24- and 32-bit files of the WAV-file ASIO driver.
constexpr std::streamoff kWavBlockAlignOffset = 32;

// The frames of a WAV file the render wrote; nothing when it cannot be read.
std::optional<std::uint64_t> WrittenFrames(const std::string& path) {
  std::error_code failure;
  const std::uintmax_t bytes = std::filesystem::file_size(path, failure);
  if (failure || bytes < kWavHeaderBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, sizeof magic)) return std::nullopt;
  const bool rf64 = std::string_view(magic, sizeof magic) == "RF64";
  const std::uint64_t headerBytes = rf64 ? kWavHeaderBytes + kDs64ChunkBytes : kWavHeaderBytes;
  const std::streamoff alignAt = kWavBlockAlignOffset + (rf64 ? static_cast<std::streamoff>(kDs64ChunkBytes) : 0);
  unsigned char blockAlign[2] = {};
  if (bytes < headerBytes || !in.seekg(alignAt) || !in.read(reinterpret_cast<char*>(blockAlign), sizeof blockAlign)) {
    return std::nullopt;
  }
  const unsigned frameBytes = blockAlign[0] | blockAlign[1] << 8;
  if (frameBytes == 0) return std::nullopt;
  return (bytes - headerBytes) / frameBytes;
}
// How often the player's thread looks whether the device has failed: a failed
// device takes no more blocks, so the clock would stand still for good.
constexpr std::chrono::milliseconds kDeviceCheckInterval{200};
// How far the clock is moved at a time for a melody to end after the device
// failed.
constexpr std::uint32_t kMelodyClockStepMs = 100;

// The player, played offline on the render device with a virtual clock.
//
// The player lives on a session thread of its own, a tracked thread, so the
// device waits for it. The device's hook runs before every block at the one
// moment nothing else runs: when an action is due it has the session thread
// take it and waits for that, and when the render is over it has the session
// thread shut the player down. Every action and the end so fall on an exact
// block, the same on every run.
class OfflineRender {
 public:
  OfflineRender(DriverType driverType, VirtualClock& clock, PlayList& list, const SessionSettings& settings,
                std::vector<TimedAction> actions, std::optional<std::uint64_t> durationMicros, bool untilDuration)
      : driverType_(driverType),
        clock_(clock),
        list_(list),
        settings_(settings),
        actions_(std::move(actions)),
        durationMicros_(durationMicros),
        untilDuration_(untilDuration) {}

  // The session thread.
  void Run(const std::string& directory, const std::string& outPath) {
    PlayerSession session(DriverFor(driverType_), clock_, list_, settings_);
    const SessionDevice device{
        .choice = {.blockFrames = settings_.bufSize},
        .render = RenderTarget{.clock = &clock_, .wavPath = outPath, .beforeBlock = [this] { BeforeBlock(); }}};
    if (!session.Start(directory, device)) {
      error_ = "the " + std::string(DriverLabel(driverType_)) +
               " driver could not open the render device: " + session.StartError();
      return;
    }
    TimedActions actions(session, std::move(actions_));
    actions.PlayFirstItem(list_);
    session_.store(&session, std::memory_order_release);
    timed_.store(&actions, std::memory_order_release);
    AutoResetEvent* const events[] = {&due_, &finish_};
    for (;;) {
      const int woken = WaitForAny(events, kDeviceCheckInterval);
      if (woken == 0) {
        actions.TakeDue();
        done_.Set();
      } else if (woken == 1) {
        break;
      } else if (const std::string failure = session.DeviceError(); !failure.empty()) {
        error_ = failure;
        break;
      }
    }
    ending_.store(true, std::memory_order_release);
    played_ = session.Played();
    // A failed device moves the clock no more: no wait on it then.
    if (error_.empty()) {
      session.Shutdown();
    } else {
      EndMelody(session);
    }
    timed_.store(nullptr, std::memory_order_release);
    session_.store(nullptr, std::memory_order_release);
  }

  // After Run.
  const std::string& Error() const { return error_; }
  // Whether nothing played although the list was played to its end.
  bool NothingPlayed() const { return !played_ && !timeUp_; }

 private:
  // The session thread, once the device has failed: the clock is moved on
  // here until a playing melody has reached its next check and ended, as the
  // session waits for that before it goes.
  void EndMelody(PlayerSession& session) {
    session.StopMelody();
    while (session.MelodyPlaying()) {
      clock_.AdvanceMs(kMelodyClockStepMs);
      WaitUntilTrackedThreadsIdle();
    }
  }

  // The device's thread, before each block.
  void BeforeBlock() {
    if (ending_.load(std::memory_order_acquire)) return;
    TimedActions* actions = timed_.load(std::memory_order_acquire);
    if (actions == nullptr) return;
    if (actions->ActionDue()) {
      due_.Set();
      done_.Wait();
      // What the actions set off settles before the next look.
      return;
    }
    const bool timeUp = durationMicros_ && session_.load(std::memory_order_acquire)->Elapsed() >= *durationMicros_;
    if (timeUp || (!untilDuration_ && actions->Silent())) {
      timeUp_ = timeUp;
      ending_.store(true, std::memory_order_release);
      finish_.Set();
    }
  }

  const DriverType driverType_;
  VirtualClock& clock_;
  PlayList& list_;
  const SessionSettings settings_;
  std::vector<TimedAction> actions_;  // handed to the session thread's TimedActions
  const std::optional<std::uint64_t> durationMicros_;
  const bool untilDuration_;
  AutoResetEvent due_;     // the hook to the session: take the actions due
  AutoResetEvent done_;    // the session to the hook: taken
  AutoResetEvent finish_;  // the hook to the session: shut down
  std::atomic<PlayerSession*> session_{nullptr};
  std::atomic<TimedActions*> timed_{nullptr};
  std::atomic<bool> ending_{false};
  std::string error_;  // the session thread's, read after it ended
  bool played_ = false;
  bool timeUp_ = false;  // the device thread's, before it woke the session thread to end
};

// Every file the render reads: the command line's files and lists, and the
// songs of the list.
std::vector<std::string> Inputs(std::span<const std::string> files, const PlayList& list) {
  std::vector<std::string> inputs(files.begin(), files.end());
  for (int index = 0; index < list.Count(); ++index) {
    if (std::optional<std::string> path = list.PathOf(index)) inputs.push_back(std::move(*path));
  }
  return inputs;
}

// Keeps the calling thread, and the threads it starts meanwhile, on the
// processor it runs on. An offline render is a relay in which one thread at a
// time works and then wakes the next: on one processor that is a plain switch,
// across processors it waits for the other one to wake up, which made
// rendering ten times slower. The output does not change.
class OnOneProcessor {
 public:
  OnOneProcessor() {
    if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
    int cpu = sched_getcpu();
    for (int candidate = 0; cpu < 0 || !CPU_ISSET(cpu, &allowed_); ++candidate) {
      if (candidate >= CPU_SETSIZE) return;
      cpu = candidate;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OnOneProcessor() {
    if (pinned_) sched_setaffinity(0, sizeof allowed_, &allowed_);
  }
  OnOneProcessor(const OnOneProcessor&) = delete;
  OnOneProcessor& operator=(const OnOneProcessor&) = delete;

 private:
  cpu_set_t allowed_{};
  bool pinned_ = false;
};

}  // namespace

int RunRender(const Invocation& invocation) {
  int exitCode = kExitOk;
  const std::optional<PlayerCommand> command = PreparePlayerCommand(invocation, false, kUsage, exitCode);
  if (!command) return exitCode;
  const PlayerOptions& options = command->options;
  const auto fail = [&](const std::string& why) {
    invocation.err << why << '\n';
    return kExitUsage;
  };
  std::string error;
  const std::string& outPath = options.operands.front();
  const std::span<const std::string> files = std::span(options.operands).subspan(1);
  if (files.empty() && !options.durationMicros) return fail("render without files needs --duration");

  PlayList list;
  if (!BuildPlayList(files, list, invocation.err, error)) return fail(error);
  const bool untilDuration = list.Count() == 0;
  if (untilDuration && !options.durationMicros) return fail("nothing to play: the play lists are empty");
  if (options.driver == DriverType::Asio) {
#ifdef CALYRA_WAV_FILE_ASIO_DRIVER
    // A registration of this driver (with its sample type) comes first; --asio-type overrides it.
    TheAsioDriver().SetRenderDriver(CALYRA_WAV_FILE_ASIO_DRIVER, options.asioType);
#else
    return fail("this calyra-tool was built without the WAV-file ASIO driver: use --driver wav or dx");
#endif
  }
  std::optional<OutputFile> output = OutputFile::Create(outPath, Inputs(files, list), options.force, error);
  if (!output) return fail(error);

  // A render plays only to the render device: listing the sound cards would
  // cost time and find nothing it uses.
  const OnlyRenderDevice onlyRenderDevice;
  VirtualClock clock;
  OfflineRender render(options.driver, clock, list, command->settings, options.actions,
                       options.durationMicros, untilDuration);
  {
    const OnOneProcessor oneProcessor;
    try {
      std::thread session = StartTrackedThread([&] { render.Run(command->directory, output->TemporaryPath()); });
      session.join();
    } catch (const std::system_error& noThread) {
      return fail(std::string("cannot start the player: ") + noThread.what());
    }
  }
  if (!render.Error().empty()) return fail(output->InUserTerms(render.Error()));
  if (list.Count() > 0 && render.NothingPlayed()) return fail("no song of the play list could be played");
  const std::optional<std::uint64_t> frames = WrittenFrames(output->TemporaryPath());
  if (!frames) return fail("cannot read back " + outPath);
  if (!output->Commit(error)) return fail(error);
  invocation.out << "frames=" << *frames << '\n';
  return kExitOk;
}

}  // namespace calyra::cli
