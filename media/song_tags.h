#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace calyra {

// The title and artist an MP3 names in its ID3 tags, in UTF-8; empty where it
// names none. Only shown to the user, so a damaged tag yields what could be
// read and never makes a song unplayable.
struct SongTags {
  std::string title;
  std::string artist;

  bool operator==(const SongTags&) const = default;
};

// `head` is the start of the file (an ID3v2 tag, versions 2 to 4, is read from
// it as far as it reaches); `tail` its last 128 bytes (an ID3v1 tag fills what
// the ID3v2 tag left empty).
SongTags ParseSongTags(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail);
// The tags of the file at `path`; empty tags when it cannot be read.
SongTags ReadSongTags(const std::string& path);

}  // namespace calyra
