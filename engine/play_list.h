#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calyra {

// One entry of the play list: a file name and the directory it lives in, kept
// once in the list's directory table and referred to by index.
struct PlayListItem {
  std::string name;
  int directory = -1;

  bool operator==(const PlayListItem&) const = default;
};

// Told about an entry of a ".m3u" list that is skipped: the entry as written
// (or the list, for a damaged line) and why, in the user's terms.
using PlayListWarning = std::function<void(const std::string& entry, const std::string& why)>;

// The play list: items in the order they were added, the table of their
// directories (at most kMaxDirectories, shared by every item from one
// directory) and the selection. It knows nothing of the engine; the
// PlayerController plays from it.
//
// Paths are POSIX: an item's path is its directory, "/" and its name. The
// directory "" is the root. Paths of any length work; only ".m3u" lines are
// limited (kMaxLineChars).
//
// Thread-safe: every member takes the list's own lock, so the window's thread
// may change the list while the controller's threads read it.
class PlayList {
 public:
  static constexpr int kMaxDirectories = 64;
  // Characters of a ".m3u" line that are read; the rest of a longer line is
  // dropped.
  static constexpr std::size_t kMaxLineChars = 255;

  PlayList() = default;
  PlayList(const PlayList&) = delete;
  PlayList& operator=(const PlayList&) = delete;

  // The index of the entry that equals `directory` exactly, else a new entry;
  // -1 when the table is full. A directory has no trailing "/".
  int AddDirectory(const std::string& directory);
  int DirectoryCount() const;
  bool DirectoryTableFull() const { return DirectoryCount() >= kMaxDirectories; }
  std::optional<std::string> Directory(int index) const;

  // Appends an item; false when `directory` is not an entry of the table.
  bool AddItem(std::string name, int directory);
  int Count() const;
  std::optional<PlayListItem> Item(int index) const;
  std::vector<PlayListItem> Items() const;
  // Directory + "/" + name; nothing when there is no such item.
  std::optional<std::string> PathOf(int index) const;
  // Removes an item; a selection after it moves up with it, a selection on it
  // is cleared. False when there is no such item.
  bool Remove(int index);
  // Empties the list and the directory table; nothing is selected.
  void Clear();
  // Replaces the items by `order`, which lists every former position once
  // (see ShuffleOrder); the selection is cleared. False (nothing changed)
  // when it does not.
  bool Reorder(const std::vector<int>& order);

  // The selected item, -1 for none.
  int Selection() const;
  // Selects an item; an index without an item clears the selection.
  void Select(int index);

  // Files chosen in the file-open dialog, all in `directory`. The first name's
  // extension decides: ".m3u" reads every name as a play list (stopping at the
  // first that cannot be opened), anything else adds every name as an item.
  // Does nothing when the directory table is full or the first name has no
  // extension. Returns the number of items added.
  int AddChosenFiles(const std::string& directory, const std::vector<std::string>& names);
  // Adds what a ".m3u" play list names, and what the lists it names name;
  // see the .cpp for the rules. Entries that are skipped are told to `warn`
  // (may be empty), one call each. Returns the number of items added, or -1
  // when the list cannot be opened (it must be a regular file). The items'
  // files are not looked at: one that cannot be played is skipped when played.
  int ReadPlaylist(const std::string& m3uPath, const PlayListWarning& warn = {});
  // A path given on the command line or by a second instance, as far as it can
  // be opened: without surrounding double quotes; with the extension ".wav",
  // ".mp3" or ".m3u" in any case; naming a regular file that opens for
  // reading. Nothing when it does not qualify.
  static std::optional<std::string> PathFromText(std::string_view text);
  // Adds a path that PathFromText accepted: a ".m3u" list is read, any other
  // file becomes one item. Returns the number of items added.
  int AddPath(const std::string& path);

 private:
  // A list already read in this ReadPlaylist: its device and inode.
  using FileIdentity = std::pair<unsigned long long, unsigned long long>;
  struct ListContext {
    std::string listDirectory;
    const PlayListWarning& warn;
    std::vector<FileIdentity>& read;
  };

  int AddDirectoryLocked(const std::string& directory);
  int ReadPlaylistOnce(const std::string& m3uPath, const PlayListWarning& warn, std::vector<FileIdentity>& read);
  // One line of a ".m3u" list, without its blanks; false when reading must
  // stop (the table is full).
  bool AddPlaylistLine(std::string_view line, const ListContext& context, int& added);

  mutable std::mutex mutex_;
  std::vector<PlayListItem> items_;
  std::vector<std::string> directories_;
  int selection_ = -1;
};

// The order in which Shuffle puts n items: entry k is the former position of
// the item that goes to position k. Draws `random() % n` with these rules:
// two items swap; three are shuffled until none is at its former position;
// from four on, each position k in turn is swapped with a drawn position r
// such that neither item lands on its former position and, from five on, the
// item coming to k is not the former successor of the item now at k - 1 and
// the first position never keeps the former first item.
std::vector<int> ShuffleOrder(int n, const std::function<int()>& random);

}  // namespace calyra
