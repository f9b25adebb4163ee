#include "media/mp3_decoder.h"

#include <mpg123.h>

#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "media/block.h"
#include "media/mp3_frame_scanner.h"

namespace calyra {
namespace {

// Everything the player requires of libmpg123 that is the same for every
// song: whole frames in, no sync search, no read-ahead, the Xing/LAME frame
// decoded as the audio frame it also is (so that every recorded frame yields
// samples), no messages on stderr. These replace the library's default flags,
// so gapless trimming and automatic resampling are off. The output scale is
// that of a synthesis built for 32767.
constexpr long kDecoderFlags =
    MPG123_QUIET | MPG123_NO_RESYNC | MPG123_NO_READAHEAD | MPG123_IGNORE_INFOFRAME | MPG123_NO_FRANKENSTEIN;
constexpr double kOutputScale = 32767.0 / 32768.0;

// Pads frames that the file holds fewer bytes of than their header claims.
constexpr std::array<unsigned char, kMaxMp3FrameBytes> kZeros{};

// The one-time initialisation of the library and of the parameters every
// handle starts from. Null when it failed; then no song decodes.
mpg123_pars* SharedParameters() {
  static std::once_flag once;
  static mpg123_pars* parameters = nullptr;
  std::call_once(once, [] {
    if (mpg123_init() != MPG123_OK) return;
    int error = MPG123_OK;
    mpg123_pars* created = mpg123_new_pars(&error);
    if (created == nullptr) return;
    if (mpg123_par(created, MPG123_FLAGS, kDecoderFlags, 0) != MPG123_OK ||
        mpg123_par(created, MPG123_VERBOSE, 0, 0) != MPG123_OK ||
        mpg123_par(created, MPG123_OUTSCALE, 0, kOutputScale) != MPG123_OK) {
      mpg123_delete_pars(created);
      return;
    }
    // Kept for the life of the process, like the library's own tables.
    parameters = created;
  });
  return parameters;
}

// libmpg123's text for a failed call: its generic error stands for the one the
// handle recorded.
const char* LibraryErrorText(mpg123_handle* handle, int result) {
  return mpg123_plain_strerror(result == MPG123_ERR ? mpg123_errcode(handle) : result);
}

}  // namespace

void Mp3Decoder::HandleDeleter::operator()(mpg123_handle_struct* handle) const { mpg123_delete(handle); }

Mp3Decoder::Mp3Decoder(std::unique_ptr<mpg123_handle_struct, HandleDeleter> handle, std::uint32_t frameBytes)
    : handle_(std::move(handle)), frameBytes_(frameBytes) {}

Mp3Decoder::~Mp3Decoder() = default;

std::unique_ptr<Mp3Decoder> Mp3Decoder::Create(std::uint32_t sampleRate, std::uint32_t channels,
                                               std::uint32_t frameSamples) {
  mpg123_pars* parameters = SharedParameters();
  if (parameters == nullptr || channels < 1 || channels > kMaxChannels) return nullptr;
  int error = MPG123_OK;
  // The handle takes a copy of the shared parameters; they are only read.
  std::unique_ptr<mpg123_handle_struct, HandleDeleter> handle(mpg123_parnew(parameters, nullptr, &error));
  if (!handle) return nullptr;
  // The stream's own format and only that: libmpg123 fails rather than converts.
  if (mpg123_format_none(handle.get()) != MPG123_OK ||
      mpg123_format(handle.get(), static_cast<long>(sampleRate), channels == 1 ? MPG123_MONO : MPG123_STEREO,
                    MPG123_ENC_SIGNED_16) != MPG123_OK) {
    return nullptr;
  }
  std::unique_ptr<Mp3Decoder> decoder(new (std::nothrow)
                                          Mp3Decoder(std::move(handle), frameSamples * channels * kBytesPerSample));
  if (!decoder) return nullptr;
  decoder->Reset();
  if (!decoder->open_) return nullptr;
  return decoder;
}

void Mp3Decoder::Reset() {
  pending_ = nullptr;
  const int result = mpg123_open_feed(handle_.get());
  open_ = result == MPG123_OK;
  errorText_ = open_ ? "" : LibraryErrorText(handle_.get(), result);
}

Mp3Decoder::Result Mp3Decoder::DecodeFrame(std::span<const std::uint8_t> frame, std::uint32_t frameLength,
                                           std::int16_t* destination) {
  const std::uint8_t* previous = pending_;
  pending_ = nullptr;
  if (!open_) return Result::kError;
  if (frame.empty() || frameLength > kZeros.size() || frame.size() > frameLength) {
    errorText_ = "the frame does not match the length its header gives";
    return Result::kError;
  }
  // Copied out before the next decode reuses libmpg123's output buffer.
  if (previous != nullptr && destination != nullptr) std::memcpy(destination, previous, frameBytes_);

  mpg123_handle* handle = handle_.get();
  int fed = mpg123_feed(handle, frame.data(), frame.size());
  if (fed == MPG123_OK && frame.size() < frameLength) fed = mpg123_feed(handle, kZeros.data(), frameLength - frame.size());
  if (fed != MPG123_OK) {
    errorText_ = LibraryErrorText(handle, fed);
    return Result::kError;
  }
  off_t number = 0;
  unsigned char* audio = nullptr;
  std::size_t bytes = 0;
  int result = mpg123_decode_frame(handle, &number, &audio, &bytes);
  // Announced once, before the first frame; the format is the one forced above.
  if (result == MPG123_NEW_FORMAT) result = mpg123_decode_frame(handle, &number, &audio, &bytes);
  if (result == MPG123_OK && bytes == frameBytes_) {
    pending_ = audio;
  } else if (result != MPG123_NEED_MORE && !(result == MPG123_OK && bytes == 0)) {
    errorText_ = result == MPG123_OK ? "the frame decoded to another number of samples than the stream's frames"
                                     : LibraryErrorText(handle, result);
    return Result::kError;
  }
  return previous != nullptr ? Result::kDecoded : Result::kNeedMore;
}

}  // namespace calyra
