// The title and artist of ID3 tags: every text encoding, the three ID3v2
// versions, the ID3v1 fallback, and damaged tags that yield what could be read.

#include "media/song_tags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/mp3_fixture.h"
#include "tests/support/wav_fixture.h"

namespace calyra {

// Lets gtest print SongTags as "title" / "artist" in failure messages.
void PrintTo(const SongTags& tags, std::ostream* out) { *out << '"' << tags.title << "\" / \"" << tags.artist << '"'; }

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Sync-safe: seven bits per byte, high bit clear, most significant first; for example 200 becomes
// 0, 0, 1, 0x48.
Bytes SyncSafe(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 21 & 0x7F), static_cast<std::uint8_t>(value >> 14 & 0x7F),
          static_cast<std::uint8_t>(value >> 7 & 0x7F), static_cast<std::uint8_t>(value & 0x7F)};
}

// Writes the low `bytes` bytes of value, most significant first.
Bytes BigEndian(std::uint32_t value, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

// A frame of version 2, 3 or 4 with `body` (its encoding byte included).
Bytes Frame(int version, const std::string& id, const Bytes& body, std::uint8_t formatFlags = 0) {
  const auto size = static_cast<std::uint32_t>(body.size());
  if (version == 2) return Cat({Text(id), BigEndian(size, 3), body});
  return Cat({Text(id), version == 4 ? SyncSafe(size) : BigEndian(size, 4), Bytes{0, formatFlags}, body});
}

// A 10-byte header ("ID3", version, revision 0, flags, sync-safe size); the zero padding counts in
// the size.
Bytes Tag(int version, const Bytes& frames, std::uint8_t flags = 0, std::size_t padding = 16) {
  Bytes body = frames;
  body.resize(body.size() + padding);
  return Cat({Text("ID3"), Bytes{static_cast<std::uint8_t>(version), 0, flags},
              SyncSafe(static_cast<std::uint32_t>(body.size())), body});
}

// 128 bytes: "TAG", a 30-byte title padded with spaces, a 30-byte artist padded with zeros, then
// zeros; both kinds of padding must be trimmed.
Bytes V1(const std::string& title, const std::string& artist) {
  Bytes tag = Text("TAG");
  Bytes field = Text(title);
  field.resize(30, ' ');
  tag.insert(tag.end(), field.begin(), field.end());
  field = Text(artist);
  field.resize(30, 0);
  tag.insert(tag.end(), field.begin(), field.end());
  tag.resize(128, 0);
  return tag;
}

// Encoding byte 0, which the expectations below treat as Latin-1.
Bytes Latin1(const std::string& text) { return Cat({Bytes{0}, Text(text)}); }

TEST(SongTagsTest, ReadsTitleAndArtistInEveryEncodingAndVersion) {
  const struct {
    // Expected values are UTF-8, whatever the encoding in the tag.
    const char* name;
    Bytes head;
    SongTags expected;
  } cases[] = {
      {"2.3 Latin-1, artist first",
       Tag(3, Cat({Frame(3, "TPE1", Latin1("Band")), Frame(3, "TIT2", Latin1("Caf\xE9"))})),
       {"Caf\xC3\xA9", "Band"}},
      {"2.3 UTF-16 little endian with BOM, zero-terminated",
       Tag(3, Frame(3, "TIT2", Bytes{1, 0xFF, 0xFE, 'H', 0, 'i', 0, 0x3D, 0xD8, 0xB5, 0xDC, 0, 0})),
       {"Hi\xF0\x9F\x92\xB5", ""}},
      {"2.3 UTF-16 big endian BOM", Tag(3, Frame(3, "TPE1", Bytes{1, 0xFE, 0xFF, 0, 'A', 0, 'b'})), {"", "Ab"}},
      {"2.4 UTF-16BE and UTF-8 with sync-safe sizes",
       Tag(4, Cat({Frame(4, "TIT2", Bytes{2, 0x04, 0x1F, 0x04, 0x35}), Frame(4, "TPE1", Cat({Bytes{3}, Text("\xC3\x85sa")}))})),
       {"\xD0\x9F\xD0\xB5", "\xC3\x85sa"}},
      {"2.4 frame of 200 bytes (sync-safe size differs from a plain one)",
       Tag(4, Frame(4, "TIT2", Latin1(std::string(199, 'x')))),
       {std::string(199, 'x'), ""}},
      {"2.2 three-letter frames", Tag(2, Cat({Frame(2, "TT2", Latin1("Old")), Frame(2, "TP1", Latin1("Timer"))})),
       {"Old", "Timer"}},
      {"2.3 extended header skipped",
       Cat({Text("ID3"), Bytes{3, 0, 0x40}, SyncSafe(10 + 14),
            Cat({BigEndian(6, 4), Bytes(6, 0), Frame(3, "TIT2", Latin1("Ext"))})}),
       {"Ext", ""}},
      {"2.3 whole-tag unsynchronisation",
       Tag(3, Frame(3, "TIT2", Bytes{0, 'a', 0xFF, 0x00, 'b'}), 0x80),
       {"a\xC3\xBF" "b", ""}},
      {"2.4 compressed frame not shown, the next frame read",
       Tag(4, Cat({Frame(4, "TIT2", Latin1("zip"), 0x08), Frame(4, "TPE1", Latin1("Plain"))})),
       {"", "Plain"}},
      {"invalid UTF-8 replaced", Tag(4, Frame(4, "TIT2", Bytes{3, 'o', 0xC3, 'k'})), {"o\xEF\xBF\xBDk", ""}},
      {"unknown encoding gives nothing", Tag(3, Frame(3, "TIT2", Bytes{7, 'x'})), {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseSongTags(c.head, {}), c.expected);
  }
}

TEST(SongTagsTest, DamagedTagsYieldWhatCouldBeRead) {
  const Bytes good = Frame(3, "TIT2", Latin1("Kept"));
  Bytes oversized = Frame(3, "TPE1", Latin1("Lost"));
  // Byte 7 is the low byte of the frame's 4-byte size, so the frame claims 255 bytes of body.
  oversized[7] = 0xFF;  // the frame claims more bytes than the tag holds
  // No padding, so the cut below falls inside the second frame's body.
  Bytes shortTag = Tag(3, Cat({good, Frame(3, "TPE1", Latin1("Cut off"))}), 0, 0);
  shortTag.resize(shortTag.size() - 3);  // the file ends inside the tag
  const struct {
    const char* name;
    Bytes head;
    SongTags expected;
  } cases[] = {
      {"frame longer than the tag", Tag(3, Cat({good, oversized})), {"Kept", ""}},
      {"file ends inside the tag", shortTag, {"Kept", ""}},
      {"header only", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0x7F, 0x7F}, {}},
      {"unknown version", Cat({Text("ID3"), Bytes{5, 0, 0}, SyncSafe(20), Frame(3, "TIT2", Latin1("v5"))}), {}},
      {"empty text frame", Tag(3, Frame(3, "TIT2", Bytes{})), {}},
      {"extended header larger than the tag", Cat({Text("ID3"), Bytes{3, 0, 0x40}, SyncSafe(4), BigEndian(90, 4)}), {}},
      {"no tag at all", Text("RIFF....WAVE"), {}},
      {"shorter than a header", Text("ID"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseSongTags(c.head, {}), c.expected);
  }
}

TEST(SongTagsTest, Id3v1FillsOnlyWhatId3v2LeftEmpty) {
  // Trailing spaces and zeros of ID3v1 fields are trimmed.
  EXPECT_EQ(ParseSongTags({}, V1("Old title  ", "Old artist")), (SongTags{"Old title", "Old artist"}));
  EXPECT_EQ(ParseSongTags(Tag(3, Frame(3, "TIT2", Latin1("New"))), V1("Old title", "Old artist")),
            (SongTags{"New", "Old artist"}));
  Bytes notV1 = V1("x", "y");
  // Without "TAG" at the start, the 128 bytes are not read as ID3v1.
  notV1[0] = 'X';
  EXPECT_EQ(ParseSongTags({}, notV1), SongTags{});
  EXPECT_EQ(ParseSongTags({}, Bytes(3, 'T')), SongTags{}) << "too short for an ID3v1 tag";
}

TEST(SongTagsTest, ReadsTheFilesTagsAndNothingFromFilesWithoutThem) {
  // Paths under the source tree, so the test does not depend on the working directory.
  EXPECT_EQ(ReadSongTags(std::string(CALYRA_SOURCE_DIR) + "/tests/data/id3_tags.mp3"), (SongTags{"Calyra", "Fixture"}));
  EXPECT_EQ(ReadSongTags(std::string(CALYRA_SOURCE_DIR) + "/tests/data/cbr_44100_mono.mp3"), SongTags{});

  test::TempDir dir;
  EXPECT_EQ(ReadSongTags(dir.File("missing.mp3")), SongTags{});
  EXPECT_EQ(ReadSongTags(dir.Write("tiny.mp3", Text("ID3"))), SongTags{});
  // A tag that claims far more than the file holds: what is there is read.
  Bytes big = Tag(4, Frame(4, "TPE1", Latin1("Big")), 0, 0);
  // Bytes 6 to 9 of the header hold the tag size; 50,000,000 claims far more than the file holds.
  const Bytes size = SyncSafe(50'000'000);
  std::copy(size.begin(), size.end(), big.begin() + 6);
  EXPECT_EQ(ReadSongTags(dir.Write("big.mp3", big)), (SongTags{"", "Big"}));
  // The last 128 bytes of the file are read as ID3v1, after 500 bytes that form no ID3v2 tag.
  EXPECT_EQ(ReadSongTags(dir.Write("v1.mp3", Cat({Bytes(500, 0xAA), V1("Tail", "End")}))), (SongTags{"Tail", "End"}));
}

}  // namespace
}  // namespace calyra
