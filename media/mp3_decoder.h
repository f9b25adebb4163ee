#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

struct mpg123_handle_struct;

namespace calyra {

// The MPEG Layer III decoder core of one song, over libmpg123, handed whole
// frames in order. It keeps the bit reservoir and the synthesis history from
// frame to frame and yields 16-bit interleaved samples at the stream's own
// rate and channel count (never resampled, mixed or converted).
//
// A frame's samples come out of the call that hands in the next frame: the
// first call after a reset writes nothing and the last frame of a song is
// never written. The samples wait in libmpg123's own output buffer until then,
// so the delay costs no copy.
//
// How frames reach libmpg123: each call feeds exactly one frame (its header's
// length: the recorded bytes, padded with zeros when the file holds fewer) to
// a feed-mode handle that neither searches for sync nor reads ahead, so the
// handle's frames stay those of the frame table, and a reset is a reopening of
// the feed. libmpg123 keeps at most the one frame it is decoding; nothing of
// the file is queued.
//
// One instance per song, used by one thread at a time; instances on different
// threads are independent.
class Mp3Decoder {
 public:
  enum class Result {
    kDecoded,   // a frame's samples were written
    kNeedMore,  // nothing written
    kError,     // the decoder refused the frame; nothing written
  };

  // Null when libmpg123 cannot be set up for this rate and channel count.
  static std::unique_ptr<Mp3Decoder> Create(std::uint32_t sampleRate, std::uint32_t channels,
                                            std::uint32_t frameSamples);
  ~Mp3Decoder();
  Mp3Decoder(const Mp3Decoder&) = delete;
  Mp3Decoder& operator=(const Mp3Decoder&) = delete;

  // Forgets the frame header, the bit reservoir, the synthesis history and
  // the last error.
  void Reset();
  // Hands in one frame: frame starts at its header and holds at most
  // frameLength bytes (the length its header gives). On kDecoded, the
  // previous frame's FrameBytes() bytes went to destination (discarded when
  // destination is null).
  Result DecodeFrame(std::span<const std::uint8_t> frame, std::uint32_t frameLength, std::int16_t* destination);
  // Bytes of 16-bit samples one frame decodes to.
  std::uint32_t FrameBytes() const { return frameBytes_; }
  // Why the last kError came: libmpg123's own text, or ours for a frame that
  // was not handed in as its header describes it. Empty before any error.
  std::string_view ErrorText() const { return errorText_; }

 private:
  struct HandleDeleter {
    void operator()(mpg123_handle_struct* handle) const;
  };

  Mp3Decoder(std::unique_ptr<mpg123_handle_struct, HandleDeleter> handle, std::uint32_t frameBytes);

  std::unique_ptr<mpg123_handle_struct, HandleDeleter> handle_;
  std::uint32_t frameBytes_;
  // The last frame's samples, inside libmpg123's output buffer, until the next call.
  const std::uint8_t* pending_ = nullptr;
  // Static texts only, so that an error costs no allocation while decoding.
  const char* errorText_ = "";
  bool open_ = false;
};

}  // namespace calyra
