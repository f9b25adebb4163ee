/*
 * Writes a command's output through a hidden temporary file beside the destination. Create checks
 * the destination, makes the temporary file empty and closed, and returns an object holding the
 * destination, the temporary name and the force flag. The writer fills TemporaryPath, then Commit
 * moves that file onto the destination. An empty temporary_ marks an object that was committed or
 * moved from, and the destructor removes the temporary file only while that name is still set.
 */
#include "tools/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace calyra::cli {
namespace {

std::string CannotWrite(const std::string& path, const std::string& why) { return "cannot write " + path + ": " + why; }

// Which directory a new file of that name lands in, and its own name there.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  // "out/a.wav" gives {"out", "a.wav"}, "/a.wav" gives {"/", "a.wav"}, "a.wav" gives {".",
  // "a.wav"}, and "out/" gives an empty name, which Create refuses.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Two paths name the same file when device and inode agree, so hard links match, and so do
// symbolic links, since stat follows them.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::optional<OutputFile> OutputFile::Create(const std::string& path, std::span<const std::string> inputs,
                                             bool force, std::string& error) {
  const auto [directory, name] = SplitPath(path);
  if (name.empty()) {
    error = CannotWrite(path, "no file name");
    return std::nullopt;
  }
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    // The inputs are checked before the type and --force checks, so an output naming an input is
    // refused even with --force.
    for (const std::string& input : inputs) {
      struct stat other {};
      if (::stat(input.c_str(), &other) == 0 && SameFile(existing, other)) {
        error = "refusing to write over an input file: " + path;
        return std::nullopt;
      }
    }
    if (S_ISDIR(existing.st_mode)) {
      error = CannotWrite(path, "is a directory");
      return std::nullopt;
    }
    // A device or a pipe cannot be replaced by a rename, and must not be.
    if (!S_ISREG(existing.st_mode)) {
      error = CannotWrite(path, "not a regular file");
      return std::nullopt;
    }
    if (!force) {
      error = path + " exists: add --force to replace it";
      return std::nullopt;
    }
  } else if (errno != ENOENT) {
    error = CannotWrite(path, std::strerror(errno));
    return std::nullopt;
  }

  // The same directory keeps Commit's rename on one file system. mkostemp replaces the six X's in
  // place, so "out/a.wav" becomes "out/.a.wav." plus six unique characters.
  std::string temporary = directory + "/." + name + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = CannotWrite(path, std::strerror(errno));
    return std::nullopt;
  }
  // mkostemp makes the file private; the output gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const bool ready = ::fchmod(fd, 0666 & ~mask) == 0;
  // errno is saved because close may overwrite it.
  const int savedErrno = errno;
  ::close(fd);
  if (!ready) {
    ::unlink(temporary.c_str());
    error = CannotWrite(path, std::strerror(savedErrno));
    return std::nullopt;
  }
  return OutputFile(path, std::move(temporary), force);
}

OutputFile::OutputFile(std::string path, std::string temporary, bool force)
    : path_(std::move(path)), temporary_(std::move(temporary)), force_(force) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::exchange(other.temporary_, {})), force_(other.force_) {}

OutputFile::~OutputFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool OutputFile::Commit(std::string& error) {
  int result = 0;
  if (force_) {
    // rename replaces an existing destination in one step.
    result = ::rename(temporary_.c_str(), path_.c_str());
  } else {
    result = ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
    // A file system without the flag: a hard link fails just as well on an existing name.
    if (result != 0 && errno == EINVAL) {
      // link fails with EEXIST on an existing name. On success the temporary name is removed, so
      // only the output remains.
      result = ::link(temporary_.c_str(), path_.c_str());
      if (result == 0) ::unlink(temporary_.c_str());
    }
  }
  if (result != 0) {
    error = errno == EEXIST ? path_ + " exists: add --force to replace it" : CannotWrite(path_, std::strerror(errno));
    return false;
  }
  // On failure temporary_ stays set, so the destructor still deletes the temporary file.
  temporary_.clear();
  return true;
}

std::string OutputFile::InUserTerms(std::string text) const {
  if (temporary_.empty()) return text;
  for (std::size_t at = text.find(temporary_); at != std::string::npos;
       at = text.find(temporary_, at + path_.size())) {
    text.replace(at, temporary_.size(), path_);
  }
  return text;
}

}  // namespace calyra::cli
