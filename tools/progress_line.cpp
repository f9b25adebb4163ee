#include "tools/progress_line.h"

#include <algorithm>

#include "tools/printable.h"

namespace calyra::cli {
namespace {

constexpr std::string_view kEllipsis = "...";
// A shortened name keeps at least this many columns besides the ellipsis
// before the meters narrow; they narrow to kMinMeterChars, then go.
constexpr std::size_t kMinNameColumns = 20;
constexpr std::size_t kMinMeterChars = 5;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `columns` characters of the text, never half a character.
std::string_view Head(std::string_view text, std::size_t columns) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    if (IsContinuationByte(text[at])) continue;
    if (seen++ == columns) break;
  }
  return text.substr(0, at);
}

// The last `columns` characters of the text.
std::string_view Tail(std::string_view text, std::size_t columns) {
  const std::size_t total = Columns(text);
  if (columns >= total) return text;
  std::string_view rest = text;
  rest.remove_prefix(Head(text, total - columns).size());
  return rest;
}

std::string Shortened(const std::string& name, std::size_t columns) {
  if (Columns(name) <= columns) return name;
  const std::size_t keep = columns > kEllipsis.size() ? columns - kEllipsis.size() : 0;
  // The end of a name tells songs of one album apart; it gets the larger half.
  const std::size_t front = keep / 2;
  return std::string(Head(name, front)) + std::string(kEllipsis) + std::string(Tail(name, keep - front));
}

// The bar drawn with fewer characters, as full as it was.
std::string Narrowed(const std::string& meter, std::size_t chars) {
  if (meter.empty() || chars >= meter.size()) return meter;
  const std::size_t filled = static_cast<std::size_t>(std::count(meter.begin(), meter.end(), '#'));
  const std::size_t hashes = (filled * chars + meter.size() / 2) / meter.size();
  return std::string(hashes, '#') + std::string(chars - hashes, '-');
}

}  // namespace

std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  for (const char c : text) columns += IsContinuationByte(c) ? 0 : 1;
  return columns;
}

std::string FitProgressLine(const ProgressParts& parts, int columns) {
  const std::size_t width = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
  const std::string number = "[" + std::to_string(parts.index) + "/" + std::to_string(parts.count) + "] ";
  const std::string times = "  " + parts.position + " / " + parts.length;
  const std::string paused = parts.paused ? "  paused" : "";
  const std::string name = Printable(parts.name);

  const std::size_t fixed = Columns(number) + Columns(times) + Columns(paused);
  const std::size_t nameNeeds = std::min(Columns(name), kMinNameColumns + kEllipsis.size());
  const std::size_t meterChars = std::max(parts.leftMeter.size(), parts.rightMeter.size());
  // From the widest meters to none (0).
  for (std::size_t chars = meterChars;; chars = chars > kMinMeterChars ? chars - 1 : 0) {
    const std::string meters =
        chars == 0 ? std::string()
                   : "  L " + Narrowed(parts.leftMeter, chars) + "  R " + Narrowed(parts.rightMeter, chars);
    const std::size_t others = fixed + Columns(meters);
    const std::size_t nameRoom = width > others ? width - others : 0;
    if (nameRoom >= nameNeeds) return number + Shortened(name, nameRoom) + times + meters + paused;
    if (chars == 0) break;
  }
  return std::string(Head(number + name + times + paused, width));
}

}  // namespace calyra::cli
