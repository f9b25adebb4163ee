/*
 * Escapes each control byte below 0x20 and DEL as a lowercase \xNN pair, so 0x1B becomes "\x1b",
 * and copies every other byte unchanged, UTF-8 sequences included.
 */
#include "tools/printable.h"

namespace calyra::cli {

std::string Printable(std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown.push_back(kHex[byte >> 4]);
      shown.push_back(kHex[byte & 0xF]);
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

}  // namespace calyra::cli
