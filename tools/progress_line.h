#pragma once

#include <string>
#include <string_view>

namespace calyra::cli {

// What the terminal player shows of the song being played.
struct ProgressParts {
  int index = 0;  // from 1
  int count = 0;
  std::string_view name;  // as the file system spells it, control characters included
  std::string position;   // "0:12.5"
  std::string length;
  std::string leftMeter;
  std::string rightMeter;
  bool paused = false;
};

// "[2/5] name.wav  0:12.5 / 3:00.1  L ####---  R ####---  paused", made to fit
// `columns` terminal columns without wrapping (the last column is left free:
// some terminals wrap when it is written). The name is shortened in its
// middle first, then the meters narrow and go, then the rest is cut. Control characters
// in the name are shown escaped. A column is a UTF-8 character.
std::string FitProgressLine(const ProgressParts& parts, int columns);

// The columns the text takes: its UTF-8 characters.
std::size_t Columns(std::string_view text);

}  // namespace calyra::cli
