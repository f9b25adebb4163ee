// An ALSA playback device for tests: an external I/O plug-in that discards the
// audio it is given and moves its hardware pointer one period at a time on a
// timerfd, so that writers are paced as by a sound card and underrun when they
// fall behind.
//
// Configuration (asound.conf):
//   pcm.name { type calyra_test  [channels N]  [busy true]  [exclusive true]  [stuck true] }
//     channels   the only channel count the device takes (default 2)
//     busy       the device is always in use: every open fails with EBUSY
//     exclusive  while the device is open, another open in the process fails with EBUSY
//     stuck      the device starts but never plays a frame
// Environment:
//   CALYRA_TEST_PCM_FAIL_AFTER_PERIODS=N  the device disappears after N periods
//     have been played since it was opened: every later call fails with ENODEV.
// For tests that compare what a player reports with what the card played,
// calyra_test_card_timeline tells when a card last started and its period:
// the card plays its n-th period at start + n periods, on CLOCK_MONOTONIC.

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace {

constexpr unsigned kCardFrameRate = 44100;  // the only rate the card plays
constexpr long kNanosPerSecond = 1000000000L;

struct TestPcm {
  TestPcm() = default;
  TestPcm(const TestPcm&) = delete;
  TestPcm& operator=(const TestPcm&) = delete;
  ~TestPcm();

  snd_pcm_ioplug_t io{};
  int timerFd = -1;
  bool running = false;
  bool underrun = false;
  bool gone = false;
  bool stuck = false;
  std::uint64_t playedFrames = 0;  // since the last prepare
  std::uint64_t periodsPlayed = 0;  // since the open
  std::int64_t failAfterPeriods = -1;
  snd_pcm_uframes_t availMin = 1;
  std::string exclusiveName;  // empty unless the device is exclusive
};

// The exclusive devices open in this process. The ALSA library calls a
// device's callbacks under its own lock, but opens and closes of different
// devices may run at once.
std::mutex exclusiveMutex;
std::set<std::string> openExclusive;

// The timeline of the card that started last.
std::atomic<std::int64_t> lastStartNanos{0};
std::atomic<std::uint64_t> lastPeriodFrames{0};
std::atomic<std::uint64_t> startCount{0};

TestPcm::~TestPcm() {
  if (timerFd >= 0) close(timerFd);
  if (!exclusiveName.empty()) {
    std::lock_guard lock(exclusiveMutex);
    openExclusive.erase(exclusiveName);
  }
}

TestPcm& Of(snd_pcm_ioplug_t* io) { return *static_cast<TestPcm*>(io->private_data); }

void ArmTimer(TestPcm& pcm, bool on) {
  itimerspec interval{};
  if (!on) {
    timerfd_settime(pcm.timerFd, 0, &interval, nullptr);
    return;
  }
  const long periodNanos =
      static_cast<long>(static_cast<std::int64_t>(pcm.io.period_size) * kNanosPerSecond / pcm.io.rate);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::int64_t startNanos = std::int64_t{now.tv_sec} * kNanosPerSecond + now.tv_nsec;
  const std::int64_t firstNanos = startNanos + periodNanos;
  interval.it_interval.tv_sec = periodNanos / kNanosPerSecond;
  interval.it_interval.tv_nsec = periodNanos % kNanosPerSecond;
  interval.it_value.tv_sec = firstNanos / kNanosPerSecond;
  interval.it_value.tv_nsec = firstNanos % kNanosPerSecond;
  timerfd_settime(pcm.timerFd, TFD_TIMER_ABSTIME, &interval, nullptr);
  lastStartNanos.store(startNanos, std::memory_order_relaxed);
  lastPeriodFrames.store(pcm.io.period_size, std::memory_order_relaxed);
  startCount.fetch_add(1, std::memory_order_release);
}

// Takes the periods that elapsed since the last call: each one plays a period
// of what was written, or runs dry.
void Advance(TestPcm& pcm) {
  std::uint64_t expirations = 0;
  if (read(pcm.timerFd, &expirations, sizeof expirations) != sizeof expirations) return;
  for (std::uint64_t i = 0; i < expirations; ++i) {
    ++pcm.periodsPlayed;
    if (pcm.failAfterPeriods >= 0 && pcm.periodsPlayed >= static_cast<std::uint64_t>(pcm.failAfterPeriods)) {
      pcm.gone = true;
    }
    if (!pcm.running || pcm.underrun) continue;
    pcm.playedFrames += pcm.io.period_size;
    if (pcm.playedFrames > pcm.io.appl_ptr) {
      pcm.playedFrames = pcm.io.appl_ptr;
      pcm.underrun = true;
    }
  }
  if (pcm.gone || pcm.underrun) {
    pcm.running = false;
    ArmTimer(pcm, false);
  }
  // As a card does, so that a poll reporting the error explains it: an
  // underrun until the next prepare; unplugged, every later transfer fails.
  if (pcm.gone) {
    snd_pcm_ioplug_set_state(&pcm.io, SND_PCM_STATE_DISCONNECTED);
  } else if (pcm.underrun) {
    snd_pcm_ioplug_set_state(&pcm.io, SND_PCM_STATE_XRUN);
  }
}

int Start(snd_pcm_ioplug_t* io) {
  TestPcm& pcm = Of(io);
  if (pcm.gone) return -ENODEV;
  pcm.running = true;
  ArmTimer(pcm, !pcm.stuck);
  return 0;
}

int Stop(snd_pcm_ioplug_t* io) {
  TestPcm& pcm = Of(io);
  pcm.running = false;
  pcm.underrun = false;
  ArmTimer(pcm, false);
  return 0;
}

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
  TestPcm& pcm = Of(io);
  Advance(pcm);
  if (pcm.underrun && !pcm.gone) return -EPIPE;
  return static_cast<snd_pcm_sframes_t>(pcm.playedFrames % io->buffer_size);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t*, snd_pcm_uframes_t,
                           snd_pcm_uframes_t size) {
  if (Of(io).gone) return -ENODEV;
  return static_cast<snd_pcm_sframes_t>(size);
}

int Prepare(snd_pcm_ioplug_t* io) {
  TestPcm& pcm = Of(io);
  Advance(pcm);
  if (pcm.gone) return -ENODEV;
  pcm.running = false;
  pcm.underrun = false;
  pcm.playedFrames = 0;
  ArmTimer(pcm, false);
  return 0;
}

int SwParams(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
  snd_pcm_uframes_t availMin = 1;
  snd_pcm_sw_params_get_avail_min(params, &availMin);
  Of(io).availMin = availMin == 0 ? 1 : availMin;
  return 0;
}

int PollRevents(snd_pcm_ioplug_t* io, struct pollfd*, unsigned int, unsigned short* revents) {
  TestPcm& pcm = Of(io);
  Advance(pcm);
  if (pcm.gone || pcm.underrun) {
    *revents = POLLERR;
    return 0;
  }
  const std::uint64_t queued = io->appl_ptr - pcm.playedFrames;
  const std::uint64_t room = io->buffer_size > queued ? io->buffer_size - queued : 0;
  *revents = room >= pcm.availMin ? POLLOUT : 0;
  return 0;
}

int Close(snd_pcm_ioplug_t* io) {
  // The ALSA library owned the device since the open; it ends here.
  delete &Of(io);
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t callbacks{};
  callbacks.start = Start;
  callbacks.stop = Stop;
  callbacks.pointer = Pointer;
  callbacks.transfer = Transfer;
  callbacks.close = Close;
  callbacks.sw_params = SwParams;
  callbacks.prepare = Prepare;
  callbacks.poll_revents = PollRevents;
  return callbacks;
}();

int SetConstraints(snd_pcm_ioplug_t* io, unsigned channels) {
  static const unsigned kAccess[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
  static const unsigned kFormats[] = {SND_PCM_FORMAT_S16_LE};
  const unsigned frameBytes = 2 * channels;
  int err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, kAccess);
  if (err >= 0) err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, kFormats);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, channels, channels);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, kCardFrameRate, kCardFrameRate);
  if (err >= 0) {
    err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 32 * frameBytes, 65536 * frameBytes);
  }
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
  return err;
}

std::int64_t FailAfterPeriodsFromEnvironment() {
  const char* text = std::getenv("CALYRA_TEST_PCM_FAIL_AFTER_PERIODS");
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  return (*end == '\0' && value >= 0) ? value : -1;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(calyra_test) {
  (void)root;
  long channels = 2;
  bool busy = false;
  bool exclusive = false;
  bool stuck = false;
  snd_config_iterator_t i;
  snd_config_iterator_t next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* entry = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(entry, &id) < 0) continue;
    if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 || std::strcmp(id, "hint") == 0) {
      continue;
    }
    if (std::strcmp(id, "channels") == 0 && snd_config_get_integer(entry, &channels) >= 0 && channels >= 1 &&
        channels <= 8) {
      continue;
    }
    bool* flag = std::strcmp(id, "busy") == 0        ? &busy
                 : std::strcmp(id, "exclusive") == 0 ? &exclusive
                 : std::strcmp(id, "stuck") == 0     ? &stuck
                                                     : nullptr;
    if (flag != nullptr) {
      const int value = snd_config_get_bool(entry);
      if (value >= 0) {
        *flag = value != 0;
        continue;
      }
    }
    SNDERR("calyra_test: bad field %s", id);
    return -EINVAL;
  }
  if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
  if (busy) return -EBUSY;

  auto pcm = std::make_unique<TestPcm>();
  if (exclusive) {
    std::lock_guard lock(exclusiveMutex);
    if (!openExclusive.insert(name).second) return -EBUSY;
    pcm->exclusiveName = name;
  }
  pcm->stuck = stuck;
  pcm->failAfterPeriods = FailAfterPeriodsFromEnvironment();
  pcm->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (pcm->timerFd < 0) return -errno;
  pcm->io.version = SND_PCM_IOPLUG_VERSION;
  pcm->io.name = "Calyra test card";
  pcm->io.callback = &kCallbacks;
  pcm->io.private_data = pcm.get();
  pcm->io.poll_fd = pcm->timerFd;
  pcm->io.poll_events = POLLIN;
  int err = snd_pcm_ioplug_create(&pcm->io, name, stream, mode);
  if (err < 0) return err;
  // From here the ALSA library owns the device and frees it through Close.
  TestPcm* const owned = pcm.release();
  err = SetConstraints(&owned->io, static_cast<unsigned>(channels));
  if (err < 0) {
    snd_pcm_ioplug_delete(&owned->io);
    return err;
  }
  *pcmp = owned->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(calyra_test)

// When the card that started last did so (CLOCK_MONOTONIC, ns), its period in
// frames, and how many times cards have started since the plug-in was loaded.
__attribute__((visibility("default"))) void calyra_test_card_timeline(std::int64_t* startNanos,
                                                                      std::uint64_t* periodFrames,
                                                                      std::uint64_t* starts) {
  *starts = startCount.load(std::memory_order_acquire);
  *startNanos = lastStartNanos.load(std::memory_order_relaxed);
  *periodFrames = lastPeriodFrames.load(std::memory_order_relaxed);
}

}  // extern "C"
