/*
 * Finds a song's title and artist in its ID3 tags. ReadSongTags reads the ten-byte header, at most
 * 256 KiB of an ID3v2 tag after it and the file's last 128 bytes, then hands both to
 * ParseSongTags. ParseV2 walks v2.2, v2.3 or v2.4 frames, undoing unsynchronisation and skipping
 * an extended header, and decodes the first usable title and artist text to UTF-8. An ID3v1 tag at
 * the end fills only what is still empty.
 */
#include "media/song_tags.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <fstream>
#include <string_view>
#include <vector>

namespace calyra {
namespace {

constexpr std::size_t kHeaderBytes = 10;
constexpr std::size_t kV1Bytes = 128;
// Title and artist sit near the start of a tag; big tags mostly hold pictures.
constexpr std::size_t kMaxHeadBytes = 256 * 1024;

// Bytes 00 00 01 02 give 258.
std::uint32_t BigEndian(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (const std::uint8_t byte : bytes) value = value << 8 | byte;
  return value;
}

// Keeps the low seven bits of each byte: 00 00 02 01 gives 2 × 128 + 1 = 257, and four bytes hold
// at most 28 bits.
std::uint32_t SyncSafe(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (const std::uint8_t byte : bytes) value = value << 7 | (byte & 0x7F);
  return value;
}

// Encodes a code point as one to four UTF-8 bytes; Latin-1 0xE9 becomes C3 A9. The callers here
// pass at most 0x10FFFF.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Each byte is its own code point; a zero byte ends the text.
std::string Latin1(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t byte : bytes) {
    if (byte == 0) break;
    AppendUtf8(out, byte);
  }
  return out;
}

// UTF-16 up to a zero unit; unpaired surrogates become U+FFFD.
std::string Utf16(std::span<const std::uint8_t> bytes, bool bigEndian) {
  std::string out;
  std::uint32_t high = 0;
  // An odd last byte is ignored.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const std::uint32_t unit = bigEndian ? (bytes[i] << 8 | bytes[i + 1]) : (bytes[i + 1] << 8 | bytes[i]);
    if (unit == 0) break;
    // A high surrogate waits for its low half; two high ones in a row turn the first into U+FFFD.
    if (unit >= 0xD800 && unit < 0xDC00) {
      if (high != 0) AppendUtf8(out, 0xFFFD);
      high = unit;
      continue;
    }
    if (unit >= 0xDC00 && unit < 0xE000) {
      // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a low half with no
      // high one before it becomes U+FFFD.
      AppendUtf8(out, high != 0 ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00) : 0xFFFD);
      high = 0;
      continue;
    }
    if (high != 0) AppendUtf8(out, 0xFFFD);
    high = 0;
    AppendUtf8(out, unit);
  }
  if (high != 0) AppendUtf8(out, 0xFFFD);
  return out;
}

// UTF-8 up to a zero byte, with invalid sequences replaced by U+FFFD.
std::string Utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] != 0) {
    const std::uint8_t lead = bytes[i];
    // Sequence length comes from the lead byte's top bits: 0xxxxxxx gives 1, 110xxxxx gives 2,
    // 1110xxxx gives 3 and 11110xxx gives 4; a continuation byte or anything higher gives 0.
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    bool valid = length > 0 && i + static_cast<std::size_t>(length) <= bytes.size();
    for (int k = 1; valid && k < length; ++k) valid = (bytes[i + static_cast<std::size_t>(k)] >> 6) == 2;
    // Only the lead byte is replaced and the scan resumes at the next byte, so one broken sequence
    // may yield several U+FFFD.
    if (!valid) {
      AppendUtf8(out, 0xFFFD);
      ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(length));
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// A text frame's body: an encoding byte, then the text.
std::string FrameText(std::span<const std::uint8_t> body) {
  if (body.empty()) return {};
  const std::span<const std::uint8_t> text = body.subspan(1);
  switch (body[0]) {
    case 0:
      return Latin1(text);
    case 1:
      // Encoding 1 may begin with a byte-order mark; without one the text is read as
      // little-endian.
      if (text.size() >= 2 && text[0] == 0xFE && text[1] == 0xFF) return Utf16(text.subspan(2), true);
      if (text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE) return Utf16(text.subspan(2), false);
      return Utf16(text, false);
    case 2:
      return Utf16(text, true);
    case 3:
      return Utf8(text);
    // An unknown encoding gives empty text, which leaves the field open for a later frame or the
    // ID3v1 tag.
    default:
      return {};
  }
}

// Drops each zero that follows 0xFF: FF 00 E0 becomes FF E0.
std::vector<std::uint8_t> RemoveUnsynchronisation(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0) ++i;
  }
  return out;
}

void ParseV2(std::span<const std::uint8_t> head, SongTags& tags) {
  if (head.size() < kHeaderBytes || std::string_view(reinterpret_cast<const char*>(head.data()), 3) != "ID3") return;
  const std::uint8_t version = head[3];
  const std::uint8_t flags = head[5];
  if (version < 2 || version > 4) return;
  const std::size_t declared = SyncSafe(head.subspan(6, 4));
  // The declared size is clipped to the bytes actually held, which ReadSongTags caps at 256 KiB
  // after the header.
  std::span<const std::uint8_t> body = head.subspan(kHeaderBytes, std::min(declared, head.size() - kHeaderBytes));
  std::vector<std::uint8_t> plain;
  // Versions 2.2 and 2.3 undo unsynchronisation over the whole tag; 2.4 does it per frame, below.
  if ((flags & 0x80) != 0 && version < 4) {
    plain = RemoveUnsynchronisation(body);
    body = plain;
  }
  if ((flags & 0x40) != 0 && version >= 3) {
    if (body.size() < 4) return;
    // Version 2.3 gives the extended header's size without its own four size bytes, 2.4 with them:
    // a 2.3 size of 6 skips 10 bytes.
    const std::size_t extended = version == 3 ? 4 + std::size_t{BigEndian(body.subspan(0, 4))} : SyncSafe(body.subspan(0, 4));
    if (extended > body.size()) return;
    body = body.subspan(extended);
  }
  const std::size_t idBytes = version == 2 ? 3 : 4;
  const std::size_t frameHeader = version == 2 ? 6 : 10;
  const std::string_view titleId = version == 2 ? "TT2" : "TIT2";
  const std::string_view artistId = version == 2 ? "TP1" : "TPE1";
  std::size_t at = 0;
  // A zero byte where an ID would start is padding and ends the frames, as does a frame header
  // that no longer fits.
  while (at + frameHeader <= body.size() && body[at] != 0) {
    const std::string_view id(reinterpret_cast<const char*>(body.data() + at), idBytes);
    const std::span<const std::uint8_t> sizeBytes = body.subspan(at + idBytes, version == 2 ? 3 : 4);
    // Version 2.2 sizes take three bytes; 2.4 sizes are syncsafe.
    const std::size_t size = version == 4 ? SyncSafe(sizeBytes) : BigEndian(sizeBytes);
    const std::size_t start = at + frameHeader;
    // Written as a subtraction, which cannot wrap since start is at most body.size(); a frame
    // claiming more than remains ends the walk.
    if (size > body.size() - start) break;
    std::span<const std::uint8_t> frame = body.subspan(start, size);
    std::vector<std::uint8_t> frameBytes;
    // The second flag byte of a 2.3 or 2.4 frame header; 2.2 headers have none.
    const std::uint8_t formatFlags = version >= 3 ? body[at + 9] : 0;
    // Compressed or encrypted frames cannot be shown; a data length indicator
    // (2.4) precedes the text.
    const bool opaque = version == 3 ? (formatFlags & 0xC0) != 0 : version == 4 && (formatFlags & 0x0C) != 0;
    // Skips the four-byte data length indicator; a frame shorter than that becomes empty.
    if (version == 4 && (formatFlags & 0x01) != 0) frame = frame.size() >= 4 ? frame.subspan(4) : frame.subspan(0, 0);
    if (version == 4 && (formatFlags & 0x02) != 0) {
      frameBytes = RemoveUnsynchronisation(frame);
      frame = frameBytes;
    }
    if (!opaque) {
      // A field is set only while empty, so the first frame giving non-empty text wins.
      if (id == titleId && tags.title.empty()) tags.title = FrameText(frame);
      if (id == artistId && tags.artist.empty()) tags.artist = FrameText(frame);
    }
    at = start + size;
  }
}

// ID3v1: "TAG", then 30 bytes of title and 30 of artist, blank- or zero-padded.
std::string V1Field(std::span<const std::uint8_t> field) {
  // The zero byte, if any, has already ended the text; trailing blanks are trimmed after that.
  std::string text = Latin1(field);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

// The title is bytes 3 to 32 and the artist bytes 33 to 62 of the tail, used only when it is
// exactly 128 bytes and starts with TAG.
SongTags ParseSongTags(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  SongTags tags;
  ParseV2(head, tags);
  if (tail.size() == kV1Bytes && tail[0] == 'T' && tail[1] == 'A' && tail[2] == 'G') {
    if (tags.title.empty()) tags.title = V1Field(tail.subspan(3, 30));
    if (tags.artist.empty()) tags.artist = V1Field(tail.subspan(33, 30));
  }
  return tags;
}

SongTags ReadSongTags(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened gives empty tags.
  if (!file) return {};
  std::array<std::uint8_t, kHeaderBytes> header{};
  file.read(reinterpret_cast<char*>(header.data()), header.size());
  // Keeps only the header bytes actually read, so a file under ten bytes yields a short head that
  // ParseV2 rejects.
  std::vector<std::uint8_t> head(header.begin(), header.begin() + file.gcount());
  if (head.size() == kHeaderBytes && header[0] == 'I' && header[1] == 'D' && header[2] == '3') {
    // A larger tag is read only up to this cap, and the frames past it are never parsed.
    const std::size_t size = std::min<std::size_t>(SyncSafe(std::span(header).subspan(6, 4)), kMaxHeadBytes);
    head.resize(kHeaderBytes + size);
    file.read(reinterpret_cast<char*>(head.data() + kHeaderBytes), static_cast<std::streamsize>(size));
    // Trimmed again when the file ends before the declared size.
    head.resize(kHeaderBytes + static_cast<std::size_t>(file.gcount()));
  }
  // A short read leaves the stream failed, which would make the seeks below fail too.
  file.clear();
  std::vector<std::uint8_t> tail(kV1Bytes);
  file.seekg(0, std::ios::end);
  const std::streamoff length = file.tellg();
  // A file shorter than 128 bytes has no tail to read.
  if (length >= static_cast<std::streamoff>(kV1Bytes)) {
    file.seekg(length - static_cast<std::streamoff>(kV1Bytes));
    file.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(kV1Bytes));
  }
  // Unless exactly 128 bytes came in, the tail is dropped and ParseSongTags skips ID3v1.
  if (file.gcount() != static_cast<std::streamsize>(kV1Bytes)) tail.clear();
  return ParseSongTags(head, tail);
}

}  // namespace calyra
