#pragma once

// The media readers: turn the mapped bytes of a song into blocks of 16-bit PCM
// at 44100 frames per second. Not thread-safe; each reader belongs to one song
// and is used by one thread at a time.
//
//   block.h                  kBlockFrames and the other constants of a block,
//                            the format codes.
//   media_reader.h           MediaReader: the engine's one reader; owns the
//                            format reader and the rate converter behind it.
//   wav_reader.h             WavReader: RIFF header parse and PCM blocks.
//   mp3_frame_scanner.h      Mp3FrameScanner: where each MPEG Layer III frame
//                            starts and how long it is, in one pass.
//   mp3_reader.h             Mp3Reader: the frame tables and frame-by-frame
//                            decoding, seeking by frame index.
//   mp3_decoder.h            Mp3Decoder: libmpg123 behind the frame-by-frame
//                            interface; the library's one-time initialisation.
//   sample_rate_converter.h  SampleRateConverter: another rate to the target
//                            rate, from PCM in place or from decoded frames.

#include "media/block.h"
#include "media/media_reader.h"
#include "media/mp3_decoder.h"
#include "media/mp3_frame_scanner.h"
#include "media/mp3_reader.h"
#include "media/sample_rate_converter.h"
#include "media/wav_reader.h"
