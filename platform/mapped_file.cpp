#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace calyra {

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

void MappedFile::Close() {
  if (size_ == 0) return;
  guard_.Release();
  munmap(view_, size_);
  ::close(file_);
  view_ = nullptr;
  file_ = -1;
  size_ = 0;
  writable_ = false;
}

}  // namespace calyra
