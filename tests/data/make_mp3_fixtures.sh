#!/usr/bin/env bash
# Makes the MP3 fixtures of tests/media and tests/tools: short songs encoded by
# Debian's lame from WAV files this script synthesises, and damaged copies made
# by byte edits. Needs lame and perl (scripts/install-deps.sh --bench installs
# lame). The committed files are the fixtures; rerunning with another lame may
# change frame counts that the tests state.
#
#   tests/data/make_mp3_fixtures.sh [OUTPUT-DIR]   (default: this directory)
set -euo pipefail

out=${1:-$(dirname "$0")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# synth OUT.wav RATE CHANNELS FRAMES KIND: 16-bit PCM. KIND tone is 440 Hz on
# the left (and a mono song) and 660 Hz on the right, at about -9 dBFS; KIND
# varied sweeps and adds bursts of noise, so that a VBR encoder varies its
# bitrate.
synth() {
  perl -e '
    use strict;
    my ($path, $rate, $channels, $frames, $kind) = @ARGV;
    my $pi = 4 * atan2(1, 1);
    my $seed = 12345;
    my $data = "";
    for my $i (0 .. $frames - 1) {
      my $t = $i / $rate;
      for my $c (0 .. $channels - 1) {
        my $v;
        if ($kind eq "tone") {
          $v = 12000 * sin(2 * $pi * ($c ? 660 : 440) * $t);
        } else {
          $v = 9000 * sin(2 * $pi * (200 + 3000 * $t) * $t * ($c ? 1.5 : 1));
          if (int($t * 8) % 2) {
            $seed = ($seed * 1103515245 + 12345) % 2147483648;
            $v += ($seed / 2147483648 - 0.5) * 16000;
          }
        }
        $data .= pack("s<", int($v));
      }
    }
    open(my $f, ">:raw", $path) or die "$path: $!";
    print $f "RIFF", pack("V", 36 + length $data), "WAVEfmt ",
      pack("VvvVVvv", 16, 1, $channels, $rate, $rate * $channels * 2, $channels * 2, 16),
      "data", pack("V", length $data), $data;
  ' "$@"
}

encode() {
  lame --quiet --noreplaygain "$@"
}

# frame_start FILE K: the byte offset of frame K of a CBR MPEG-1 Layer III file
# without tags, walking the headers.
frame_start() {
  perl -e '
    use strict;
    my ($path, $k) = @ARGV;
    open(my $f, "<:raw", $path) or die; local $/; my $d = <$f>;
    my @rates = (44100, 48000, 32000);
    my @kbps = (0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320);
    my $pos = 0;
    for (1 .. $k) {
      my ($b0, $b1, $b2) = unpack("C3", substr($d, $pos, 3));
      die "no header at $pos" unless $b0 == 0xFF && ($b1 & 0xFE) == 0xFA;
      $pos += int(144000 * $kbps[$b2 >> 4] / $rates[($b2 >> 2) & 3]) + (($b2 >> 1) & 1);
    }
    print $pos;
  ' "$@"
}

synth "$work/tone44s.wav" 44100 2 13000 tone
synth "$work/tone44m.wav" 44100 1 20000 tone
synth "$work/tone22s.wav" 22050 2 11025 tone
synth "$work/varied44s.wav" 44100 2 22050 varied
synth "$work/tone8m.wav" 8000 1 8000 tone
synth "$work/tone32m.wav" 32000 1 12000 tone

# MPEG-1 44100 Hz stereo at 128 kbit/s: frames of 417 and 418 bytes.
encode -b 128 "$work/tone44s.wav" "$out/cbr_44100_stereo.mp3"
# MPEG-1 44100 Hz mono.
encode -m m -b 64 "$work/tone44m.wav" "$out/cbr_44100_mono.mp3"
# MPEG-2 22050 Hz stereo: 576 samples a frame.
encode -b 48 "$work/tone22s.wav" "$out/mpeg2_22050_stereo.mp3"
# MPEG-1 32000 Hz mono: converted, two 1152-sample frames at a time.
encode -b 48 --resample 32 "$work/tone32m.wav" "$out/cbr_32000_mono.mp3"
# MPEG-1 44100 Hz stereo, variable bitrate.
encode -V 4 "$work/varied44s.wav" "$out/vbr_44100_stereo.mp3"
# MPEG-2.5 8000 Hz mono, which the player refuses.
encode -b 16 "$work/tone8m.wav" "$out/mpeg25_8000_mono.mp3"

cbr="$out/cbr_44100_stereo.mp3"

# ID3v2 head of 10 + 257 bytes (size bytes 00 00 02 01) in front, a 128-byte
# ID3v1 tail behind. The ID3v2 body holds two headers of 104-byte frames
# (32 kbit/s, 44100 Hz, stereo) 104 bytes apart: a scan that entered the tag
# would take them for frames.
perl -e '
  use strict;
  my ($in, $path) = @ARGV;
  open(my $f, "<:raw", $in) or die; local $/; my $mp3 = <$f>;
  my $body = "TIT2" . pack("N", 7) . "\0\0" . "\0Calyra";
  my $fake = pack("C4", 0xFF, 0xFB, 0x10, 0x44);
  $body .= "\0" x (40 - length $body);
  $body .= $fake . ("\0" x 100) . $fake;
  $body .= "\0" x (257 - length $body);
  my $v1 = "TAG" . pack("a30 a30 a30 a4 a30 C", "Calyra", "Fixture", "Tests", "2026", "", 255);
  open(my $o, ">:raw", $path) or die;
  print $o "ID3", pack("C3", 3, 0, 0), pack("C4", 0, 0, 2, 1), $body, $mp3, $v1;
' "$cbr" "$out/id3_tags.mp3"

# Cut 200 bytes into frame 9.
head -c "$(( $(frame_start "$cbr" 9) + 200 ))" "$cbr" > "$out/cut_mid_frame.mp3"

# One byte of garbage between frames 5 and 6.
at=$(frame_start "$cbr" 6)
{ head -c "$at" "$cbr"; printf '\x5a'; tail -c "+$(( at + 1 ))" "$cbr"; } > "$out/garbage_byte.mp3"

# The CBR stream as the data chunk of a RIFF file with format tag 85: a format
# chunk with the 12 extra bytes of an MPEG Layer III format, then a fact chunk.
perl -e '
  use strict;
  my ($in, $path) = @ARGV;
  open(my $f, "<:raw", $in) or die; local $/; my $mp3 = <$f>;
  my $fmt = pack("vvVVvvv", 85, 2, 44100, 16000, 1, 0, 12) . pack("vVvvv", 1, 2, 418, 1, 1393);
  my $fact = "fact" . pack("V", 4) . pack("V", 13000);
  my $chunks = "WAVE" . "fmt " . pack("V", length $fmt) . $fmt . $fact . "data" . pack("V", length $mp3) . $mp3;
  open(my $o, ">:raw", $path) or die;
  print $o "RIFF", pack("V", length $chunks), $chunks;
' "$cbr" "$out/riff_tag85.wav"

ls -l "$out"/*.mp3 "$out"/riff_tag85.wav
