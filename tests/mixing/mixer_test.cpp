// The mixer over the emulated device: construction, the sound-buffer table, the
// buffer switch in its three modes, the tone operations and the device calls a
// host makes (seen through a recording stand-in device).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "mixing/imix.h"
#include "mixing/mixer.h"
#include "mixing/mixer_impl.h"
#include "mixing/sound_buffer_table.h"
#include "tests/mixing/buffer_fixtures.h"
#include "tests/mixing/recording_device.h"

namespace calyra {

// Explicit instantiation compiles every member of BasicMixer against RecordingDevice, including
// members the tests never call.
template class BasicMixer<mixing_test::RecordingDevice>;

namespace {

using mixing_test::ConstantFrames;
using mixing_test::Position;
using mixing_test::RecordingDevice;
using mixing_test::WriteStorage;
using RecordingMixer = BasicMixer<RecordingDevice>;

constexpr std::uint32_t kFrames = 576;
constexpr std::uint32_t kBlockBytes = kFrames * kIMIXFrameBytes;
constexpr std::uint32_t kSongBytes = 4 * kBlockBytes;  // four output blocks of stereo
// Ring slots for the IMIX; Prepare cycles slot_ through them.
constexpr int kRing = 8;

// A clock that moves on by a fixed step at every reading.
class SteppingClock final : public Clock {
 public:
  // Each reading adds step_ before returning, so the first NowMicros is step_, not 0, and every
  // NowMs call also moves the clock; SleepMs returns at once.
  explicit SteppingClock(std::uint64_t stepMicros) : step_(stepMicros) {}
  std::uint32_t NowMs() const override { return static_cast<std::uint32_t>(NowMicros() / 1000); }
  std::uint64_t NowMicros() const override { return now_ += step_; }
  void SleepMs(std::uint32_t) override {}

 private:
  std::uint64_t step_;
  // mutable because the const readers advance it.
  mutable std::uint64_t now_ = 0;
};

struct Frames {
  std::vector<std::int16_t> left;
  std::vector<std::int16_t> right;
};

// A Mixer over a "DirectX" IMIX as the DirectX driver builds it, with a block
// pulled the way its feeder thread pulls one.
class MixerTest : public ::testing::Test {
 protected:
  // maxBuffers_ goes to CreatePrimaryBuffers in SetUp; it is 8 by default and 2 in MixerOfTwoTest.
  explicit MixerTest(int maxBuffers = 8) : maxBuffers_(maxBuffers) {}

  void SetUp() override {
    // The mixer is built over device_ with the stepping clock, and SetUp stops the test if it
    // cannot init or take its primary buffers.
    mixer_ = std::make_unique<Mixer>(&device_, nullptr, clock_);
    ASSERT_TRUE(mixer_->InitSuccess());
    ASSERT_TRUE(mixer_->CreatePrimaryBuffers(maxBuffers_));
  }

  // Prepares one block into the current ring slot and moves on modulo kRing, as the feeder does,
  // then splits the interleaved samples into left and right.
  Frames Prepare() {
    std::vector<std::int16_t> block(kFrames * 2);
    device_.PrepareBuffer(block.data(), slot_, kBlockBytes);
    slot_ = (slot_ + 1) % kRing;
    Frames frames;
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      frames.left.push_back(block[2 * f]);
      frames.right.push_back(block[2 * f + 1]);
    }
    return frames;
  }

  // A looping stereo song whose every frame is (left, right), playing.
  AudioBuffer* PlaySong(std::int16_t left, std::int16_t right, bool play = true) {
    const BufferDescription description{kSongBytes, 44100, 2};
    AudioBuffer* song = mixer_->CreateSoundBuffer(&description);
    if (song == nullptr) return nullptr;
    // kSongBytes / 4 frames of 4 bytes each: 2304 frames, four output blocks.
    WriteStorage(*song, ConstantFrames(kSongBytes / 4, left, right));
    if (play) song->Play(true);
    return song;
  }

  static bool Silent(const std::vector<std::int16_t>& channel) {
    return std::all_of(channel.begin(), channel.end(), [](std::int16_t s) { return s == 0; });
  }
  static bool Constant(const std::vector<std::int16_t>& channel, std::int16_t value) {
    return std::all_of(channel.begin(), channel.end(), [value](std::int16_t s) { return s == value; });
  }

  int maxBuffers_;
  // Seven microseconds per reading.
  SteppingClock clock_{7};
  IMIX device_{"DirectX", kRing, kBlockBytes};
  // Declared after clock_ and device_, so the mixer is destroyed before the device and clock it
  // uses.
  std::unique_ptr<Mixer> mixer_;
  int slot_ = 0;
};

TEST_F(MixerTest, AnswersForItsDevice) {
  // Latency is 0, only 44100 is accepted, and SetAttenuationLevel sets the device's output shift,
  // capped at kMaxOutputShift.
  EXPECT_EQ(mixer_->GetSampleRate(), 44100u);
  EXPECT_EQ(mixer_->GetLatency(), 0u);
  EXPECT_FALSE(mixer_->SetSampleRate(48000));
  EXPECT_TRUE(mixer_->SetSampleRate(44100));
  EXPECT_EQ(mixer_->ErrorText(), "");
  mixer_->SetAttenuationLevel(3);
  EXPECT_EQ(device_.OutputShift(), 3);
  mixer_->SetAttenuationLevel(12);
  EXPECT_EQ(device_.OutputShift(), kMaxOutputShift);
}

TEST_F(MixerTest, OneSongRendersAloneAndTheMasterShiftApplies) {
  AudioBuffer* song = PlaySong(1000, -1000);
  ASSERT_NE(song, nullptr);
  // A lone song is copied through unchanged: its owner is 0 and its position has moved on by
  // exactly one block.
  const Frames first = Prepare();
  EXPECT_TRUE(Constant(first.left, 1000));
  EXPECT_TRUE(Constant(first.right, -1000));
  EXPECT_EQ(song->GetOwner(), 0);
  EXPECT_EQ(Position(*song), kBlockBytes);

  // The shift applies to the mixed result: 1000 >> 2 = 250 and -1000 >> 2 = -250.
  mixer_->SetAttenuationLevel(2);
  const Frames quieter = Prepare();
  EXPECT_TRUE(Constant(quieter.left, 250));
  EXPECT_TRUE(Constant(quieter.right, -250));
}

TEST_F(MixerTest, TwoOverlappingSongsAreSummedWithSaturation) {
  AudioBuffer* first = PlaySong(20000, -20000);
  Prepare();
  // Left sums 20000 + 20000 and saturates to 32767; right sums -20000 + 100 = -19900.
  AudioBuffer* second = PlaySong(20000, 100);
  const Frames mixed = Prepare();
  EXPECT_TRUE(Constant(mixed.left, 32767));
  EXPECT_TRUE(Constant(mixed.right, -19900));
  EXPECT_EQ(first->GetOwner(), 0);
  // While both play, the second song is marked kOwnerShared and the first keeps owner 0.
  EXPECT_EQ(second->GetOwner(), kOwnerShared);

  // The first song ends: the other takes the pair for itself.
  first->Stop();
  const Frames alone = Prepare();
  EXPECT_TRUE(Constant(alone.left, 20000));
  EXPECT_TRUE(Constant(alone.right, 100));
  EXPECT_EQ(second->GetOwner(), 0);
}

TEST_F(MixerTest, NothingPlayingGivesSilence) {
  AudioBuffer* song = PlaySong(1000, 1000);
  Prepare();
  song->Stop();
  const Frames block = Prepare();
  EXPECT_TRUE(Silent(block.left));
  EXPECT_TRUE(Silent(block.right));
  EXPECT_EQ(device_.CurrentLevels(), 0u);
}

TEST_F(MixerTest, MusicModeWithoutWavIsSilentAndNoSongAdvances) {
  AudioBuffer* song = PlaySong(1000, 2000);
  Prepare();
  const std::uint32_t position = Position(*song);
  // With music on and wav off every block is silent and the song's position stays put.
  mixer_->EnableMusic(true);
  mixer_->EnableWav(false);
  mixer_->GenerateSineWavA(440.0, 0.5, 0);  // a melody voice, silenced too
  for (int i = 0; i < 3; ++i) {
    const Frames block = Prepare();
    EXPECT_TRUE(Silent(block.left));
    EXPECT_TRUE(Silent(block.right));
  }
  EXPECT_EQ(Position(*song), position);
  // Re-enabling wav lets the voice be heard while music mode still holds the song back.
  mixer_->EnableWav(true);
  EXPECT_FALSE(Silent(Prepare().left));

  // Leaving music mode resumes the song from where it stopped, one block further after one
  // Prepare.
  mixer_->EnableMusic(false);
  const Frames resumed = Prepare();
  EXPECT_TRUE(Constant(resumed.left, 1000));
  EXPECT_EQ(Position(*song), position + kBlockBytes);
}

TEST_F(MixerTest, MusicModePlaysVoiceALeftAndVoiceBRight) {
  // In music mode voice A plays on the left only, voice B on the right only, and the song never
  // leaves position 0.
  AudioBuffer* song = PlaySong(1000, 2000);
  mixer_->EnableMusic(true);
  EXPECT_EQ(mixer_->GenerateSineWavA(440.0, 0.5, 0), 7u);  // one step of the test clock
  const Frames onlyA = Prepare();
  EXPECT_FALSE(Silent(onlyA.left));
  EXPECT_TRUE(Silent(onlyA.right));

  mixer_->GenerateSweepWavB(100.0, 1000.0, 0.5, 0);
  Prepare();  // a sweep's first sample is 0; look at a later block
  const Frames both = Prepare();
  EXPECT_FALSE(Silent(both.left));
  EXPECT_FALSE(Silent(both.right));
  EXPECT_NE(both.left, both.right);
  EXPECT_EQ(Position(*song), 0u);
}

// Selectors 0 and 3 give identical samples on both sides, 1 and 5 left only, 2 right only; each
// burst lasts 0.05 s (2205 samples, under four blocks), so ten blocks play it out before the next
// request.
TEST_F(MixerTest, ToneSelectorsRouteTheMainTone) {
  struct Case {
    int selector;
    bool left;
    bool right;
  };
  for (const Case c : {Case{0, true, true}, Case{1, true, false}, Case{2, false, true}, Case{3, true, true},
                       Case{5, true, false}}) {
    mixer_->GenerateSineWav(c.selector, 1000.0, 0.05, 0);
    const Frames block = Prepare();
    EXPECT_EQ(!Silent(block.left), c.left) << c.selector;
    EXPECT_EQ(!Silent(block.right), c.right) << c.selector;
    if (c.left && c.right) {
      EXPECT_EQ(block.left, block.right) << c.selector;
    }
    // Play the burst out before the next request.
    for (int i = 0; i < 10; ++i) Prepare();
    EXPECT_TRUE(Silent(Prepare().left)) << c.selector;
  }
}

TEST_F(MixerTest, ARefusedToneRequestDoesNotReRouteThePlayingTone) {
  // The first tone lasts 0.5 s, so it is still playing when the right-channel request arrives; the
  // refusal leaves it on the left.
  mixer_->GenerateSineWav(kToneLeft, 1000.0, 0.5, 0);
  Prepare();
  mixer_->GenerateSineWav(kToneRight, 500.0, 0.5, 0);  // busy: refused
  const Frames block = Prepare();
  EXPECT_FALSE(Silent(block.left));
  EXPECT_TRUE(Silent(block.right));
}

TEST_F(MixerTest, ATonePlaysInsteadOfTheSongsWhichWait) {
  AudioBuffer* song = PlaySong(1000, 1000);
  Prepare();
  mixer_->GenerateSineWav(0, 1000.0, 0.05, 0);
  int toneBlocks = 0;
  // Counts blocks until the song's constant 1000 comes back; the block that ends the loop is
  // itself a song block.
  for (Frames block = Prepare(); !Constant(block.left, 1000); block = Prepare()) {
    ++toneBlocks;
    ASSERT_LT(toneBlocks, 20);
  }
  EXPECT_EQ(toneBlocks, 4);  // 2205 samples in 576-frame blocks
  // Only that block and the one before the tone moved the song, so the tone blocks did not advance
  // it.
  EXPECT_EQ(Position(*song), 2 * kBlockBytes);
}

// Nine songs with eight primary buffers: the ninth alone gives silence and does not move; with all
// nine playing, the first eight sum to 8 × 100 = 800 and the ninth stays at 0.
TEST_F(MixerTest, TableLimitsAndANinthBufferWithAMaximumOfEightNeverPlays) {
  std::vector<AudioBuffer*> songs;
  for (int i = 0; i < 9; ++i) songs.push_back(PlaySong(100, 100, false));
  ASSERT_EQ(mixer_->BufferCount(), 9);
  songs[8]->Play(true);
  EXPECT_TRUE(Silent(Prepare().left));
  EXPECT_EQ(Position(*songs[8]), 0u);

  for (AudioBuffer* song : songs) song->Play(true);
  const Frames all = Prepare();
  EXPECT_TRUE(Constant(all.left, 800));
  EXPECT_EQ(Position(*songs[7]), kBlockBytes);
  EXPECT_EQ(Position(*songs[8]), 0u);

  // The table keeps taking songs up to kMaxSoundBuffers whatever the primary buffer count; one
  // more is refused.
  for (int i = 9; i < kMaxSoundBuffers; ++i) EXPECT_NE(PlaySong(1, 1), nullptr) << i;
  EXPECT_EQ(PlaySong(1, 1), nullptr);
  EXPECT_EQ(mixer_->BufferCount(), kMaxSoundBuffers);
}

TEST_F(MixerTest, ReleasePacksTheTableAndIgnoresStrangers) {
  // Values 1, 10 and 100 make the sum show which songs are mixed: 111 for all three.
  AudioBuffer* first = PlaySong(1, 1);
  AudioBuffer* middle = PlaySong(10, 10);
  AudioBuffer* third = PlaySong(100, 100);
  EXPECT_TRUE(Constant(Prepare().left, 111));

  auto stranger = mixing_test::MakeBuffer(kSongBytes, 44100, 2);
  // A buffer the mixer did not create and nullptr are both ignored.
  mixer_->ReleaseSoundBuffer(stranger.get());
  mixer_->ReleaseSoundBuffer(nullptr);
  EXPECT_EQ(mixer_->BufferCount(), 3);

  // Releasing the middle song leaves 1 + 100 = 101.
  mixer_->ReleaseSoundBuffer(middle);
  EXPECT_EQ(mixer_->BufferCount(), 2);
  EXPECT_TRUE(Constant(Prepare().left, 101));
  mixer_->ReleaseSoundBuffer(first);
  mixer_->ReleaseSoundBuffer(third);
  EXPECT_EQ(mixer_->BufferCount(), 0);
  EXPECT_TRUE(Silent(Prepare().left));
}

class MixerOfTwoTest : public MixerTest {
 protected:
  MixerOfTwoTest() : MixerTest(2) {}
};

// Only the first two entries are mixed (1 + 10 = 11); once the middle one is released the third
// moves up and 1 + 100 = 101 plays.
TEST_F(MixerOfTwoTest, AfterAReleaseTheNextBufferMovesUpIntoTheSlotsThatPlay) {
  PlaySong(1, 1);
  AudioBuffer* middle = PlaySong(10, 10);
  PlaySong(100, 100);
  EXPECT_TRUE(Constant(Prepare().left, 11));
  mixer_->ReleaseSoundBuffer(middle);
  EXPECT_TRUE(Constant(Prepare().left, 101));
}

TEST(SoundBufferTable, ReleasingTheMiddleOfThreeKeepsTheOthersInOrder) {
  SoundBufferTable table;
  std::vector<AudioBuffer*> added;
  for (int i = 0; i < 3; ++i) {
    added.push_back(table.Add(mixing_test::MakeBuffer(kSongBytes, 44100, 2)));
    added.back()->Play(true);
  }
  // Release keeps the remaining entries in their order and returns false for a buffer not in the
  // table.
  EXPECT_TRUE(table.Release(added[1]));
  const auto stranger = mixing_test::MakeBuffer(kSongBytes, 44100, 2);
  EXPECT_FALSE(table.Release(stranger.get()));
  EXPECT_EQ(table.Count(), 2);
  // The lock object is held for the rest of the scope while ListPlaying reads the table.
  const auto lock = table.LockForMixing();
  const PlayingBuffers playing = table.ListPlaying(kMaxSoundBuffers);
  ASSERT_EQ(playing.count, 2);
  EXPECT_EQ(playing.buffers[0], added[0]);
  EXPECT_EQ(playing.buffers[1], added[2]);
}

TEST(SoundBufferTable, HoldsTwelveAndListsNoMoreSlotsThanAsked) {
  SoundBufferTable table;
  for (int i = 0; i < kMaxSoundBuffers; ++i) {
    AudioBuffer* buffer = table.Add(mixing_test::MakeBuffer(kSongBytes, 44100, 2));
    ASSERT_NE(buffer, nullptr);
    buffer->Play(true);
  }
  EXPECT_EQ(table.Add(mixing_test::MakeBuffer(kSongBytes, 44100, 2)), nullptr);
  EXPECT_EQ(table.Count(), kMaxSoundBuffers);
  const auto lock = table.LockForMixing();
  // ListPlaying stops at the number asked for, gives none for a negative count and no more than
  // the table holds for a large one.
  EXPECT_EQ(table.ListPlaying(8).count, 8);
  EXPECT_EQ(table.ListPlaying(-1).count, 0);
  EXPECT_EQ(table.ListPlaying(100).count, kMaxSoundBuffers);
}

// Counts above twelve or below zero are refused, twelve is accepted, and a second call on the same
// mixer is refused.
TEST(Mixer, CreatePrimaryBuffersTakesAtMostTwelveBuffersAndOnlyOnce) {
  IMIX device("MMSys Wav", kRing, kBlockBytes);
  Mixer mixer(&device, nullptr);
  ASSERT_TRUE(mixer.InitSuccess());
  EXPECT_FALSE(mixer.CreatePrimaryBuffers(13));
  EXPECT_FALSE(mixer.CreatePrimaryBuffers(-1));
  EXPECT_TRUE(mixer.CreatePrimaryBuffers(12));
  EXPECT_FALSE(mixer.CreatePrimaryBuffers(12));
}

// While one mixer lives, a second over the same or another device fails init and its calls do
// nothing: no buffers, a rate of 0, a tone result of 0 and no change to the device shift.
TEST(Mixer, OnlyOneMixerLivesAtATime) {
  IMIX device("DirectX", kRing, kBlockBytes);
  IMIX other("MMSys Wav", kRing, kBlockBytes);
  auto first = std::make_unique<Mixer>(&device, nullptr);
  ASSERT_TRUE(first->InitSuccess());
  ASSERT_TRUE(first->CreatePrimaryBuffers(8));
  {
    // Over the same device or another one, a second mixer touches nothing.
    Mixer sameDevice(&device, nullptr);
    Mixer otherDevice(&other, nullptr);
    EXPECT_FALSE(sameDevice.InitSuccess());
    EXPECT_FALSE(otherDevice.InitSuccess());
    EXPECT_FALSE(sameDevice.CreatePrimaryBuffers(8));
    const BufferDescription description{kSongBytes, 44100, 2};
    EXPECT_EQ(sameDevice.CreateSoundBuffer(&description), nullptr);
    EXPECT_EQ(sameDevice.GetSampleRate(), 0u);
    EXPECT_EQ(sameDevice.GenerateSineWavA(440.0, 1.0, 0), 0u);
    sameDevice.SetAttenuationLevel(5);
    EXPECT_EQ(device.OutputShift(), 0);
  }
  // The first still mixes through its device's buffers.
  const BufferDescription description{kSongBytes, 44100, 2};
  AudioBuffer* song = first->CreateSoundBuffer(&description);
  ASSERT_NE(song, nullptr);
  WriteStorage(*song, ConstantFrames(kSongBytes / 4, 321, 123));
  song->Play(true);
  std::vector<std::int16_t> block(kFrames * 2);
  device.PrepareBuffer(block.data(), 0, kBlockBytes);
  EXPECT_EQ(block[0], 321);
  EXPECT_EQ(block[1], 123);

  // Once the first mixer is gone, a new one over the other device inits.
  first.reset();
  Mixer next(&other, nullptr);
  EXPECT_TRUE(next.InitSuccess());
}

TEST(Mixer, ADeviceThatCannotBeUsedFailsCleanly) {
  {
    // A null device, a device with no level slots (its error text passes through to ErrorText) and
    // one with a zero-byte block all leave a mixer that cannot play.
    Mixer noDevice(nullptr, nullptr);
    EXPECT_FALSE(noDevice.InitSuccess());
  }
  {
    IMIX noSlots("DirectX", 0, kBlockBytes);
    Mixer mixer(&noSlots, nullptr);
    EXPECT_FALSE(mixer.InitSuccess());
    EXPECT_EQ(mixer.ErrorText(), "Level slots not allocated");
    EXPECT_FALSE(mixer.CreatePrimaryBuffers(8));
  }
  {
    // No block: no buffers, so no sound buffers and no tones either.
    IMIX noBlock("DirectX", kRing, 0);
    Mixer mixer(&noBlock, nullptr);
    ASSERT_TRUE(mixer.InitSuccess());
    EXPECT_FALSE(mixer.CreatePrimaryBuffers(8));
    const BufferDescription description{kSongBytes, 44100, 2};
    EXPECT_EQ(mixer.CreateSoundBuffer(&description), nullptr);
    EXPECT_EQ(mixer.GenerateSineWavB(440.0, 1.0, 0), 0u);
    mixer.GenerateSineWav(0, 440.0, 1.0, 0);
    std::vector<std::uint8_t> block(16, 0xA5);
    // PrepareBuffer on that device still zeroes the block.
    noBlock.PrepareBuffer(block.data(), 0, 16);
    EXPECT_EQ(block, std::vector<std::uint8_t>(16, 0));
  }
}

TEST(Mixer, ABadDescriptionGivesNoBuffer) {
  IMIX device("DirectX", kRing, kBlockBytes);
  Mixer mixer(&device, nullptr);
  ASSERT_TRUE(mixer.CreatePrimaryBuffers(8));
  // A null description and one of zero bytes are refused and the table stays empty.
  const BufferDescription empty{0, 44100, 2};
  EXPECT_EQ(mixer.CreateSoundBuffer(nullptr), nullptr);
  EXPECT_EQ(mixer.CreateSoundBuffer(&empty), nullptr);
  EXPECT_EQ(mixer.BufferCount(), 0);
}

TEST(Mixer, AnswersDriverMessagesAsAHost) {
  RecordingDevice device;
  RecordingMixer mixer(&device, nullptr);
  ASSERT_TRUE(mixer.InitSuccess());
  const auto message = mixer.Callbacks().asioMessage;
  ASSERT_NE(message, nullptr);
  // Among selectors 0 to 12, a selector-supported query answers 1 only for 2, 3, 5, 6, 7, 8 and
  // 10; unknown messages give 0.
  for (std::int32_t asked = 0; asked <= 12; ++asked) {
    const bool supported = asked == 2 || asked == 3 || asked == 5 || asked == 6 || asked == 7 || asked == 8 ||
                           asked == 10;
    EXPECT_EQ(message(kASIOSelectorSupported, asked), supported ? 1 : 0) << asked;
  }
  EXPECT_EQ(message(kASIOEngineVersion, 0), 2);
  EXPECT_EQ(message(kASIOResyncRequest, 0), 1);
  EXPECT_EQ(message(kASIOLatenciesChanged, 0), 1);
  EXPECT_EQ(message(kASIOBufferSizeChange, 0), 0);
  EXPECT_EQ(message(kASIOSupportsTimeInfo, 0), 0);
  EXPECT_EQ(message(99, 0), 0);
  EXPECT_EQ(device.stops, 0);
  // A reset request is answered with 1 and stops the device once.
  EXPECT_EQ(message(kASIOResetRequest, 0), 1);
  EXPECT_EQ(device.stops, 1);
  EXPECT_EQ(mixer.Callbacks().bufferSwitchTimeInfo, nullptr);
}

// Construction asks for 44100 once; after a tone neither its own blocks nor silent blocks ask
// again, the first block that mixes a song asks once more, and later song blocks do not.
TEST(Mixer, AfterAToneTheFirstMixedBlockRestoresTheRateOnce) {
  RecordingDevice device;
  RecordingMixer mixer(&device, nullptr);
  ASSERT_TRUE(mixer.InitSuccess());
  ASSERT_EQ(device.rateRequests, std::vector<double>{44100.0});
  ASSERT_TRUE(mixer.CreatePrimaryBuffers(8));

  mixer.GenerateSineWav(0, 1000.0, 0.01, 0);  // 441 samples: eight 64-frame blocks
  int half = 0;
  // half ^= 1 alternates the switched half 1, 0, 1, … as a host would.
  for (int i = 0; i < 8; ++i) device.Switch(half ^= 1);
  for (int i = 0; i < 3; ++i) device.Switch(half ^= 1);  // nothing plays: no restore yet
  EXPECT_EQ(device.rateRequests.size(), 1u);

  // Four 64-frame stereo blocks of 4 bytes per frame; Switch returns the rendered samples, whose
  // first is the song's 42.
  const BufferDescription description{64 * 4 * 4, 44100, 2};
  AudioBuffer* song = mixer.CreateSoundBuffer(&description);
  ASSERT_NE(song, nullptr);
  WriteStorage(*song, ConstantFrames(64 * 4, 42, 42));
  song->Play(true);
  EXPECT_EQ(device.Switch(half ^= 1)[0], 42);
  EXPECT_EQ(device.rateRequests, (std::vector<double>{44100.0, 44100.0}));
  for (int i = 0; i < 5; ++i) device.Switch(half ^= 1);
  EXPECT_EQ(device.rateRequests.size(), 2u);
}

TEST(Mixer, DrivesItsDeviceAsAHost) {
  RecordingDevice device;
  {
    RecordingMixer mixer(&device, nullptr);
    // CreatePrimaryBuffers alone does not start the device; by the time the sweep is requested it
    // has started exactly once.
    ASSERT_TRUE(mixer.CreatePrimaryBuffers(4));
    EXPECT_EQ(device.starts, 0);
    const BufferDescription description{64 * 4 * 4, 44100, 2};
    ASSERT_NE(mixer.CreateSoundBuffer(&description), nullptr);
    ASSERT_NE(mixer.CreateSoundBuffer(&description), nullptr);
    mixer.GenerateSweepWav(0, 100.0, 200.0, 0.5, 0);
    EXPECT_EQ(device.starts, 1);
    const int readyBefore = device.outputReadyCalls;
    device.Switch(0);
    device.Switch(1);
    // Each switch calls outputReady once; destroying the mixer below stops and disposes the device
    // once each.
    EXPECT_EQ(device.outputReadyCalls, readyBefore + 2);
  }
  EXPECT_EQ(device.stops, 1);
  EXPECT_EQ(device.disposals, 1);
}

TEST(Mixer, ADeviceThatRefusesFailsInEachStep) {
  {
    RecordingDevice device;
    // The device's error message is passed through as the mixer's ErrorText.
    device.initResult = false;
    device.errorMessage = "no hardware";
    RecordingMixer mixer(&device, nullptr);
    EXPECT_FALSE(mixer.InitSuccess());
    EXPECT_EQ(mixer.ErrorText(), "no hardware");
  }
  // Any sample type other than 16-bit integer is refused at init.
  for (const ASIOSampleType type : {kASIOSampleInt24, kASIOSampleInt32, kASIOSampleFloat32}) {
    RecordingDevice device;
    device.sampleType = type;
    RecordingMixer mixer(&device, nullptr);
    EXPECT_FALSE(mixer.InitSuccess()) << type;
  }
  {
    RecordingDevice device;
    device.outputs = 0;
    RecordingMixer mixer(&device, nullptr);
    EXPECT_FALSE(mixer.InitSuccess());
  }
  {
    RecordingDevice device;
    // When createBuffers fails there is nothing to dispose, and a tone request does not start the
    // device.
    device.createResult = kASIONoMemory;
    {
      RecordingMixer mixer(&device, nullptr);
      ASSERT_TRUE(mixer.InitSuccess());
      EXPECT_FALSE(mixer.CreatePrimaryBuffers(8));
      mixer.GenerateSineWav(0, 1000.0, 1.0, 0);  // no generators: nothing starts
      EXPECT_EQ(device.starts, 0);
    }
    EXPECT_EQ(device.disposals, 0);
  }
  {
    RecordingDevice device;
    // Buffers are created but the channels are inactive: CreatePrimaryBuffers fails and the
    // buffers are disposed once when the mixer goes.
    device.channelsActive = false;
    {
      RecordingMixer mixer(&device, nullptr);
      ASSERT_TRUE(mixer.InitSuccess());
      EXPECT_FALSE(mixer.CreatePrimaryBuffers(8));
    }
    EXPECT_EQ(device.disposals, 1);  // its buffers were created and are given back
  }
  {
    RecordingDevice device;
    // A device that fails to start makes CreateSoundBuffer return null without adding to the
    // table, and tone requests return 0.
    device.startResult = kASIOHardwareFault;
    RecordingMixer mixer(&device, nullptr);
    ASSERT_TRUE(mixer.CreatePrimaryBuffers(8));
    const BufferDescription description{64 * 4 * 4, 44100, 2};
    EXPECT_EQ(mixer.CreateSoundBuffer(&description), nullptr);
    EXPECT_EQ(mixer.BufferCount(), 0);
    EXPECT_EQ(mixer.GenerateSineWavA(440.0, 1.0, 0), 0u);
  }
  {
    RecordingDevice device;
    // Once outputReady answers not present, a switch makes no outputReady call.
    device.outputReadyResult = kASIONotPresent;
    RecordingMixer mixer(&device, nullptr);
    ASSERT_TRUE(mixer.CreatePrimaryBuffers(8));
    const int readyCalls = device.outputReadyCalls;
    device.Switch(0);
    EXPECT_EQ(device.outputReadyCalls, readyCalls);
  }
}

}  // namespace
}  // namespace calyra
