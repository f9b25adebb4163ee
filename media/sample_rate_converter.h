#pragma once

#include <cstdint>

#include "media/block.h"

namespace calyra {

class WavReader;

// Puts a song whose rate is not the target rate out at the target rate, in the
// same blocks as the other readers. Interpolates in place in the mapped PCM with
// a four-point cubic; the first output frames, which have no earlier source
// frame, use a raised cosine between two neighbours. The output ends when the
// read position passes the last three source frames.
class SampleRateConverter {
 public:
  // upRatio = target rate / source rate; step = source rate / target rate.
  // Starts at the source's cursor with all of its frames available.
  SampleRateConverter(const WavReader& source, double upRatio, double step);

  // Writes channels x kBlockFrames samples, zero-padding what it does not
  // produce. Returns the frames produced, 0 once the song is over.
  std::uint32_t ReadBlock(std::int16_t* destination);
  // Starts again at the source's cursor (after its rewind or seek) with
  // framesAvailable frames from there.
  void Reset(std::uint32_t framesAvailable);

 private:
  template <std::uint32_t kChannels>
  std::uint32_t Produce(std::int16_t* destination);
  template <std::uint32_t kChannels>
  void RaisedCosineFrame(std::int64_t frame, double frac, std::int16_t* out) const;
  template <std::uint32_t kChannels>
  void LoadCubic(std::int64_t frame);

  const WavReader* wavSource_;
  std::uint32_t channels_;
  double position_ = 0.0;  // in source frames from the reset point
  double step_;
  double upRatio_;
  const std::uint8_t* samples_ = nullptr;
  std::uint32_t outputCount_ = 0;
  std::uint32_t outputTotal_ = 0;
  std::uint32_t framesAvailable_ = 0;
  // The sample index past which a cubic would read beyond the last frame;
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
