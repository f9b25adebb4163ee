/*
 * Turns the arguments of render and play into PlayerOptions and supplies the matching help text.
 * ParsePlayerOptions walks the arguments once and hands each --at value to ParseAction, which
 * splits SECONDS:NAME=VALUE and passes the parts to ParseSeconds, ParseIntIn or ParseTone. Each
 * parser reports failure as an empty optional or as false with a one-line message in `error`. The
 * first failure ends the whole parse. Timed actions are sorted by time only after all arguments
 * are read.
 */
#include "tools/player_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "drivers/common/device_settings.h"
#include "drivers/api/tone_requests.h"
#include "mixing/mixer.h"
#include "player/player_session.h"
#include "signals/melody.h"

namespace calyra::cli {
namespace {

constexpr std::uint64_t kMicrosPerSecond = 1000000;
// Ten days of output: far beyond any render, and no overflow in microseconds.
constexpr std::uint64_t kMaxSeconds = 864000;
// ParseSeconds always reads exactly this many fraction digits, padding a short fraction with
// zeros, so its result is in whole microseconds.
constexpr std::size_t kMicrosDigits = 6;

// Accepts only a whole string of decimal digits with an optional leading minus sign. A plus sign,
// spaces, trailing text or a value beyond long long all give nothing.
std::optional<long long> ParseInteger(std::string_view text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Bounds are checked in long long before narrowing, so the cast is exact while callers keep high
// within int. For example, "9" with 0..8 gives nothing rather than a clamped 8.
std::optional<int> ParseIntIn(std::string_view text, long long low, long long high) {
  const std::optional<long long> value = ParseInteger(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return static_cast<int>(*value);
}

// Decimal seconds ("12", "0.25", "3.") as whole microseconds, digits past the
// sixth decimal dropped.
std::optional<std::uint64_t> ParseSeconds(std::string_view text) {
  // Without a dot, npos makes `whole` the entire text and the fraction empty. A second dot lands
  // in the fraction and fails the digit check. ".5" is a valid half second with an empty whole
  // part.
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  const auto allDigits = [](std::string_view part) {
    return std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!allDigits(whole) || !allDigits(fraction)) return std::nullopt;
  std::uint64_t seconds = 0;
  for (const char c : whole) {
    seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so a long digit string stops before the accumulator can overflow.
    // The largest result, 864000 s plus 999999 us, fits in 64 bits.
    if (seconds > kMaxSeconds) return std::nullopt;
  }
  std::uint64_t micros = 0;
  // For example, "0.25" reads the digits 2,5,0,0,0,0 into 250000 microseconds, and "1.1234567"
  // keeps only 123456.
  for (std::size_t i = 0; i < kMicrosDigits; ++i) {
    micros = micros * 10 + (i < fraction.size() ? static_cast<std::uint64_t>(fraction[i] - '0') : 0);
  }
  return seconds * kMicrosPerSecond + micros;
}

// A plain decimal number ("440", "27.5"), finite.
std::optional<double> ParseDecimal(std::string_view text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  // The fixed format rejects exponents and hexadecimal. isfinite then rejects the inf and nan
  // spellings, which from_chars accepts in any format.
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Always returns at least one part. An empty text yields one empty part, and "a,,b," yields "a",
// "", "b" and "", so the part count is the comma count plus one.
std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    text.remove_prefix(comma + 1);
  }
}

// Maps the selector word to the channel value kept in TimedAction::value; the match is exact and
// case-sensitive.
std::optional<int> ParseChannels(std::string_view text) {
  if (text == "both") return kToneBoth;
  if (text == "left") return kToneLeft;
  if (text == "right") return kToneRight;
  return std::nullopt;
}

// The ranges are checked on the values as written: a bound such as 0.01 is
// not exactly representable, and its single-precision form may fall outside.
bool ParseTone(std::string_view kind, std::string_view values, TimedAction& action, std::string& error) {
  const std::vector<std::string_view> parts = SplitCommas(values);
  const bool sweep = kind == "sweep";
  // A sweep has five parts and a sine four, so SECONDS and DB are always the last two. For the
  // sine "left,440,0.5,6" they are parts[2] and parts[3].
  const std::size_t expected = sweep ? 5 : 4;
  const std::optional<int> channels = parts.empty() ? std::nullopt : ParseChannels(parts[0]);
  const std::optional<double> startHz = parts.size() == expected ? ParseDecimal(parts[1]) : std::nullopt;
  // A sine has one frequency, so its end frequency is its start, and both fields of the action
  // carry it.
  const std::optional<double> endHz = sweep && parts.size() == expected ? ParseDecimal(parts[2]) : startHz;
  const std::optional<double> seconds = parts.size() == expected ? ParseDecimal(parts[expected - 2]) : std::nullopt;
  // This upper bound only keeps the value non-negative for the unsigned cast below; the real dB
  // range is left to IsSineRequest or IsSweepRequest.
  const std::optional<int> db =
      parts.size() == expected ? ParseIntIn(parts[expected - 1], 0, std::numeric_limits<int>::max()) : std::nullopt;
  // A wrong part count, an unknown selector and a malformed number all give the same shape
  // message; only a well-formed tone reaches the range check.
  if (!channels || !startHz || !endHz || !seconds || !db) {
    error = sweep ? "a sweep is sweep=SEL,HZ,HZ,SECONDS,DB with SEL both, left or right"
                  : "a sine is sine=SEL,HZ,SECONDS,DB with SEL both, left or right";
    return false;
  }
  const auto attenuationDb = static_cast<std::uint32_t>(*db);
  const bool playable = sweep ? IsSweepRequest(*startHz, *endHz, *seconds, attenuationDb)
                              : IsSineRequest(*startHz, *seconds, attenuationDb);
  if (!playable) {
    error = sweep ? "a sweep takes 10..22050 Hz, 0.1..10 seconds and 0..60 dB"
                  : "a sine takes 10..22050 Hz, 0.01..60 seconds and 0..60 dB";
    return false;
  }
  action.kind = sweep ? ActionKind::Sweep : ActionKind::Sine;
  action.value = *channels;
  action.startHz = static_cast<float>(*startHz);
  action.endHz = static_cast<float>(*endHz);
  action.seconds = static_cast<float>(*seconds);
  action.attenuationDb = attenuationDb;
  return true;
}

// Splits at the first colon into time and action, then at the first '=' into name and value. A
// missing colon or a bad time fails before the action is looked at, and the message carries the
// whole text.
bool ParseAction(std::string_view text, TimedAction& action, std::string& error) {
  const std::size_t colon = text.find(':');
  const std::optional<std::uint64_t> at =
      colon == std::string_view::npos ? std::nullopt : ParseSeconds(text.substr(0, colon));
  if (!at) {
    error = "a timed action is --at SECONDS:ACTION: " + std::string(text);
    return false;
  }
  action.atMicros = *at;
  const std::string_view what = text.substr(colon + 1);
  const std::size_t equals = what.find('=');
  const std::string_view name = what.substr(0, equals);
  const std::string_view value = equals == std::string_view::npos ? std::string_view() : what.substr(equals + 1);
  // hasValue separates "play" from "play=". Plain actions must have no '=', and valued ones need
  // it even when the value is empty, so "play=" and "seek" both fall through to the unknown-action
  // error.
  const bool hasValue = equals != std::string_view::npos;

  struct Plain {
    std::string_view name;
    ActionKind kind;
  };
  static constexpr Plain kPlain[] = {{"play", ActionKind::PlayPause}, {"next", ActionKind::Next},
                                     {"prev", ActionKind::Prev},      {"prev2", ActionKind::PrevDouble},
                                     {"stop", ActionKind::Stop}};
  for (const Plain& plain : kPlain) {
    if (!hasValue && name == plain.name) {
      action.kind = plain.kind;
      return true;
    }
  }
  if (hasValue && (name == "seek" || name == "select")) {
    // Bounded by int32's maximum, so the value fits TimedAction::value as an int.
    const std::optional<int> number = ParseIntIn(value, 0, std::numeric_limits<std::int32_t>::max());
    if (!number) {
      error = std::string(name) + "= takes a whole number from 0: " + std::string(what);
      return false;
    }
    action.kind = name == "seek" ? ActionKind::Seek : ActionKind::Select;
    action.value = *number;
    return true;
  }
  if (hasValue && name == "volume") {
    const std::optional<int> volume = ParseIntIn(value, 0, kMaxVolume);
    if (!volume) {
      error = "volume= takes 0..8: " + std::string(what);
      return false;
    }
    action.kind = ActionKind::Volume;
    action.value = *volume;
    return true;
  }
  if (hasValue && (name == "sine" || name == "sweep")) {
    // ParseTone has already set `error`; the offending text is appended, giving for example "a
    // sine takes ...: sine=both,5,1,0".
    if (ParseTone(name, value, action, error)) return true;
    error += ": " + std::string(what);
    return false;
  }
  if (hasValue && name == "melody") {
    if (value == "tuvik" || value == "ombrelan") {
      action.kind = ActionKind::Melody;
      action.value = static_cast<int>(value == "tuvik" ? MelodyPiece::Tuvik : MelodyPiece::Ombrelan);
      return true;
    }
    if (value == "stop") {
      action.kind = ActionKind::MelodyStop;
      return true;
    }
    error = "melody= takes tuvik, ombrelan or stop: " + std::string(what);
    return false;
  }
  error = "unknown timed action: " + std::string(what) + " (try --help)";
  return false;
}

}  // namespace

// The option lines follow ParsePlayerOptions for the same isPlay: --device for play, and
// --asio-type and --force for render.
std::string PlayerOptionsHelp(bool isPlay) {
  return std::string("options:\n"
                     "  --driver asio|dx|wav   the output driver (default wav)\n") +
         (isPlay ? "  --device INDEX         the device, as calyra-tool devices lists it\n"
                 : "  --asio-type 16|17|18   (asio) the WAV-file driver's sample type\n"
                   "  --force                replace OUT.wav if it exists (it is never one of the inputs)\n") +
         "  --bufsize FRAMES       the driver's block size, 128..2304\n"
         "  --overlap MS           crossfade into the next song\n"
         "  --skip-delay MS        fade-out when skipping to the next song\n"
         "  --single               single play mode: stop after each song\n"
         "  --volume 0..8          the volume slider (8 loudest)\n"
         "  --no-effect            no start-up and shut-down sweep\n"
         "  --duration SECONDS     end after this much output\n"
         "  --at SECONDS:ACTION    a timed action, taken when the output reaches SECONDS\n"
         "                         (heard after the device's latency, like a button press);\n"
         "                         repeatable. ACTION: play (the Play/Pause button), next,\n"
         "                         prev, prev2 (double click), stop, seek=BLOCK,\n"
         "                         select=INDEX (list item from 0), volume=0..8,\n"
         "                         sine=SEL,HZ,SECONDS,DB, sweep=SEL,HZ,HZ,SECONDS,DB\n"
         "                         (SEL both|left|right), melody=tuvik|ombrelan (ignored\n"
         "                         while a melody plays), melody=stop (at its next check)\n"
         "Settings not given as options come from the key store as the player reads them.\n";
}

// A later occurrence of a single-valued option overwrites an earlier one, while each --at adds
// another action.
std::optional<PlayerOptions> ParsePlayerOptions(std::span<const std::string> args, bool isPlay, std::string& error) {
  PlayerOptions options;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Anything not starting with "--", such as "-v" or "-", is an operand. After "--" every
    // argument is an operand, even "--help".
    if (optionsEnded || !arg.starts_with("--")) {
      options.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help") {
      options.help = true;
      continue;
    }
    if (arg == "--single") {
      options.single = true;
      continue;
    }
    if (arg == "--no-effect") {
      options.noEffect = true;
      continue;
    }
    if (!isPlay && arg == "--force") {
      options.force = true;
      continue;
    }
    // Options of the other command count as unknown here, so --device is rejected in render, and
    // --force and --asio-type are rejected in play.
    const bool takesValue = arg == "--driver" || arg == "--bufsize" || arg == "--overlap" || arg == "--skip-delay" ||
                            arg == "--volume" || arg == "--duration" || arg == "--at" ||
                            (!isPlay && arg == "--asio-type") || (isPlay && arg == "--device");
    if (!takesValue) {
      error = "unknown option: " + arg + " (try --help)";
      return std::nullopt;
    }
    if (i + 1 == args.size()) {
      error = arg + " needs a value";
      return std::nullopt;
    }
    // The next argument is taken as the value even when it starts with "--", so "--at --help"
    // parses "--help" as an action and fails.
    const std::string& value = args[++i];
    // Sets a message such as "--volume takes 0..8: 9" and returns an empty optional for the caller
    // to pass on.
    const auto bad = [&](const char* what) {
      error = arg + " takes " + what + ": " + value;
      return std::nullopt;
    };
    if (arg == "--driver") {
      if (value == "asio") {
        options.driver = DriverType::Asio;
      } else if (value == "dx") {
        options.driver = DriverType::DirectX;
      } else if (value == "wav") {
        options.driver = DriverType::MmsysWav;
      } else {
        return bad("asio, dx or wav");
      }
    } else if (arg == "--asio-type") {
      if (value == "16") {
        options.asioType = kASIOSampleInt16;
      } else if (value == "17") {
        options.asioType = kASIOSampleInt24;
      } else if (value == "18") {
        options.asioType = kASIOSampleInt32;
      } else {
        return bad("16, 17 or 18");
      }
    } else if (arg == "--device") {
      options.device = ParseIntIn(value, 0, std::numeric_limits<int>::max());
      if (!options.device) return bad("a device index from 0");
    } else if (arg == "--bufsize") {
      options.bufSize = ParseIntIn(value, kMinBufSize, kMaxBufSize);
      if (!options.bufSize) return bad("128..2304 frames");
    } else if (arg == "--overlap" || arg == "--skip-delay") {
      const std::optional<int> ms = ParseIntIn(value, 0, std::numeric_limits<std::int32_t>::max());
      if (!ms) return bad("milliseconds from 0");
      (arg == "--overlap" ? options.overlapMs : options.skipDelayMs) = ms;
    } else if (arg == "--volume") {
      options.volume = ParseIntIn(value, 0, kMaxVolume);
      if (!options.volume) return bad("0..8");
    } else if (arg == "--duration") {
      options.durationMicros = ParseSeconds(value);
      // Zero is refused as well as unparsable text, so "--duration 0.0000001", which truncates to
      // 0 microseconds, fails.
      if (!options.durationMicros || *options.durationMicros == 0) return bad("seconds above 0");
    } else {
      TimedAction action;
      if (!ParseAction(value, action, error)) return std::nullopt;
      options.actions.push_back(action);
    }
  }
  // The sort is stable, so two actions at the same SECONDS keep their command-line order.
  std::ranges::stable_sort(options.actions, {}, &TimedAction::atMicros);
  return options;
}

}  // namespace calyra::cli
