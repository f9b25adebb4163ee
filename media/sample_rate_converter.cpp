#include "media/sample_rate_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "media/mp3_frame_scanner.h"
#include "media/mp3_reader.h"
#include "media/wav_reader.h"

namespace calyra {
namespace {

constexpr double kFullScale = 32767.0;
// Sample frames an MPEG window holds: two frames, or the history and one frame.
constexpr std::uint32_t kWindowFrames = 2 * kMpeg1FrameSamples;

// Mono samples are normalised by 32768, stereo ones by 32767, and both are
// scaled back by 32767. The asymmetry is deliberate: it is part of the output.
template <std::uint32_t kChannels>
constexpr double kDivisor = kChannels == 1 ? 32768.0 : 32767.0;

// PCM in the mapping may sit at any byte offset.
std::int16_t LoadSample(const std::uint8_t* samples, std::int64_t index) {
  const std::uint8_t* p = samples + index * kBytesPerSample;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}

std::int16_t ClampTruncate(double value) {
  // Written as two selects so that it compiles to min/max, without branches.
  value = value < -kFullScale ? -kFullScale : value;
  value = value > kFullScale ? kFullScale : value;
  return static_cast<std::int16_t>(value);
}

}  // namespace

SampleRateConverter::SampleRateConverter(const WavReader& source, double upRatio, double step)
    : wavSource_(&source),
      channels_(source.Channels()),
      step_(step),
      upRatio_(upRatio),
      history_(source.Channels() * 3) {
  Reset(source.FrameCount());
}

SampleRateConverter::SampleRateConverter(Mp3Reader& source, double upRatio, double step)
    : mp3Source_(&source),
      window_(std::make_unique<std::int16_t[]>(std::size_t{source.Channels()} * kWindowFrames)),
      channels_(source.Channels()),
      step_(step),
      upRatio_(upRatio),
      history_(source.Channels() * 3) {
  Reset(source.SourceFrames());
}

SampleRateConverter::~SampleRateConverter() = default;

void SampleRateConverter::Reset(std::uint32_t framesAvailable) {
  const double total = std::floor(framesAvailable * upRatio_);
  outputTotal_ = static_cast<std::uint32_t>(
      std::min(total, double{std::numeric_limits<std::uint32_t>::max()}));
  outputCount_ = 0;
  position_ = 0.0;
  windowBase_ = 0;
  cubicFrame_ = kNoFrame;
  if (wavSource_ != nullptr) {
    samples_ = wavSource_->Cursor();
    startFrames_ = framesAvailable;
    windowLimit_ = std::int64_t{framesAvailable} * channels_ - history_;
    return;
  }
  std::int16_t* window = window_.get();
  std::fill_n(window, std::size_t{channels_} * kWindowFrames, std::int16_t{0});
  const std::uint32_t first = mp3Source_->NextFrame(window);
  const std::uint32_t second = first > 0 ? mp3Source_->NextFrame(window + first / kBytesPerSample) : 0;
  const std::uint32_t samples = (first + second) / kBytesPerSample;
  samples_ = reinterpret_cast<const std::uint8_t*>(window);
  startFrames_ = samples / channels_;
  windowLimit_ = std::int64_t{samples} - history_;
  // Nothing decoded: the frames are exhausted, and nothing is to be produced.
  if (first == 0) outputTotal_ = 0;
}

bool SampleRateConverter::Refill(std::int64_t& index) {
  if (mp3Source_ == nullptr) return false;
  std::int16_t* window = window_.get();
  while (index > windowLimit_) {
    // The last three frames held become the first three; the next frame follows.
    std::memmove(window, window + windowLimit_, std::size_t{history_} * kBytesPerSample);
    index -= windowLimit_;
    windowBase_ += windowLimit_;
    const std::uint32_t bytes = mp3Source_->NextFrame(window + history_);
    if (bytes == 0) return false;
    windowLimit_ = bytes / kBytesPerSample;
  }
  return true;
}

std::uint32_t SampleRateConverter::ReadBlock(std::int16_t* destination) {
  if (outputCount_ >= outputTotal_) return 0;
  const std::uint32_t frames = channels_ == 1 ? Produce<1>(destination) : Produce<2>(destination);
  std::fill(destination + std::size_t{frames} * channels_,
            destination + std::size_t{kBlockFrames} * channels_, std::int16_t{0});
  return frames;
}

template <std::uint32_t kChannels>
std::uint32_t SampleRateConverter::Produce(std::int16_t* destination) {
  std::uint32_t frames = 0;
  std::uint32_t outputCount = outputCount_;
  double position = position_;
  while (frames < kBlockFrames && outputCount < outputTotal_) {
    const auto frame = static_cast<std::int64_t>(position);  // position is never negative
    const double t = position - static_cast<double>(frame);
    std::int16_t* out = destination + std::size_t{frames} * kChannels;
    if (frame <= 1) {
      // Without a frame before the first one, the start blends two neighbours.
      if (frame + (t == 0.0 ? 0 : 1) >= std::int64_t{startFrames_}) {
        outputCount = outputTotal_;
        break;
      }
      RaisedCosineFrame<kChannels>(frame, t, out);
    } else {
      std::int64_t index = frame * kChannels - windowBase_;
      if (index > windowLimit_ && !Refill(index)) {
        outputCount = outputTotal_;
        break;
      }
      if (t == 0.0) {
        for (std::uint32_t c = 0; c < kChannels; ++c) out[c] = LoadSample(samples_, index + c);
      } else {
        if (frame != cubicFrame_) LoadCubic<kChannels>(frame, index);
        const double t2 = t * t;
        for (std::uint32_t c = 0; c < kChannels; ++c) {
          const double* a = a_[c];
          out[c] = ClampTruncate((a[0] * t * t2 + a[1] * t2 + a[2] * t + a[3]) * kFullScale);
        }
      }
    }
    ++outputCount;
    ++frames;
    position += step_;
  }
  outputCount_ = outputCount;
  position_ = position;
  return frames;
}

template <std::uint32_t kChannels>
void SampleRateConverter::RaisedCosineFrame(std::int64_t frame, double frac, std::int16_t* out) const {
  const std::int64_t index = frame * kChannels;
  if (frac == 0.0) {
    for (std::uint32_t c = 0; c < kChannels; ++c) out[c] = LoadSample(samples_, index + c);
    return;
  }
  const double w = (1.0 - std::cos(std::numbers::pi * frac)) / 2.0;
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    const double s0 = LoadSample(samples_, index + c);
    const double s1 = LoadSample(samples_, index + kChannels + c);
    const double mixed = (s0 / kDivisor<kChannels> * (1.0 - w) + s1 / kDivisor<kChannels> * w) * kFullScale;
    // Mono is floored and left unclamped; stereo is clamped and truncated.
    out[c] = kChannels == 1 ? static_cast<std::int16_t>(std::floor(mixed)) : ClampTruncate(mixed);
  }
}

// Frames frame - 1 .. frame + 2, scaled; a move by one frame reuses three.
// index is frame's sample index in the samples held.
template <std::uint32_t kChannels>
void SampleRateConverter::LoadCubic(std::int64_t frame, std::int64_t index) {
  const std::int64_t first = index - kChannels;
  const bool slide = frame == cubicFrame_ + 1;
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    double* y = y_[c];
    const double y0 = slide ? y[1] : LoadSample(samples_, first + c) / kDivisor<kChannels>;
    const double y1 = slide ? y[2] : LoadSample(samples_, first + kChannels + c) / kDivisor<kChannels>;
    const double y2 = slide ? y[3] : LoadSample(samples_, first + 2 * kChannels + c) / kDivisor<kChannels>;
    const double y3 = LoadSample(samples_, first + 3 * kChannels + c) / kDivisor<kChannels>;
    y[0] = y0;
    y[1] = y1;
    y[2] = y2;
    y[3] = y3;
    const double a0 = y3 - y2 - y0 + y1;
    a_[c][0] = a0;
    a_[c][1] = y0 - y1 - a0;
    a_[c][2] = y2 - y0;
    a_[c][3] = y1;
  }
  cubicFrame_ = frame;
}

}  // namespace calyra
