#include "engine/play_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <numeric>
#include <utility>

namespace calyra {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Opens a regular file for reading. Devices and pipes are refused: opening
// them could block and reading them might never end.
FileHandle OpenRegularFile(const std::string& path) {
  if (HasNul(path)) return nullptr;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  return FileHandle(file);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text from its last "." on, compared without regard to case; the name
// keeps its own spelling, as the file system needs it.
bool HasExtension(std::string_view text, std::string_view extension) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || text.size() - dot != extension.size()) return false;
  return std::ranges::equal(text.substr(dot), extension, [](char a, char b) { return Lower(a) == b; });
}

bool IsSongName(std::string_view text) { return HasExtension(text, ".wav") || HasExtension(text, ".mp3"); }
bool IsPlaylistName(std::string_view text) { return HasExtension(text, ".m3u"); }

bool IsWebAddress(std::string_view line) { return line.starts_with("http:") || line.starts_with("https:"); }

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kFileScheme = "file://";

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "file:///a%20b.mp3" or "file://localhost/a%20b.mp3" is "/a b.mp3"; nothing
// for another host, a bad escape or a NUL byte.
std::optional<std::string> PathFromFileUrl(std::string_view url) {
  url.remove_prefix(kFileScheme.size());
  if (url.starts_with("localhost/")) url.remove_prefix(std::string_view("localhost").size());
  if (!url.starts_with('/')) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') {
      path.push_back(url[i]);
      continue;
    }
    if (i + 2 >= url.size() || HexValue(url[i + 1]) < 0 || HexValue(url[i + 2]) < 0) return std::nullopt;
    path.push_back(static_cast<char>(HexValue(url[i + 1]) * 16 + HexValue(url[i + 2])));
    i += 2;
  }
  if (HasNul(path)) return std::nullopt;
  return path;
}

bool ValidName(std::string_view name) {
  return !name.empty() && !HasNul(name) && name.find('/') == std::string_view::npos;
}

}  // namespace

int PlayList::AddDirectoryLocked(const std::string& directory) {
  const auto found = std::ranges::find(directories_, directory);
  if (found != directories_.end()) return static_cast<int>(found - directories_.begin());
  if (directories_.size() >= kMaxDirectories || HasNul(directory)) return -1;
  directories_.push_back(directory);
  return static_cast<int>(directories_.size()) - 1;
}

int PlayList::AddDirectory(const std::string& directory) {
  const std::lock_guard lock(mutex_);
  return AddDirectoryLocked(directory);
}

int PlayList::DirectoryCount() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(directories_.size());
}

std::optional<std::string> PlayList::Directory(int index) const {
  const std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int>(directories_.size())) return std::nullopt;
  return directories_[static_cast<std::size_t>(index)];
}

bool PlayList::AddItem(std::string name, int directory) {
  const std::lock_guard lock(mutex_);
  if (!ValidName(name) || directory < 0 || directory >= static_cast<int>(directories_.size())) return false;
  items_.push_back({std::move(name), directory});
  return true;
}

int PlayList::Count() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(items_.size());
}

std::optional<PlayListItem> PlayList::Item(int index) const {
  const std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int>(items_.size())) return std::nullopt;
  return items_[static_cast<std::size_t>(index)];
}

std::vector<PlayListItem> PlayList::Items() const {
  const std::lock_guard lock(mutex_);
  return items_;
}

std::optional<std::string> PlayList::PathOf(int index) const {
  const std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int>(items_.size())) return std::nullopt;
  const PlayListItem& item = items_[static_cast<std::size_t>(index)];
  return directories_[static_cast<std::size_t>(item.directory)] + "/" + item.name;
}

bool PlayList::Remove(int index) {
  const std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int>(items_.size())) return false;
  items_.erase(items_.begin() + index);
  if (selection_ == index) {
    selection_ = -1;
  } else if (selection_ > index) {
    --selection_;
  }
  return true;
}

void PlayList::Clear() {
  const std::lock_guard lock(mutex_);
  items_.clear();
  directories_.clear();
  selection_ = -1;
}

bool PlayList::Reorder(const std::vector<int>& order) {
  const std::lock_guard lock(mutex_);
  if (order.size() != items_.size()) return false;
  std::vector<bool> seen(items_.size(), false);
  for (const int from : order) {
    if (from < 0 || from >= static_cast<int>(items_.size()) || seen[static_cast<std::size_t>(from)]) return false;
    seen[static_cast<std::size_t>(from)] = true;
  }
  std::vector<PlayListItem> reordered;
  reordered.reserve(items_.size());
  for (const int from : order) reordered.push_back(std::move(items_[static_cast<std::size_t>(from)]));
  items_ = std::move(reordered);
  selection_ = -1;
  return true;
}

int PlayList::Selection() const {
  const std::lock_guard lock(mutex_);
  return selection_;
}

void PlayList::Select(int index) {
  const std::lock_guard lock(mutex_);
  selection_ = index >= 0 && index < static_cast<int>(items_.size()) ? index : -1;
}

int PlayList::AddChosenFiles(const std::string& directory, const std::vector<std::string>& names) {
  if (DirectoryTableFull() || names.empty() || names.front().find('.') == std::string::npos) return 0;
  int added = 0;
  if (IsPlaylistName(names.front())) {
    for (const std::string& name : names) {
      const int read = ReadPlaylist(directory + "/" + name);
      if (read < 0) break;
      added += read;
    }
    return added;
  }
  const int index = AddDirectory(directory);
  if (index < 0) return 0;
  for (const std::string& name : names) {
    if (AddItem(name, index)) ++added;
  }
  return added;
}

// The ".m3u" format as the player reads it: CR or LF ends a line; a UTF-8
// byte-order mark before the first line and blanks around a line are dropped;
// empty lines and comments ("#", "#EXTM3U" and "#EXTINF" included) are
// skipped; only the first kMaxLineChars characters of a line count. Skipped,
// with a warning: web addresses, lines holding a NUL byte, lines without a
// ".wav", ".mp3" or ".m3u" extension (in any case). A "file://" address is
// the absolute path it names, percent-decoded. A line is a path in one of two
// forms:
// - POSIX: a bare name is a file in the list's own directory; a path starting
//   with "/" is absolute; any other path is relative to the list's directory.
// - Windows, for lists written there: a line holding a backslash, or with a
//   drive letter ("C:"). Backslashes separate the directories. A drive letter
//   cannot exist here and is dropped: the rest is read as an absolute path
//   ("C:\Music\a.mp3" is "/Music/a.mp3"). Without one the path is relative to
//   the list's directory, even when it starts with a backslash.
// A ".m3u" line is read as a list in its turn, each list once per call, so
// lists naming each other end. Reading stops when the directory table is full.
int PlayList::ReadPlaylist(const std::string& m3uPath, const PlayListWarning& warn) {
  std::vector<FileIdentity> read;
  return ReadPlaylistOnce(m3uPath, warn, read);
}

int PlayList::ReadPlaylistOnce(const std::string& m3uPath, const PlayListWarning& warn,
                               std::vector<FileIdentity>& read) {
  const FileHandle file = OpenRegularFile(m3uPath);
  if (!file) return -1;
  struct stat status {};
  if (::fstat(::fileno(file.get()), &status) != 0) return -1;
  const FileIdentity identity{status.st_dev, status.st_ino};
  if (std::ranges::find(read, identity) != read.end()) return 0;
  read.push_back(identity);
  const std::size_t slash = m3uPath.rfind('/');
  if (slash == std::string::npos) return 0;
  const ListContext context{m3uPath.substr(0, slash), warn, read};

  int added = 0;
  std::string line;
  std::size_t lineChars = 0;
  bool holdsNul = false;
  std::size_t lineNumber = 0;  // of the line being read, from 1
  bool afterCr = false;
  // False once the table is full: the rest of the list is not read.
  const auto endLine = [&] {
    std::string_view text = line;
    if (++lineNumber == 1 && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    text = TrimBlanks(text);
    bool more = true;
    if (holdsNul) {
      if (warn) warn("line " + std::to_string(lineNumber), "it holds a NUL byte");
    } else if (!text.empty()) {
      more = AddPlaylistLine(text, context, added);
    }
    line.clear();
    lineChars = 0;
    holdsNul = false;
    return more;
  };
  std::array<char, 16384> chunk{};
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    if (got == 0) break;
    for (std::size_t i = 0; i < got; ++i) {
      const char c = chunk[i];
      // CR LF ends one line.
      const bool secondHalf = c == '\n' && afterCr;
      afterCr = c == '\r';
      if (secondHalf) continue;
      if (c == '\r' || c == '\n') {
        if (!endLine()) return added;
        continue;
      }
      holdsNul = holdsNul || c == '\0';
      if (lineChars++ < kMaxLineChars) line.push_back(c);
    }
  }
  endLine();
  return added;
}

bool PlayList::AddPlaylistLine(std::string_view line, const ListContext& context, int& added) {
  if (line.starts_with('#')) return true;
  const auto skip = [&](const std::string& why) {
    if (context.warn) context.warn(std::string(line), why);
    return true;
  };
  std::string path(line);
  if (line.starts_with(kFileScheme)) {
    const std::optional<std::string> local = PathFromFileUrl(line);
    if (!local) return skip("not a local file address");
    path = *local;
  } else if (IsWebAddress(line)) {
    return skip("web addresses are not played");
  }
  const bool nestedList = IsPlaylistName(path);
  if (!nestedList && !IsSongName(path)) return skip("not a .wav, .mp3 or .m3u file");

  bool absolute = path.starts_with('/');
  const bool driveLetter = path.size() >= 2 && path[1] == ':';
  if (driveLetter || path.find('\\') != std::string::npos) {
    if (driveLetter) path.erase(0, 2);
    std::ranges::replace(path, '\\', '/');
    absolute = driveLetter;
    if (absolute && !path.starts_with('/')) path.insert(0, 1, '/');
    if (!absolute) path.erase(0, path.find_first_not_of('/'));
  }

  const std::size_t slash = path.rfind('/');
  std::string directory = context.listDirectory;
  std::string name = path;
  if (slash != std::string::npos) {
    const std::string part = path.substr(0, slash);
    directory = absolute ? part : context.listDirectory + "/" + part;
    name = path.substr(slash + 1);
  }
  if (nestedList) {
    const int read = ReadPlaylistOnce(directory + "/" + name, context.warn, context.read);
    if (read < 0) return skip("the play list cannot be read");
    added += read;
    return !DirectoryTableFull();
  }
  const std::lock_guard lock(mutex_);
  const int index = AddDirectoryLocked(directory);
  if (index < 0) {
    skip("the play list holds songs of " + std::to_string(kMaxDirectories) + " directories at most");
    return false;
  }
  if (ValidName(name)) {
    items_.push_back({std::move(name), index});
    ++added;
  }
  return true;
}

std::optional<std::string> PlayList::PathFromText(std::string_view text) {
  if (text.starts_with('"')) {
    const std::size_t close = text.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    text = text.substr(1, close - 1);
  }
  if (!IsSongName(text) && !IsPlaylistName(text)) return std::nullopt;
  std::string path(text);
  if (!OpenRegularFile(path)) return std::nullopt;
  return path;
}

int PlayList::AddPath(const std::string& path) {
  if (IsPlaylistName(path)) return std::max(ReadPlaylist(path), 0);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return 0;
  const int index = AddDirectory(path.substr(0, slash));
  return index >= 0 && AddItem(path.substr(slash + 1), index) ? 1 : 0;
}

std::vector<int> ShuffleOrder(int n, const std::function<int()>& random) {
  std::vector<int> from(static_cast<std::size_t>(std::max(n, 0)));
  std::iota(from.begin(), from.end(), 0);
  if (n < 2) return from;
  const auto at = [&](int position) -> int& { return from[static_cast<std::size_t>(position)]; };
  const auto draw = [&] { return (random() % n + n) % n; };
  if (n == 2) {
    std::swap(at(0), at(1));
    return from;
  }
  if (n == 3) {
    const auto anyInPlace = [&] {
      for (int k = 0; k < n; ++k) {
        if (at(k) == k) return true;
      }
      return false;
    };
    while (anyInPlace()) {
      for (int k = 0; k < n; ++k) {
        int r = draw();
        while (r == k || at(r) == k) r = draw();
        std::swap(at(k), at(r));
      }
    }
    return from;
  }
  // No swap puts an item on its former position, so every position holds
  // another item once it has had its turn: nothing stays where it was.
  const auto allowed = [&](int k, int r) {
    if (r == k || at(r) == k || at(k) == r) return false;
    return n < 5 || k == 0 || at(r) != at(k - 1) + 1;
  };
  for (int k = 0; k < n; ++k) {
    int r = draw();
    while (!allowed(k, r)) r = draw();
    std::swap(at(k), at(r));
  }
  return from;
}

}  // namespace calyra
