#pragma once

#include <cstdint>
#include <memory>

#include "media/block.h"

namespace calyra {

class Mp3Reader;
class WavReader;

// Puts a song whose rate is not the target rate out at the target rate, in the
// same blocks as the other readers. Interpolates with a four-point cubic; the
// first output frames, which have no earlier source frame, use a raised cosine
// between two neighbours. The output ends when the read position passes the
// last three source frames.
//
// PCM is interpolated in place in the mapped file. MPEG audio is decoded into
// a window of two frames' samples, refilled one decoded frame at a time behind
// the last three source frames of the previous fill.
class SampleRateConverter {
 public:
  // upRatio = target rate / source rate; step = source rate / target rate.
  // Starts at the source's cursor with all of its frames available.
  SampleRateConverter(const WavReader& source, double upRatio, double step);
  // Starts at the source's next frame with all of its frames available;
  // decodes the first two frames at once.
  SampleRateConverter(Mp3Reader& source, double upRatio, double step);
  ~SampleRateConverter();
  SampleRateConverter(const SampleRateConverter&) = delete;
  SampleRateConverter& operator=(const SampleRateConverter&) = delete;

  // Writes channels x kBlockFrames samples, zero-padding what it does not
  // produce. Returns the frames produced, 0 once the song is over.
  std::uint32_t ReadBlock(std::int16_t* destination);
  // Starts again at the source's cursor or next frame (after its rewind or
  // seek) with framesAvailable frames from there. An MPEG source whose first
  // decode yields nothing has ended.
  void Reset(std::uint32_t framesAvailable);

 private:
  template <std::uint32_t kChannels>
  std::uint32_t Produce(std::int16_t* destination);
  template <std::uint32_t kChannels>
  void RaisedCosineFrame(std::int64_t frame, double frac, std::int16_t* out) const;
  template <std::uint32_t kChannels>
  void LoadCubic(std::int64_t frame, std::int64_t index);
  // Moves the window on until index (adjusted) lies within it; false when the
  // source has no more frames.
  bool Refill(std::int64_t& index);

  const WavReader* wavSource_ = nullptr;
  Mp3Reader* mp3Source_ = nullptr;
  // MPEG only: decoded samples, history and one frame, or two frames.
  std::unique_ptr<std::int16_t[]> window_;
  std::uint32_t channels_;
  double position_ = 0.0;  // in source frames from the reset point
  double step_;
  double upRatio_;
  // The samples being interpolated; sample index 0 is source sample windowBase_.
  const std::uint8_t* samples_ = nullptr;
  std::int64_t windowBase_ = 0;
  std::uint32_t outputCount_ = 0;
  std::uint32_t outputTotal_ = 0;
  // Frames the starting rule may read from the first samples.
  std::uint32_t startFrames_ = 0;
  // The sample index past which a cubic would read beyond the samples held;
  // negative for sources of fewer than three frames.
  std::int64_t windowLimit_ = 0;
  std::uint32_t history_;  // channels x 3

  // The scaled frames around cubicFrame_ and their cubic's coefficients, kept
  // while the position stays there and slid on by one frame at a time.
  static constexpr std::int64_t kNoFrame = -2;
  std::int64_t cubicFrame_ = kNoFrame;
  double y_[kMaxChannels][4] = {};
  double a_[kMaxChannels][4] = {};
};

}  // namespace calyra
