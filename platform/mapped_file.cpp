#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace calyra {

MappedFile::MappedFile(const std::string& path, bool readOnly) {
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files pass below.
  // O_CLOEXEC keeps the descriptor out of any program we start.
  const int file = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) return;

  struct stat info {};
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
      static_cast<std::uint64_t>(info.st_size) > kMaxSize) {
    ::close(file);
    return;
  }
  const auto size = static_cast<std::size_t>(info.st_size);

  const int protection = readOnly ? PROT_READ : PROT_READ | PROT_WRITE;
  void* view = mmap(nullptr, size, protection, MAP_SHARED, file, 0);
  if (view == MAP_FAILED) {
    ::close(file);
    return;
  }
  MappedRegionGuard guard(view, size, !readOnly);
  if (!guard.IsActive()) {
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
