#pragma once

#include <string>
#include <string_view>

namespace calyra::cli {

// Text from outside (file names, list entries) as it may be shown on a
// terminal: control characters and DEL as \xNN, so that none can move the
// cursor, change colours or retitle the window; a backslash stays as it is.
std::string Printable(std::string_view text);

}  // namespace calyra::cli
