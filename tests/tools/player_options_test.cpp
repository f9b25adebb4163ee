// The options of render and play as they are parsed; their errors are checked
// through the commands (render_command_test.cpp).

#include "tools/player_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mixing/mixer.h"
#include "signals/melody.h"

namespace calyra {
namespace {

using cli::ActionKind;
using cli::ParsePlayerOptions;
using cli::PlayerOptions;
using cli::TimedAction;

// Fails the calling test when parsing reports an error, yet still returns default options so the
// caller can go on checking fields; allowDevice is passed through, and only the settings test sets
// it because only play takes --device.
PlayerOptions Parse(const std::vector<std::string>& args, bool allowDevice = false) {
  std::string error;
  const std::optional<PlayerOptions> options = ParsePlayerOptions(args, allowDevice, error);
  EXPECT_TRUE(options.has_value()) << error;
  EXPECT_EQ(error, "");
  return options.value_or(PlayerOptions{});
}

TEST(PlayerOptions, TimedActionsAreTakenAtTheirMicrosecondInTimeThenArgumentOrder) {
  struct Case {
    const char* at;
    std::uint64_t micros;
    ActionKind kind;
    int value;
  };
  // ".25" and "2." show that a leading or trailing decimal point is accepted, and each case yields
  // exactly one action.
  const Case cases[] = {
      {"0:play", 0, ActionKind::PlayPause, 0},       {"1.5:next", 1500000, ActionKind::Next, 0},
      {".25:prev", 250000, ActionKind::Prev, 0},     {"2.:prev2", 2000000, ActionKind::PrevDouble, 0},
      {"3.0000019:stop", 3000001, ActionKind::Stop, 0},  // past the microsecond: dropped
      {"4:seek=120", 4000000, ActionKind::Seek, 120}, {"5:select=0", 5000000, ActionKind::Select, 0},
      {"6:volume=3", 6000000, ActionKind::Volume, 3},
      {"7:melody=tuvik", 7000000, ActionKind::Melody, static_cast<int>(MelodyPiece::Tuvik)},
      {"8:melody=ombrelan", 8000000, ActionKind::Melody, static_cast<int>(MelodyPiece::Ombrelan)},
      {"9:melody=stop", 9000000, ActionKind::MelodyStop, 0},
  };
  // Each case is parsed on its own with a fixed "--at" prefix, so any difference comes from the
  // action text alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    const PlayerOptions options = Parse({"--at", c.at});
    ASSERT_EQ(options.actions.size(), 1u);
    EXPECT_EQ(options.actions[0].atMicros, c.micros);
    EXPECT_EQ(options.actions[0].kind, c.kind);
    EXPECT_EQ(options.actions[0].value, c.value);
  }

  // Actions are ordered by time and, at equal times, by their place on the command line: 2:stop
  // was given before 2:next, so it comes first; 1:play sorts ahead of both.
  const PlayerOptions options =
      Parse({"--at", "2:stop", "out.wav", "--at", "1:play", "a.wav", "--at", "2:next", "--", "--at"});
  ASSERT_EQ(options.actions.size(), 3u);
  EXPECT_EQ(options.actions[0].kind, ActionKind::PlayPause);
  EXPECT_EQ(options.actions[1].kind, ActionKind::Stop);
  EXPECT_EQ(options.actions[2].kind, ActionKind::Next);
  // Everything after "--" is an operand, even a word that looks like an option, and operands keep
  // their order with the options removed.
  EXPECT_EQ(options.operands, (std::vector<std::string>{"out.wav", "a.wav", "--at"})) << "-- ends the options";
}

TEST(PlayerOptions, TonesCarryTheValuesTheEngineWillPassOn) {
  // The sine's fields are selector, Hz, seconds and dB; the sweep's are selector, start Hz, end
  // Hz, seconds and dB, where its trailing 0 is the attenuation and is not checked here.
  const PlayerOptions options = Parse({"--at", "1:sine=right,440.1,0.3,12", "--at", "2:sweep=both,100,10000.5,2.5,0"});
  ASSERT_EQ(options.actions.size(), 2u);
  const TimedAction& sine = options.actions[0];
  EXPECT_EQ(sine.kind, ActionKind::Sine);
  EXPECT_EQ(sine.value, kToneRight);
  // Exact float equality holds because the parser rounds the written decimal to single precision,
  // just as the literal 440.1f does.
  EXPECT_EQ(sine.startHz, 440.1f) << "single precision, as the engine takes it";
  EXPECT_EQ(sine.seconds, 0.3f);
  EXPECT_EQ(sine.attenuationDb, 12u);
  const TimedAction& sweep = options.actions[1];
  EXPECT_EQ(sweep.kind, ActionKind::Sweep);
  EXPECT_EQ(sweep.value, kToneBoth);
  EXPECT_EQ(sweep.startHz, 100.0f);
  EXPECT_EQ(sweep.endHz, 10000.5f);
  EXPECT_EQ(sweep.seconds, 2.5f);
}

// Tone values are checked as written: a bound such as 0.01 s lies outside the
// range once it is in single precision, and must still be accepted.
TEST(PlayerOptions, ToneValuesAtTheirBoundsAreAcceptedAndJustPastThemRefused) {
  struct Case {
    const char* action;
    bool accepted;
  };
  // The accepted values sit on the bounds (10 and 22050 Hz, 0.01 and 60 s for a sine, 0.1 and 10 s
  // for a sweep, 60 dB), and each refused value lies just past one of them.
  const Case cases[] = {
      {"sine=both,5000,0.01,0", true},     {"sine=both,10,60,60", true},       {"sine=left,22050,1,0", true},
      {"sine=both,5000,0.0099,0", false},  {"sine=both,5000,60.001,0", false}, {"sine=both,9.99,1,0", false},
      {"sine=both,22050.01,1,0", false},   {"sine=both,440,1,61", false},      {"sweep=right,10,22050,0.1,0", true},
      {"sweep=right,10,22050,10,60", true}, {"sweep=right,10,100,0.0999,0", false},
      {"sweep=right,10,100,10.001,0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    std::string error;
    // The time 0.6 s is fixed, so acceptance depends only on the tone's values.
    const std::vector<std::string> args = {"--at", std::string("0.6:") + c.action};
    EXPECT_EQ(ParsePlayerOptions(args, false, error).has_value(), c.accepted) << error;
  }
}

TEST(PlayerOptions, SettingsOptionsAreSetOnlyWhenGiven) {
  const PlayerOptions none = Parse({"out.wav"});
  // None of these settings are given, so each must read as false or zero; the engine then uses its
  // stored settings instead.
  EXPECT_FALSE(none.overlapMs || none.skipDelayMs || none.volume || none.bufSize || none.durationMicros ||
               none.device);
  EXPECT_FALSE(none.single || none.noEffect || none.help);
  EXPECT_EQ(none.driver, DriverType::MmsysWav);

  // allowDevice is true because --device is otherwise refused, and every setting option is given
  // at once so that each field is seen to be filled in.
  const PlayerOptions all = Parse({"--driver", "dx", "--device", "2", "--bufsize", "2304", "--overlap", "30000",
                                   "--skip-delay", "0", "--single", "--volume", "0", "--no-effect", "--duration",
                                   "61.5", "a.wav"},
                                  true);
  EXPECT_EQ(all.driver, DriverType::DirectX);
  EXPECT_EQ(all.device, 2);
  EXPECT_EQ(all.bufSize, 2304);
  EXPECT_EQ(all.overlapMs, 30000) << "the engine clamps it, as it does the stored value";
  EXPECT_EQ(all.skipDelayMs, 0);
  EXPECT_TRUE(all.single);
  EXPECT_EQ(all.volume, 0);
  EXPECT_TRUE(all.noEffect);
  // 61.5 s is stored as 61500000 µs.
  EXPECT_EQ(all.durationMicros, 61500000u);
}

}  // namespace
}  // namespace calyra
