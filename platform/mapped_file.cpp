#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace calyra {
namespace {

// Pages are given back and read ahead a stretch at a time, so that a song
// costs one system call per stretch rather than one per block.
constexpr std::uint64_t kStretchBytes = 1 << 20;
// Kept behind the reading position: an MPEG frame reaches back into the one
// before it, and a sample-rate converter's window behind its position.
constexpr std::uint64_t kKeepBehindBytes = 256 << 10;

}  // namespace

MappedFile::MappedFile(const std::string& path, bool readOnly) {
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files pass below.
  // O_CLOEXEC keeps the descriptor out of any program we start.
  const int file = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) {
    // Opening a directory for writing fails before it could be looked at.
    failure_ = errno == ENOENT ? "no such file" : errno == EISDIR ? "is a directory" : std::strerror(errno);
    return;
  }

  struct stat info {};
  const char* refusal = nullptr;
  if (fstat(file, &info) != 0) {
    refusal = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    refusal = "is a directory";
  } else if (!S_ISREG(info.st_mode)) {
    refusal = "not a regular file";
  } else if (info.st_size <= 0) {
    refusal = "empty";
  } else if (static_cast<std::uint64_t>(info.st_size) > kMaxSize) {
    refusal = "larger than 4 GiB";
  }
  if (refusal != nullptr) {
    failure_ = refusal;
    ::close(file);
    return;
  }
  const auto size = static_cast<std::size_t>(info.st_size);

  const int protection = readOnly ? PROT_READ : PROT_READ | PROT_WRITE;
  void* view = mmap(nullptr, size, protection, MAP_SHARED, file, 0);
  if (view == MAP_FAILED) {
    failure_ = std::string("cannot be mapped: ") + std::strerror(errno);
    ::close(file);
    return;
  }
  MappedRegionGuard guard(view, size, !readOnly);
  if (!guard.IsActive()) {
    failure_ = "too many files open at once";
    munmap(view, size);
    ::close(file);
    return;
  }
  posix_madvise(view, size, POSIX_MADV_SEQUENTIAL);

  file_ = file;
  view_ = static_cast<std::uint8_t*>(view);
  size_ = static_cast<std::uint32_t>(size);
  writable_ = !readOnly;
  guard_ = std::move(guard);
  name_ = path;
}

void MappedFile::ReadingAt(std::uint64_t offsetBytes) {
  if (size_ == 0) return;
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t offset = std::min<std::uint64_t>(offsetBytes, size_);
  // A seek back: the pages from here on will be read again.
  if (offset < releasedTo_) releasedTo_ = offset / page * page;
  if (offset < aheadTo_ && aheadTo_ - offset > 2 * kStretchBytes) aheadTo_ = offset;

  const std::uint64_t releaseTo = offset > kKeepBehindBytes ? (offset - kKeepBehindBytes) / page * page : 0;
  if (releaseTo >= releasedTo_ + kStretchBytes) {
    // Not posix_madvise: its DONTNEED does nothing on Linux.
    madvise(view_ + releasedTo_, releaseTo - releasedTo_, MADV_DONTNEED);
    releasedTo_ = releaseTo;
  }
  if (offset + kStretchBytes > aheadTo_ && aheadTo_ < size_) {
    const std::uint64_t from = std::max(aheadTo_, offset / page * page);
    const std::uint64_t to = std::min<std::uint64_t>(from + 2 * kStretchBytes, size_);
    madvise(view_ + from, to - from, MADV_WILLNEED);
    aheadTo_ = to;
  }
}

void MappedFile::ReleaseAll() {
  if (size_ == 0) return;
  madvise(view_, size_, MADV_DONTNEED);
  releasedTo_ = 0;
  aheadTo_ = 0;
}

void MappedFile::Close() {
  if (size_ == 0) return;
  guard_.Release();
  munmap(view_, size_);
  ::close(file_);
  view_ = nullptr;
  file_ = -1;
  size_ = 0;
  releasedTo_ = 0;
  aheadTo_ = 0;
  writable_ = false;
}

}  // namespace calyra
