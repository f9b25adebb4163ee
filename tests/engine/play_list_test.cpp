// The play list model: ".m3u" reading, the directory table, paths from the
// command line, removal and selection, and the shuffle order.

#include "engine/play_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/wav_fixture.h"

namespace calyra {
namespace {

// Turns text into the bytes TempDir::Write stores, embedded NUL bytes included.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// What an item stands for: its name and its directory's text.
struct Entry {
  std::string name;
  std::string directory;
  // Defaulted equality lets EXPECT_EQ compare whole vectors of entries.
  bool operator==(const Entry&) const = default;
};

// "?" stands for an item whose directory index the list cannot resolve, so a bad index shows in
// failure output.
std::vector<Entry> Entries(const PlayList& list) {
  std::vector<Entry> entries;
  for (const PlayListItem& item : list.Items()) entries.push_back({item.name, list.Directory(item.directory).value_or("?")});
  return entries;
}

// Lets gtest print entries readably when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Entry& entry) {
  return out << "{" << entry.name << " in \"" << entry.directory << "\"}";
}

class PlayListTest : public ::testing::Test {
 protected:
  // The list's own directory, without a trailing "/".
  std::string ListDirectory() const { return std::filesystem::path(dir_.File("x")).parent_path().string(); }
  // Writes into the test's temporary directory and returns the full path, by default list.m3u
  // beside ListDirectory.
  std::string WriteList(const std::string& text, const std::string& name = "list.m3u") {
    return dir_.Write(name, Bytes(text));
  }

  test::TempDir dir_;
  PlayList list_;
};

TEST_F(PlayListTest, EachM3uLineAddsWhatItNamesOrNothing) {
  const std::string d = ListDirectory();
  struct Case {
    std::string line;
    std::optional<Entry> expected;
  };
  // 251 characters plus ".wav" make exactly 255, so the ".wav" survives the cut and "tail.txt"
  // after it is dropped.
  const std::string longName(251, 'y');
  // Lines naming nothing: comments, web addresses, other extensions, a missing nested list,
  // over-long or NUL-bearing lines. Backslashes act as separators, a drive letter is dropped so
  // its path becomes rooted, a backslash without a drive stays under the list's directory, and
  // "/root.mp3" gives an empty directory text.
  const std::vector<Case> cases = {
      {"# a comment.mp3", std::nullopt},
      {"#EXTINF:231,Artist - Title.wav", std::nullopt},
      {"http://radio.example/stream.mp3", std::nullopt},
      {"https://radio.example/stream.mp3", std::nullopt},
      {"song.txt", std::nullopt},
      {"song", std::nullopt},
      {"song.wav.bak", std::nullopt},
      {"other.m3u", std::nullopt},
      {"sub.d/readme", std::nullopt},
      {"Song.MP3", Entry{"Song.MP3", d}},
      {"quiet.Wav", Entry{"quiet.Wav", d}},
      {"sub/a.wav", Entry{"a.wav", d + "/sub"}},
      {"../up/b.mp3", Entry{"b.mp3", d + "/../up"}},
      {"/abs/dir/c.mp3", Entry{"c.mp3", "/abs/dir"}},
      {"/root.mp3", Entry{"root.mp3", ""}},
      {"sub\\d.wav", Entry{"d.wav", d + "/sub"}},
      {"sub\\deeper\\e.wav", Entry{"e.wav", d + "/sub/deeper"}},
      {"\\rooted\\f.wav", Entry{"f.wav", d + "/rooted"}},
      {"C:\\Music\\Album\\g.mp3", Entry{"g.mp3", "/Music/Album"}},
      {"d:\\h.mp3", Entry{"h.mp3", ""}},
      {"E:/Music/i.MP3", Entry{"i.MP3", "/Music"}},
      // Only 255 characters of a line count.
      {std::string(290, 'x') + ".wav", std::nullopt},
      {longName + ".wav" + "tail.txt", Entry{longName + ".wav", d}},
      {std::string("nul\0.wav", 8), std::nullopt},
      {std::string("a.wav\0.mp3", 10), std::nullopt},
  };
  for (const Case& c : cases) {
    PlayList list;
    // Each line gets its own one-line list ending in CRLF, so the cases cannot affect each other.
    const std::string path = WriteList(c.line + "\r\n");
    // The return value is the number of items added.
    const int added = list.ReadPlaylist(path);
    const std::vector<Entry> expected = c.expected ? std::vector<Entry>{*c.expected} : std::vector<Entry>{};
    EXPECT_EQ(added, static_cast<int>(expected.size())) << c.line;
    EXPECT_EQ(Entries(list), expected) << c.line;
  }
}

// What hides an entry is stripped; what cannot be an entry is skipped with one
// warning each; a list that names lists reads each of them once.
TEST_F(PlayListTest, ListsForgiveTheirFormAndWarnOfWhatTheySkip) {
  const std::string d = ListDirectory();
  std::filesystem::create_directory(d + "/sub");
  // The inner list names its parent and itself, so reading each list once is all that stops the
  // nesting.
  dir_.Write("sub/inner.m3u", Bytes("b.wav\n../list.m3u\ninner.m3u\n"));
  using Warning = std::pair<std::string, std::string>;
  struct Case {
    const char* name;
    std::string text;
    std::vector<Entry> entries;
    std::vector<Warning> warnings;
  };
  // Among these: a leading byte-order mark and surrounding blanks are stripped; file addresses are
  // percent-decoded (%20 a space, %2E a dot) and accepted with no host or localhost; another host,
  // a bad escape or %00 is refused with a warning.
  const Case cases[] = {
      {"byte-order mark, CRLF, blank lines, blanks and extended comments",
       "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:12,Artist - Title\r\n  a.wav  \r\n\r\n\t b.mp3\t\r\n",
       {{"a.wav", d}, {"b.mp3", d}},
       {}},
      {"byte-order mark before an entry", "\xEF\xBB\xBF" "a.wav\n", {{"a.wav", d}}, {}},
      {"file addresses",
       "file:///music/x%20y%2Emp3\nfile://localhost/music/z.WAV\nfile://host/q.wav\nfile:///bad%zz.wav\n"
       "file:///nul%00.wav\n",
       {{"x y.mp3", "/music"}, {"z.WAV", "/music"}},
       {{"file://host/q.wav", "not a local file address"},
        {"file:///bad%zz.wav", "not a local file address"},
        {"file:///nul%00.wav", "not a local file address"}}},
      {"what is not a song",
       "http://radio/stream.mp3\nhttps://radio/b.mp3\nnotes.txt\n",
       {},
       {{"http://radio/stream.mp3", "web addresses are not played"},
        {"https://radio/b.mp3", "web addresses are not played"},
        {"notes.txt", "not a .wav, .mp3 or .m3u file"}}},
      {"lists naming each other, each read once", "a.wav\nsub/inner.m3u\nlist.m3u\nc.wav\n",
       {{"a.wav", d}, {"b.wav", d + "/sub"}, {"c.wav", d}},
       {}},
      {"a list that cannot be read", "gone.m3u\na.wav\n", {{"a.wav", d}}, {{"gone.m3u", "the play list cannot be read"}}},
      {"a line holding a NUL byte, counted in CRLF lines", std::string("a.wav\r\n#\r\nb\0.wav\r\n", 18), {{"a.wav", d}},
       {{"line 3", "it holds a NUL byte"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayList list;
    std::vector<Warning> warnings;
    // The callback receives each skipped entry with its reason, in file order.
    const int added = list.ReadPlaylist(WriteList(c.text), [&warnings](const std::string& entry, const std::string& why) {
      warnings.emplace_back(entry, why);
    });
    EXPECT_EQ(added, static_cast<int>(c.entries.size()));
    EXPECT_EQ(Entries(list), c.entries);
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST_F(PlayListTest, LinesEndAtCrOrLfAndTheRestOfAnOverLongLineIsDropped) {
  const std::string d = ListDirectory();
  // A lone CR, CRLF and LF each end a line; the 300-character line is cut to 255 z's with no
  // extension, and its "q.wav" tail is dropped rather than read as a line; the NUL line is skipped
  // and the final line counts without a line end.
  const std::string text = "a.wav\rb.wav\r\nc.wav\n\n\r\r#x.wav\n" + std::string(300, 'z') + "q.wav\n" +
                           std::string("bad\0name.wav\n", 13) + "d.wav";
  const std::string path = WriteList(text);
  EXPECT_EQ(list_.ReadPlaylist(path), 4);
  EXPECT_EQ(Entries(list_), (std::vector<Entry>{{"a.wav", d}, {"b.wav", d}, {"c.wav", d}, {"d.wav", d}}));
  EXPECT_EQ(list_.DirectoryCount(), 1) << "every item of one directory shares its entry";
  // PathOf joins the directory text and the name with "/".
  EXPECT_EQ(list_.PathOf(2), d + "/c.wav");
}

TEST_F(PlayListTest, ItemsOfOneDirectoryShareAnEntryHoweverTheyCame) {
  const std::string d = ListDirectory();
  // Chosen files and the list's own entries, relative or absolute, all land on directory entry 0;
  // only "sub" adds entry 1.
  EXPECT_EQ(list_.AddChosenFiles(d, {"one.wav", "two.mp3"}), 2);
  const std::string path = WriteList("three.wav\n" + d + "/four.wav\nsub/five.wav\n");
  EXPECT_EQ(list_.ReadPlaylist(path), 3);
  EXPECT_EQ(list_.DirectoryCount(), 2);
  const auto items = list_.Items();
  ASSERT_EQ(items.size(), 5u);
  for (int i : {0, 1, 2, 3}) EXPECT_EQ(items[static_cast<std::size_t>(i)].directory, 0) << i;
  EXPECT_EQ(items[4].directory, 1);
  EXPECT_EQ(list_.AddDirectory(d), 0);
  // Directories are matched as exact text, so a trailing "/" makes a new entry (index 2).
  EXPECT_EQ(list_.AddDirectory(d + "/"), 2) << "compared exactly";
}

TEST_F(PlayListTest, TheSixtyFifthDirectoryIsRefusedAndAListStopsThere) {
  std::string text;
  for (int i = 0; i < PlayList::kMaxDirectories; ++i) text += "/d" + std::to_string(i) + "/a.wav\n";
  // The "/d64" line needs one directory past the table's size, so reading stops there; "/d0/b.wav"
  // after it is never added, although its directory is known.
  text += "/d64/a.wav\n/d0/b.wav\n";
  const std::string path = WriteList(text);
  EXPECT_EQ(list_.ReadPlaylist(path), PlayList::kMaxDirectories);
  EXPECT_EQ(list_.DirectoryCount(), PlayList::kMaxDirectories);
  EXPECT_EQ(list_.Count(), PlayList::kMaxDirectories) << "reading stopped at the 65th directory";
  EXPECT_TRUE(list_.DirectoryTableFull());

  // A new directory is refused with -1 once the table is full.
  EXPECT_EQ(list_.AddDirectory("/d64"), -1);
  EXPECT_EQ(list_.AddDirectory("/d5"), 5) << "known directories are still found";
  EXPECT_EQ(list_.AddChosenFiles("/d5", {"c.wav"}), 0) << "Browse does nothing while the table is full";
  const test::TempDir other;
  const std::string song = other.Write("new.wav", Bytes("RIFF"));
  EXPECT_EQ(list_.AddPath(song), 0);
  // A directory index outside the table cannot take an item.
  EXPECT_FALSE(list_.AddItem("x.wav", PlayList::kMaxDirectories));
  EXPECT_EQ(list_.Count(), PlayList::kMaxDirectories);
}

TEST_F(PlayListTest, OnlyRegularFilesAreReadAsLists) {
  const std::string fifo = dir_.File("pipe.m3u");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir_.File("folder.m3u"));
  // Each rejected path returns -1 and adds nothing.
  EXPECT_EQ(list_.ReadPlaylist(fifo), -1) << "would block";
  EXPECT_EQ(list_.ReadPlaylist("/dev/zero"), -1) << "would never end";
  EXPECT_EQ(list_.ReadPlaylist(dir_.File("folder.m3u")), -1);
  EXPECT_EQ(list_.ReadPlaylist(dir_.File("missing.m3u")), -1);
  EXPECT_EQ(list_.Count(), 0);
}

TEST_F(PlayListTest, ChosenFilesAreSongsOrListsByTheFirstName) {
  const std::string d = ListDirectory();
  const std::string first = WriteList("x.wav\n", "first.M3U");
  WriteList("/elsewhere/y.mp3\n", "second.m3u");
  // The first name's extension, in any case, makes all four files lists; reading stops at
  // missing.m3u, so the repeated second.m3u is never read.
  EXPECT_EQ(list_.AddChosenFiles(d, {"first.M3U", "second.m3u", "missing.m3u", "second.m3u"}), 2)
      << "the lists are read until one cannot be opened";
  EXPECT_EQ(Entries(list_), (std::vector<Entry>{{"x.wav", d}, {"y.mp3", "/elsewhere"}}));
  // A first name with no extension makes the call add nothing, although a.wav follows.
  EXPECT_EQ(list_.AddChosenFiles(d, {"noextension", "a.wav"}), 0);
  // Here the first name makes all songs; the empty name and "b/c.wav" are skipped, leaving 2.
  EXPECT_EQ(list_.AddChosenFiles(d, {"a.wav", "", "b/c.wav", "d.mp3"}), 2) << "names without a directory part";
  EXPECT_EQ(list_.Count(), 4);
}

TEST_F(PlayListTest, ATextNamesAPlayableFileOrNothing) {
  const std::string song = dir_.Write("My Song.WAV", Bytes("RIFF"));
  const std::string list = WriteList("a.wav\n");
  const std::string fifo = dir_.File("pipe.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir_.File("folder.mp3"));
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // Quotes around a path are removed and text after the closing quote is ignored; an unclosed
  // quote, switch-like text, a missing file, a FIFO, a directory or an embedded NUL yields
  // nothing.
  const Case cases[] = {
      {song, song},
      {"\"" + song + "\"", song},
      {"\"" + song + "\" /extra", song},
      {"\"" + song, std::nullopt},
      {list, list},
      {dir_.File("missing.wav"), std::nullopt},
      {dir_.File("list.m3u.txt"), std::nullopt},
      {"/P", std::nullopt},
      {"/A", std::nullopt},
      {"", std::nullopt},
      {fifo, std::nullopt},
      {dir_.File("folder.mp3"), std::nullopt},
      {song + std::string("\0.wav", 5), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PlayList::PathFromText(c.text), c.expected) << c.text;

  EXPECT_EQ(list_.AddPath(song), 1);
  EXPECT_EQ(list_.AddPath(list), 1);
  // A path without a directory part adds nothing.
  EXPECT_EQ(list_.AddPath("relative.wav"), 0) << "no directory part";
  EXPECT_EQ(Entries(list_), (std::vector<Entry>{{"My Song.WAV", ListDirectory()}, {"a.wav", ListDirectory()}}));
  EXPECT_EQ(list_.PathOf(0), song) << "the name keeps its own spelling, so the file is found";
}

TEST_F(PlayListTest, RemovalKeepsTheSelectionOnItsItem) {
  const int d = list_.AddDirectory("/m");
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) ASSERT_TRUE(list_.AddItem(name, d));
  // An empty name, a name with "/" or a negative directory index is refused.
  EXPECT_FALSE(list_.AddItem("", d));
  EXPECT_FALSE(list_.AddItem("x/y.wav", d));
  EXPECT_FALSE(list_.AddItem("e.wav", -1));

  // Selecting c.wav at 2; removing index 0 shifts it to 1, removing d.wav after it leaves it at 1,
  // and removing the selected item itself clears it to -1.
  list_.Select(2);
  EXPECT_TRUE(list_.Remove(0));
  EXPECT_EQ(list_.Selection(), 1);
  EXPECT_EQ(list_.Item(1)->name, "c.wav");
  EXPECT_TRUE(list_.Remove(2));
  EXPECT_EQ(list_.Selection(), 1);
  EXPECT_TRUE(list_.Remove(1));
  EXPECT_EQ(list_.Selection(), -1);
  EXPECT_FALSE(list_.Remove(5));
  // An index out of range clears the selection instead of keeping the old one.
  list_.Select(7);
  EXPECT_EQ(list_.Selection(), -1);
  EXPECT_EQ(list_.Count(), 1);
  EXPECT_EQ(list_.PathOf(0), "/m/b.wav");
  EXPECT_EQ(list_.PathOf(1), std::nullopt);

  // Clear empties the directory table as well as the items.
  list_.Clear();
  EXPECT_EQ(list_.Count(), 0);
  EXPECT_EQ(list_.DirectoryCount(), 0);
}

TEST_F(PlayListTest, ReorderTakesEveryFormerPositionOnce) {
  const int d = list_.AddDirectory("/m");
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) ASSERT_TRUE(list_.AddItem(name, d));
  list_.Select(1);
  // Duplicates, a short list or an out-of-range position are refused, and the selection stays put.
  EXPECT_FALSE(list_.Reorder({0, 0, 1}));
  EXPECT_FALSE(list_.Reorder({0, 1}));
  EXPECT_FALSE(list_.Reorder({0, 1, 3}));
  EXPECT_EQ(list_.Selection(), 1);
  // Entry i gives item i's former position: {2, 0, 1} puts c.wav first and b.wav last, and a
  // successful reorder clears the selection.
  EXPECT_TRUE(list_.Reorder({2, 0, 1}));
  EXPECT_EQ(list_.Item(0)->name, "c.wav");
  EXPECT_EQ(list_.Item(2)->name, "b.wav");
  EXPECT_EQ(list_.Selection(), -1);
}

// Draws from a script, and checks that the whole script was used.
class ScriptedRandom {
 public:
  explicit ScriptedRandom(std::vector<int> draws) : draws_(std::move(draws)) {}
  std::function<int()> Function() {
    // Hands out the draws in order, then 0 for ever; it captures this, so the object must outlive
    // the function.
    return [this] { return used_ < draws_.size() ? draws_[used_++] : 0; };
  }
  // True only when every scripted draw was taken, neither fewer nor more.
  bool AllUsed() const { return used_ == draws_.size(); }

 private:
  std::vector<int> draws_;
  std::size_t used_ = 0;
};

// Each script is worked out by hand from the rules; every draw but the last
// at a position breaks one of them, so a missing rule takes another draw and
// ends elsewhere.
TEST(ShuffleOrder, FollowsTheRulesForEachSizeDrawByDraw) {
  struct Case {
    int n;
    std::vector<int> draws;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {2, {}, {1, 0}},
      // Three: shuffled twice, as the first round leaves item 0 in place.
      {3, {1, 1, 3, 2, 0, 2, 0, 2, 1}, {1, 2, 0}},
      // Four: the successor rule does not apply (3 after 0 would be refused at five).
      {4, {2, 3, 0, 1, 1, 0}, {1, 0, 3, 2}},
      // Five: at 1, 3 is the former successor of the item at 0 (2); at 2, the
      // item at 0 came from 2; at 4, the item at 1 came from 4 and the item at
      // 4 came from 0. Draws are taken modulo n.
      {5, {5, 2, 3, 9, 0, 4, 2, 1, 10, 7}, {2, 4, 0, 1, 3}},
  };
  for (const Case& c : cases) {
    ScriptedRandom random(c.draws);
    EXPECT_EQ(ShuffleOrder(c.n, random.Function()), c.expected) << c.n << " items";
    // Leftover draws mean the shuffle accepted a position whose draw the script expects it to
    // refuse.
    EXPECT_TRUE(random.AllUsed()) << c.n << " items";
  }
  // One item has nowhere else to go, and no items give an empty order.
  EXPECT_EQ(ShuffleOrder(1, [] { return 0; }), std::vector<int>{0});
  EXPECT_TRUE(ShuffleOrder(0, [] { return 0; }).empty());
}

// Across 200 seeds and sizes 2 to 12, the result must be a permutation that leaves no item at its
// own index.
TEST(ShuffleOrder, WithTheCLibraryGeneratorNoItemStaysInPlace) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::srand(seed);
    for (int n = 2; n <= 12; ++n) {
      const std::vector<int> order = ShuffleOrder(n, [] { return std::rand(); });
      std::vector<int> sorted = order;
      std::ranges::sort(sorted);
      for (int k = 0; k < n; ++k) {
        ASSERT_EQ(sorted[static_cast<std::size_t>(k)], k) << "not a permutation: seed " << seed << ", " << n;
        ASSERT_NE(order[static_cast<std::size_t>(k)], k) << "in place: seed " << seed << ", " << n << ", " << k;
      }
    }
  }
}

}  // namespace
}  // namespace calyra
