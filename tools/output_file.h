#pragma once

#include <optional>
#include <span>
#include <string>

namespace calyra::cli {

// The file a command writes (decode's raw samples, render's WAV), made so
// that nothing the user has is lost: the output is never one of the inputs
// (compared by device and inode, so other names for the same file count),
// an existing file is replaced only when the user said --force, and the
// bytes go to a temporary file in the output's directory that is renamed
// into place only by Commit. A failed or abandoned output leaves nothing
// behind, and an existing file stays as it was.
//
// Not thread-safe; the object must outlive every writer of TemporaryPath().
class OutputFile {
 public:
  // Checks the output against the inputs and creates the temporary file.
  // Nothing, with one line in `error` naming the file and the reason, when the
  // output may not or cannot be written.
  static std::optional<OutputFile> Create(const std::string& path, std::span<const std::string> inputs, bool force,
                                          std::string& error);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~OutputFile();

  // Where the writer puts the bytes; it exists, empty, from Create on.
  const std::string& TemporaryPath() const { return temporary_; }
  // Moves the temporary file to the output's name. Without --force an output
  // that appeared meanwhile is not replaced. False with `error` set; the
  // temporary file is then removed.
  bool Commit(std::string& error);
  // The text with the temporary file's name replaced by the output's, for the
  // messages of writers that only know the temporary file.
  std::string InUserTerms(std::string text) const;

 private:
  OutputFile(std::string path, std::string temporary, bool force);

  std::string path_;
  std::string temporary_;  // empty once committed or moved from
  bool force_ = false;
};

}  // namespace calyra::cli
