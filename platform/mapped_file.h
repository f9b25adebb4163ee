#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/mapped_region_guard.h"

namespace calyra {

// A whole media file mapped into memory; the readers parse and decode straight
// out of the view, with no reads and no copies. Size() == 0 means "not open": a
// missing, empty or non-regular file, one of 4 GiB or more, a failed mapping, or
// after Close. Nothing is left open on failure.
//
// Another program may truncate the file while it is mapped: the pages that are
// gone then read as zeros and Faulted() turns true (see MappedRegionGuard).
// Open and Close are not thread-safe; the view may be read from any thread while
// the object is open.
class MappedFile {
 public:
  static constexpr std::uint64_t kMaxSize = 0xFFFFFFFF;

  // The player always maps read-only; with readOnly false the view is writable
  // and writes reach the file.
  explicit MappedFile(const std::string& path, bool readOnly = true);
  ~MappedFile() { Close(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Releases the view and the file. Harmless when not open; may be called any
  // number of times.
  void Close();

  bool IsOpen() const { return size_ != 0; }
  // Why the file did not open, in the user's terms ("no such file", "is a
  // directory", "not a regular file", "empty", "larger than 4 GiB", or the
  // system's reason); empty once open.
  const std::string& Failure() const { return failure_; }
  std::uint32_t Size() const { return size_; }
  const std::uint8_t* View() const { return view_; }
  // Null unless the file was opened with readOnly false.
  std::uint8_t* WritableView() { return writable_ ? view_ : nullptr; }
  std::span<const std::uint8_t> Bytes() const { return {view_, size_}; }
  // The path, set once the view has been mapped.
  const std::string& Name() const { return name_; }
  bool Faulted() const { return guard_.Faulted(); }

  // Tells the mapping that the file is read front to back and has got to
  // offsetBytes: pages well behind it are given back (they read again from
  // the file if a seek goes back) and the stretch ahead of it is asked to be
  // read in, so a song of any length keeps a few megabytes resident. Cheap
  // between stretches; call it after every block read. A no-op when not open.
  void ReadingAt(std::uint64_t offsetBytes);
  // Gives back every page read so far (after a scan of the whole file).
  void ReleaseAll();

 private:
  std::string name_;
  std::string failure_;
  int file_ = -1;
  std::uint32_t size_ = 0;
  std::uint8_t* view_ = nullptr;
  bool writable_ = false;
  MappedRegionGuard guard_;
  // Pages below releasedTo_ have been given back; read-ahead was asked up to aheadTo_.
  std::uint64_t releasedTo_ = 0;
  std::uint64_t aheadTo_ = 0;
};

}  // namespace calyra
