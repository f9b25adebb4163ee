#pragma once

// A long read-only view made of one short tile mapped over and over: hours of
// synthesised media in a few kilobytes of memory, without writing a file. The
// tile's length must be a multiple of the page size.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace calyra::test {

class TiledView {
 public:
  // The view holds `bytes` bytes (rounded up to whole tiles); Bytes() is empty
  // when the mapping could not be made.
  TiledView(const std::vector<std::uint8_t>& tile, std::size_t bytes) {
    const std::size_t tiles = (bytes + tile.size() - 1) / tile.size();
    const int fd = memfd_create("calyra-tile", MFD_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, tile.data(), tile.size()) != static_cast<ssize_t>(tile.size())) {
      close(fd);
      return;
    }
    length_ = tiles * tile.size();
    // Reserve the whole range, then lay the tile over each part of it.
    void* base = mmap(nullptr, length_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    bool mapped = base != MAP_FAILED;
    for (std::size_t i = 0; mapped && i < tiles; ++i) {
      void* at = static_cast<std::uint8_t*>(base) + i * tile.size();
      mapped = mmap(at, tile.size(), PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
    }
    close(fd);
    if (base == MAP_FAILED) {
      length_ = 0;
      return;
    }
    base_ = static_cast<std::uint8_t*>(base);
    if (mapped) bytes_ = {base_, bytes};
  }
  ~TiledView() {
    if (base_ != nullptr) munmap(base_, length_);
  }
  TiledView(const TiledView&) = delete;
  TiledView& operator=(const TiledView&) = delete;

  std::span<const std::uint8_t> Bytes() const { return bytes_; }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t length_ = 0;
  std::span<const std::uint8_t> bytes_;
};

}  // namespace calyra::test
