/*
 * Keeps settings in text files in the registry export format. Each hive file is parsed into a tree
 * of KeyNode maps whose names compare without regard to ASCII case, and it is written back in the
 * same text form. RegistryKey::Open reads and parses the whole file on each call and keeps a
 * shared_ptr that aliases the key's node inside that parsed tree, so a key reads from its own
 * snapshot without touching the file again. Every change goes through UpdateHive, which takes a
 * lock file beside the hive, re-reads and re-parses it, applies the change, keeps a damaged
 * original, and replaces the file through a renamed temporary. Problems met while reading are
 * reported through Warn, once per distinct text.
 */
#include "platform/key_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace calyra {
namespace detail {

// Orders names ignoring ASCII letter case, so Software and SOFTWARE find the same entry; bytes
// outside A to Z compare as they are. is_transparent lets find take a string_view without building
// a std::string.
struct CaseInsensitiveLess {
  using is_transparent = void;

  // Example: Q folds to q. Bytes of 0x80 and up are left unchanged and, compared unsigned, sort
  // after all ASCII.
  static unsigned char Fold(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
  }
  bool operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Fold(x) < Fold(y); });
  }
};

// Raw bytes as stored: Text keeps its terminating zero, and a Dword is four bytes with the lowest
// first.
struct StoredValue {
  ValueType type;
  std::vector<std::uint8_t> data;
};

// Subkeys are held by unique_ptr, so a node keeps its address while siblings are added or removed,
// and RegistryKey's aliasing pointers rely on that. The top node built by the parser holds only
// the hive roots, as subkeys.
struct KeyNode {
  std::map<std::string, StoredValue, CaseInsensitiveLess> values;  // "" is the default value
  std::map<std::string, std::unique_ptr<KeyNode>, CaseInsensitiveLess> subkeys;
};

}  // namespace detail

namespace {

using detail::KeyNode;
using detail::StoredValue;

// Written first by Serialize; the parser skips either header line wherever it appears.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kOldHeader = "REGEDIT4";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// A hive is a handful of keys; anything past this is not read (and so not kept).
constexpr std::size_t kMaxHiveBytes = 16 * 1024 * 1024;

// The first name of every full key path; a value outside the three enumerators gives an empty
// name.
std::string_view RootName(Hive hive) {
  switch (hive) {
    case Hive::CurrentUser:
      return "HKEY_CURRENT_USER";
    case Hive::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case Hive::ClassesRoot:
      return "HKEY_CLASSES_ROOT";
  }
  return {};
}

// The range below 0x20 includes tab, CR and NUL, so none of these can appear in a name or a quoted
// string.
bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

bool IsValidName(std::string_view name, std::size_t maxChars) {
  return name.size() <= maxChars && std::none_of(name.begin(), name.end(), IsControl);
}

// A backslash would split the name when the path is read back, so it is refused.
bool IsValidKeyName(std::string_view name) {
  return !name.empty() && IsValidName(name, kMaxKeyNameChars) &&
         name.find('\\') == std::string_view::npos;
}

// Splits "A\B\C" into its names; an empty path gives none.
bool SplitKeyPath(std::string_view path, std::vector<std::string>& names) {
  // Names are appended, and the depth limit counts what names already holds, so the root name
  // added by FullKeyPath counts toward kMaxKeyDepth. Example: Software\Calyra adds two names,
  // while a doubled or trailing backslash yields an empty name and fails, possibly leaving some
  // names already appended.
  if (path.empty()) {
    return true;
  }
  for (;;) {
    const std::size_t separator = path.find('\\');
    const std::string_view name = path.substr(0, separator);
    if (!IsValidKeyName(name) || names.size() >= kMaxKeyDepth) {
      return false;
    }
    names.emplace_back(name);
    if (separator == std::string_view::npos) {
      return true;
    }
    // Skips the separator; an empty remainder then fails as an empty name.
    path.remove_prefix(separator + 1);
  }
}

// The names of a key from the top of its hive file: the root's name first.
bool FullKeyPath(Hive hive, std::string_view path, std::vector<std::string>& names) {
  // Example: CurrentUser with Software gives HKEY_CURRENT_USER then Software; an empty path gives
  // only the root.
  names.assign(1, std::string(RootName(hive)));
  return SplitKeyPath(path, names);
}

// An empty list returns top itself; any missing name returns null without creating anything.
const KeyNode* FindKey(const KeyNode& top, std::span<const std::string> names) {
  const KeyNode* node = &top;
  for (const std::string& name : names) {
    const auto it = node->subkeys.find(name);
    if (it == node->subkeys.end()) {
      return nullptr;
    }
    node = it->second.get();
  }
  return node;
}

// Shares the lookup of the const overload; the result points into the non-const top passed in.
KeyNode* FindKey(KeyNode& top, std::span<const std::string> names) {
  return const_cast<KeyNode*>(FindKey(std::as_const(top), names));
}

KeyNode& CreateKey(KeyNode& top, std::span<const std::string> names) {
  KeyNode* node = &top;
  for (const std::string& name : names) {
    // operator[] inserts an empty slot for a missing name, which the next line fills; existing
    // keys and their contents are kept.
    auto& slot = node->subkeys[name];
    if (!slot) {
      slot = std::make_unique<KeyNode>();
    }
    node = slot.get();
  }
  return *node;
}

// ---- Reading the text form ----

std::string_view Trim(std::string_view text) {
  // CR counts as a blank, so files with CRLF line ends read the same. Example: two spaces, a b, CR
  // gives a b; an all-blank line gives an empty view.
  constexpr std::string_view kBlank = " \t\r";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Reads a quoted string with the \\ and \" escapes from the front of text.
bool TakeQuoted(std::string_view& text, std::string& out) {
  // On success text moves past the closing quote; on failure it is left unchanged. Example: from
  // "a\"b" = 1 it takes a"b and leaves the text " = 1".
  if (text.empty() || text.front() != '"') {
    return false;
  }
  out.clear();
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      // Only a doubled backslash and a backslash before a quote are escapes; any other backslash
      // sequence, or a backslash at the very end, fails.
      if (++i == text.size() || (text[i] != '\\' && text[i] != '"')) {
        return false;
      }
      c = text[i];
    } else if (IsControl(c)) {
      return false;
    }
    out.push_back(c);
  }
  return false;  // no closing quote: cut off
}

// "01,a0,ff": two hex digits per byte, so a cut-off list shows.
bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t>& out) {
  // Example: 01,a0,ff gives 1, 160, 255. A single digit, a space or a trailing comma, as in 01,
  // with nothing after it, fails.
  out.clear();
  if (text.empty()) {
    return true;
  }
  for (;;) {
    // Checked before each push, so at most kMaxValueBytes bytes are accepted.
    if (text.size() < 2 || HexDigit(text[0]) < 0 || HexDigit(text[1]) < 0 ||
        out.size() >= kMaxValueBytes) {
      return false;
    }
    out.push_back(static_cast<std::uint8_t>(HexDigit(text[0]) * 16 + HexDigit(text[1])));
    text.remove_prefix(2);
    if (text.empty()) {
      return true;
    }
    if (text.front() != ',') {
      return false;
    }
    text.remove_prefix(1);
  }
}

// Parses what follows the '=' of a value line. hex data may go on over
// following lines, each ending in a backslash; nextLine supplies them.
template <typename NextLine>
bool ParseValueData(std::string_view text, NextLine&& nextLine, StoredValue& value) {
  constexpr std::string_view kDword = "dword:";
  constexpr std::string_view kHex = "hex";
  // A quoted string must be the whole rest of the line, and its size must stay below
  // kMaxValueBytes so that the terminator added below still fits.
  if (!text.empty() && text.front() == '"') {
    std::string textValue;
    if (!TakeQuoted(text, textValue) || !text.empty() || textValue.size() >= kMaxValueBytes) {
      return false;
    }
    value.type = ValueType::Text;
    value.data.assign(textValue.begin(), textValue.end());
    // Stored with a terminating zero, the same way SetText stores text.
    value.data.push_back(0);
    return true;
  }
  if (text.starts_with(kDword)) {
    text.remove_prefix(kDword.size());
    // Exactly eight digits: dword:2a fails, while dword:0000002a gives 42, stored as 2a, 00, 00,
    // 00.
    if (text.size() != 8) {
      return false;
    }
    std::uint32_t number = 0;
    for (const char c : text) {
      const int digit = HexDigit(c);
      if (digit < 0) {
        return false;
      }
      number = number * 16 + static_cast<std::uint32_t>(digit);
    }
    value.type = ValueType::Dword;
    value.data = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                  static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
    return true;
  }
  if (!text.starts_with(kHex)) {
    return false;
  }
  text.remove_prefix(kHex.size());
  // Plain hex: means Binary; hex(N): takes N, read as hex, as the type.
  std::uint32_t type = static_cast<std::uint32_t>(ValueType::Binary);
  if (!text.empty() && text.front() == '(') {
    const std::size_t close = text.find(')');
    // close is the position of the closing parenthesis, so 1 to 8 digits lie between the two. In
    // (2): close is 2 and the type is 2; with no closing parenthesis, find gives npos and fails
    // here.
    if (close < 2 || close > 9) {
      return false;
    }
    type = 0;
    for (const char c : text.substr(1, close - 1)) {
      const int digit = HexDigit(c);
      if (digit < 0) {
        return false;
      }
      type = type * 16 + static_cast<std::uint32_t>(digit);
    }
    text.remove_prefix(close + 1);
  }
  if (text.empty() || text.front() != ':') {
    return false;
  }
  text.remove_prefix(1);
  std::string joined(text);
  while (!joined.empty() && joined.back() == '\\') {
    joined.pop_back();
    std::string_view more;
    // A byte takes at most three characters, so text longer than 3 * kMaxValueBytes could not
    // parse anyway; checking here stops before any further lines are read.
    if (!nextLine(more) || joined.size() > 3 * kMaxValueBytes) {
      return false;
    }
    joined.append(more);
  }
  // Any 32-bit number read in the parentheses becomes the type as it is.
  value.type = static_cast<ValueType>(type);
  return ParseHexBytes(joined, value.data);
}

// One line that Parse skipped, kept for the warnings in ParseReporting.
struct DamagedLine {
  std::size_t number;  // from 1
  bool section;        // a key header: its values were skipped with it
};

// Reads a hive as far as it is sound. A damaged key header hides the values
// under it until the next sound header, so none is filed under the wrong key.
class HiveParser {
 public:
  explicit HiveParser(std::string_view text) : text_(text) {
    // The kUtf8Bom marker is dropped only at the very start of the text.
    if (text_.starts_with(kUtf8Bom)) {
      text_.remove_prefix(kUtf8Bom.size());
    }
  }

  // current is null before the first header and after a damaged one. Header lines, blank lines and
  // lines starting with a semicolon are skipped anywhere.
  std::unique_ptr<KeyNode> Parse() {
    auto top = std::make_unique<KeyNode>();
    KeyNode* current = nullptr;
    bool inDamagedSection = false;
    std::string_view line;
    while (NextLine(line)) {
      if (line.empty() || line.front() == ';' || line == kHeader || line == kOldHeader) {
        continue;
      }
      // Taken before the value is parsed, because a hex value may read continuation lines and move
      // lineNumber_; a damaged value is reported at its first line.
      const std::size_t lineNumber = lineNumber_;
      if (line.front() == '[') {
        // A header for a key seen earlier returns the same node, so the values of both sections
        // merge.
        current = ParseKeyHeader(*top, line);
        inDamagedSection = current == nullptr;
        if (inDamagedSection) {
          damaged_.push_back({lineNumber, true});
        }
        continue;
      }
      // A value before any header, or under a damaged one, has no key to go to; only the first
      // case is reported.
      if (current == nullptr) {
        // The values of a damaged section go with it, unreported one by one.
        if (!inDamagedSection) {
          damaged_.push_back({lineNumber, false});
        }
        continue;
      }
      if (!ParseValueLine(*current, line)) {
        damaged_.push_back({lineNumber, false});
      }
    }
    // Even a file that is all damage returns an empty top.
    return top;
  }

  // What Parse skipped, in file order.
  const std::vector<DamagedLine>& Damaged() const { return damaged_; }

 private:
  // The next line without its line break and surrounding blanks.
  bool NextLine(std::string_view& line) {
    // A last line without a line break is still returned, and text ending in a line break yields
    // no extra empty line. lineNumber_ counts every line, skipped or not.
    if (text_.empty()) {
      return false;
    }
    const std::size_t end = text_.find('\n');
    line = Trim(text_.substr(0, end));
    text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
    ++lineNumber_;
    return true;
  }

  // A line that would start a new entry never continues a cut-off hex list.
  bool NextContinuationLine(std::string_view& line) {
    // Saves the position so that a line starting a header, a named value or a default value can be
    // handed back to Parse. The hex value then fails as damaged, while that line is still read as
    // an entry of its own.
    std::string_view rest = text_;
    const std::size_t restLine = lineNumber_;
    std::string_view candidate;
    if (!NextLine(candidate)) {
      return false;
    }
    if (!candidate.empty() &&
        (candidate.front() == '[' || candidate.front() == '"' || candidate.front() == '@')) {
      text_ = rest;
      lineNumber_ = restLine;
      return false;
    }
    line = candidate;
    return true;
  }

  static KeyNode* ParseKeyHeader(KeyNode& top, std::string_view line) {
    std::vector<std::string> names;
    // Fewer than three characters cannot hold a name between the brackets. Any first name is
    // accepted as a root; it is not compared with RootName.
    if (line.size() < 3 || line.back() != ']' ||
        !SplitKeyPath(line.substr(1, line.size() - 2), names)) {
      return nullptr;
    }
    return &CreateKey(top, names);
  }

  bool ParseValueLine(KeyNode& key, std::string_view line) {
    std::string name;
    // @ is the default value, stored under the empty name.
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else if (!TakeQuoted(line, name) || !IsValidName(name, kMaxValueNameChars)) {
      return false;
    }
    // Blanks are allowed on both sides of the equals sign.
    line = Trim(line);
    if (line.empty() || line.front() != '=') {
      return false;
    }
    line = Trim(line.substr(1));
    StoredValue value{};
    if (!ParseValueData(
            line, [this](std::string_view& more) { return NextContinuationLine(more); }, value)) {
      return false;
    }
    // A later line for the same name replaces the data but keeps the spelling used first, because
    // the map's key is not replaced.
    key.values.insert_or_assign(std::move(name), std::move(value));
    return true;
  }

  std::string_view text_;
  std::size_t lineNumber_ = 0;  // of the line NextLine returned last, from 1
  std::vector<DamagedLine> damaged_;
};

// ---- Writing the text form ----

void AppendQuoted(std::string& out, std::string_view text) {
  // Mirrors TakeQuoted: a backslash or quote gets a backslash before it, so the text reads back
  // unchanged.
  out.push_back('"');
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('"');
}

// Writes exactly digits nibbles, the highest first. Example: 42 with 8 digits gives 0000002a, and
// with 2 digits gives 2a.
void AppendHex(std::string& out, std::uint32_t number, int digits) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(kDigits[(number >> shift) & 0xF]);
  }
}

// Text that reads back the same from a quoted string: one terminator at the
// end and nothing that a line could not hold.
bool IsQuotableText(const StoredValue& value) {
  // Any other Text value, such as data with no trailing zero or with an inner zero, is written as
  // hex with its type so that every byte survives.
  const auto& data = value.data;
  return value.type == ValueType::Text && !data.empty() && data.back() == 0 &&
         std::none_of(data.begin(), data.end() - 1,
                      [](std::uint8_t b) { return b < 0x20 || b == 0x7F; });
}

void AppendValue(std::string& out, std::string_view name, const StoredValue& value) {
  // The empty name is the default value, written as @.
  if (name.empty()) {
    out.push_back('@');
  } else {
    AppendQuoted(out, name);
  }
  out.push_back('=');
  if (IsQuotableText(value)) {
    AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                       value.data.size() - 1));
  } else if (value.type == ValueType::Dword && value.data.size() == 4) {
    out.append("dword:");
    // Reassembles the four bytes lowest first, as ParseValueData stored them; a Dword of any other
    // size takes the hex branch.
    AppendHex(out,
              value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                  (static_cast<std::uint32_t>(value.data[3]) << 24),
              8);
  } else {
    out.append("hex");
    // Binary is written as plain hex:, which the parser reads back as Binary.
    if (value.type != ValueType::Binary) {
      const auto type = static_cast<std::uint32_t>(value.type);
      // Uses the fewest digits that hold the type: 2 gives hex(2), 0x10 gives hex(10), 0 gives
      // hex(0). The count stops at 8, the most the parser accepts.
      int digits = 1;
      while (digits < 8 && (type >> (4 * digits)) != 0) {
        ++digits;
      }
      out.push_back('(');
      AppendHex(out, type, digits);
      out.push_back(')');
    }
    out.push_back(':');
    // All bytes go on one line, without the backslash continuations that the parser also accepts.
    for (std::size_t i = 0; i < value.data.size(); ++i) {
      if (i != 0) {
        out.push_back(',');
      }
      AppendHex(out, value.data[i], 2);
    }
  }
  out.push_back('\n');
}

// Every key gets its own section, parents before children, as exports do;
// a bare root only when it holds values or nothing at all.
void AppendKey(std::string& out, std::string& path, const KeyNode& key, bool isRoot) {
  // A root is skipped only when it has subkeys and no values; an empty root still gets a section,
  // so it survives a rewrite.
  if (!isRoot || !key.values.empty() || key.subkeys.empty()) {
    out.push_back('[');
    out.append(path);
    out.append("]\n");
    for (const auto& [name, value] : key.values) {
      AppendValue(out, name, value);
    }
    out.push_back('\n');
  }
  // path grows by one name for each child and is cut back afterwards, so one string serves the
  // whole walk. Children come out in the maps' case-insensitive order.
  for (const auto& [name, child] : key.subkeys) {
    const std::size_t length = path.size();
    path.push_back('\\');
    path.append(name);
    AppendKey(out, path, *child, false);
    path.resize(length);
  }
}

// Only the subkeys of top are written; the parser never puts values on top itself.
std::string Serialize(const KeyNode& top) {
  std::string out(kHeader);
  out.append("\n\n");
  for (const auto& [name, root] : top.subkeys) {
    std::string path = name;
    AppendKey(out, path, *root, true);
  }
  return out;
}

// ---- Files ----

class UniqueFd {
 public:
  // Close reports whether close succeeded, which ReplaceFile checks. The type is movable so that
  // LockHive can return it.
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() { Close(); }

  explicit operator bool() const { return fd_ >= 0; }
  int Get() const { return fd_; }
  bool Close() {
    if (fd_ < 0) {
      return true;
    }
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
  }

 private:
  int fd_;
};

// Missing lets an update create the file; Failed stops both reading and writing.
enum class ReadStatus { Read, Missing, Failed };

struct HiveFile {
  ReadStatus status = ReadStatus::Missing;
  std::string text;
  // Permission bits of the file that was read, or 0 when there was none, so ReplaceFile can give
  // them to the new file.
  mode_t mode = 0;
  bool cut = false;  // longer than kMaxHiveBytes: the rest was not read
};

// warningMutex guards both the sink and the set of texts already given.
std::mutex warningMutex;
KeyStoreWarningSink warningSink;           // guarded by warningMutex
std::set<std::string> warningsGiven;       // guarded by warningMutex

// Each warning once per process: the hive is read again by every open.
void Warn(const std::string& text) {
  const std::lock_guard lock(warningMutex);
  // Texts are matched exactly, so the same problem on another line or in another file warns again.
  // The set grows with every distinct warning.
  if (!warningsGiven.insert(text).second) {
    return;
  }
  // The sink runs while warningMutex is held, so it must not call Warn or SetKeyStoreWarningSink.
  if (warningSink) {
    warningSink(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

// A hive path must name a regular file; anything else is never opened for
// writing nor given a lock file beside it.
bool IsUsableHivePath(const std::string& path) {
  struct stat info {};
  // A path that does not exist yet counts as usable, so the first write can create it. stat
  // follows links, so a link to a regular file is usable too.
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
    return true;
  }
  Warn("warning: " + path + " is not a regular file: the settings there are not read or written");
  return false;
}

// Parses the hive and reports, once each, what it had to skip. True when the
// text read cleanly.
bool ParseReporting(const std::string& path, const HiveFile& file, std::unique_ptr<KeyNode>& top) {
  // Parse always yields a tree, even from damaged text; the warnings report what that tree lacks.
  HiveParser parser(file.text);
  top = parser.Parse();
  for (const DamagedLine& line : parser.Damaged()) {
    Warn("warning: " + path + ":" + std::to_string(line.number) +
         (line.section ? ": damaged key skipped with its values" : ": damaged line skipped"));
  }
  if (file.cut) {
    Warn("warning: " + path + ": larger than " + std::to_string(kMaxHiveBytes) + " bytes: the rest is skipped");
  }
  // False for damage or for a cut file; UpdateHive then keeps the original before it writes.
  return parser.Damaged().empty() && !file.cut;
}

// Keeps the file as it is beside it ("<hive>.damaged") before the first write
// that would drop what could not be read; an earlier copy is never replaced.
// False when no copy could be made.
bool KeepDamagedOriginal(const std::string& path) {
  // link gives the same file a second name instead of copying it. Once ReplaceFile has renamed the
  // new text over path, the kept name still holds the old contents.
  const std::string kept = path + ".damaged";
  // EEXIST leaves an earlier kept copy as it is and counts as kept.
  if (::link(path.c_str(), kept.c_str()) != 0 && errno != EEXIST) {
    return false;
  }
  Warn("warning: " + path + " did not read cleanly: the original is kept as " + kept);
  return true;
}

HiveFile ReadHiveFile(const std::string& path) {
  HiveFile file;
  // Non-blocking, so a FIFO in the hive's place cannot hang the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // ENOENT and ENOTDIR mean there is no file to read. Any other open error, such as a denied
  // permission, is Failed and blocks writing.
  if (!fd) {
    file.status = (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::Missing : ReadStatus::Failed;
    return file;
  }
  struct stat info {};
  // Checked on the open descriptor, so a FIFO or device opened above is refused without being
  // read.
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    file.status = ReadStatus::Failed;
    return file;
  }
  file.mode = info.st_mode & 07777;
  // Example: a 20 MiB file sets cut and reads only the first 16 MiB.
  file.cut = static_cast<std::size_t>(info.st_size) > kMaxHiveBytes;
  file.text.resize(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), kMaxHiveBytes));
  std::size_t length = 0;
  // Stops early at end of file if the file shrank after fstat; bytes added after fstat are not
  // read.
  while (length < file.text.size()) {
    const ssize_t got = ::read(fd.Get(), file.text.data() + length, file.text.size() - length);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      file.status = ReadStatus::Failed;
      return file;
    }
    if (got == 0) {
      break;
    }
    length += static_cast<std::size_t>(got);
  }
  file.text.resize(length);
  file.status = ReadStatus::Read;
  return file;
}

// Null for an unusable, missing or unreadable file; a damaged file still gives the parts that
// read.
std::shared_ptr<const KeyNode> LoadHive(const std::string& path) {
  if (!IsUsableHivePath(path)) {
    return nullptr;
  }
  HiveFile file = ReadHiveFile(path);
  if (file.status != ReadStatus::Read) {
    return nullptr;
  }
  std::unique_ptr<KeyNode> top;
  // Reading needs only the warnings, not the clean flag.
  ParseReporting(path, file, top);
  return top;
}

std::string DirectoryOf(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  // A bare file name such as user.reg gives the current directory.
  return parent.empty() ? std::string(".") : parent;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // A write of zero bytes counts as failure, so the loop cannot spin.
    if (written <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool SyncDirectory(const std::string& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Some file systems cannot sync a directory; the rename stands all the same.
  return fd && (::fsync(fd.Get()) == 0 || errno == EINVAL);
}

// Replaces the file so that a reader or a crash sees the old text or the new
// one, never a mixture. The caller holds the hive's lock, which also guards
// the one temporary name.
bool ReplaceFile(const std::string& path, std::string_view text, mode_t keepMode) {
  const std::string temporary = path + ".tmp";
  // A temporary left by an earlier failed write is removed so that O_EXCL below can create a new
  // file; O_EXCL also never opens an existing name or a link.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return false;
  }
  // Created as 0666 less the umask, unless keepMode replaces that below.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) {
    return false;
  }
  // fsync comes before rename, so the hive's name never points at text not yet on disk. A keepMode
  // of 0, when there was no file before, leaves the creation mode.
  bool written = WriteAll(fd.Get(), text) && (keepMode == 0 || ::fchmod(fd.Get(), keepMode) == 0) &&
                 ::fsync(fd.Get()) == 0;
  // The result of close is checked too, since a write error may show up only there; written stays
  // false if either step failed.
  written = fd.Close() && written;
  // On any failure the temporary is removed and path keeps its old text.
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // A failed directory sync returns false although the rename has already taken place.
  return SyncDirectory(DirectoryOf(path));
}

UniqueFd LockHive(const std::string& path) {
  std::error_code error;
  // Creates the hive's directory for a first write; an error is ignored here and shows up as a
  // failed open.
  std::filesystem::create_directories(DirectoryOf(path), error);
  // The lock is on a file beside the hive, not on the hive: ReplaceFile puts a new file at the
  // hive's name, and a lock on the old file would not cover it.
  UniqueFd fd(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    return fd;
  }
  // Blocks until every other writer of the hive is done. EINTR retries; any other error gives an
  // invalid descriptor.
  while (::flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return UniqueFd(-1);
    }
  }
  return fd;
}

// Re-reads the hive under its lock, applies change (which may refuse) and
// writes the result back. Returns the new hive, or null when nothing was
// written. A hive that exists but cannot be read is never overwritten, and
// one that did not read cleanly only once its original has been kept.
template <typename Change>
std::shared_ptr<const KeyNode> UpdateHive(const std::string& path, Change&& change) {
  if (!IsUsableHivePath(path)) {
    return nullptr;
  }
  // Held until return, past the rename, so the read, change and write of one update never
  // interleave with another's.
  const UniqueFd lock = LockHive(path);
  if (!lock) {
    return nullptr;
  }
  // Re-read under the lock so that changes others made after this key was opened are kept; a
  // Missing file continues with an empty tree.
  const HiveFile file = ReadHiveFile(path);
  if (file.status == ReadStatus::Failed) {
    return nullptr;
  }
  std::unique_ptr<KeyNode> parsed;
  const bool clean = ParseReporting(path, file, parsed);
  std::shared_ptr<KeyNode> top = std::move(parsed);
  // A refused change writes nothing and keeps no copy.
  if (!change(*top)) {
    return nullptr;
  }
  // Only an existing file that read with damage is kept; a missing file has nothing to keep.
  if (file.status == ReadStatus::Read && !clean && !KeepDamagedOriginal(path)) {
    return nullptr;
  }
  // file.mode is 0 for a missing file, so a new file gets the default mode.
  if (!ReplaceFile(path, Serialize(*top), file.mode)) {
    return nullptr;
  }
  return top;
}

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return home;
  }
  // A buffer that is too small makes getpwuid_r fail, and the home is then empty.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

void SetKeyStoreWarningSink(KeyStoreWarningSink sink) {
  const std::lock_guard lock(warningMutex);
  warningSink = std::move(sink);
  // Cleared so that warnings already given to the earlier sink reach the new one as well.
  warningsGiven.clear();
}

std::string HiveFilePath(Hive hive) {
  // LocalMachine and ClassesRoot share one system file, and the root name in each key path keeps
  // them apart within it.
  if (hive != Hive::CurrentUser) {
    const char* system = std::getenv("CALYRA_SYSTEM_HIVE");
    return (system != nullptr && system[0] != '\0') ? system : "/etc/calyra/system.reg";
  }
  // CALYRA_USER_HIVE comes first, then an absolute XDG_CONFIG_HOME, then the home directory.
  if (const char* user = std::getenv("CALYRA_USER_HIVE"); user != nullptr && user[0] != '\0') {
    return user;
  }
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::string(config) + "/calyra/user.reg";
  }
  // With no home the path is empty, and Open and Create then fail.
  const std::string home = HomeDirectory();
  return home.empty() ? std::string() : home + "/.config/calyra/user.reg";
}

RegistryKey::RegistryKey(std::string file, std::vector<std::string> path,
                         std::shared_ptr<const detail::KeyNode> node)
    : file_(std::move(file)), path_(std::move(path)), node_(std::move(node)) {}

std::optional<RegistryKey> RegistryKey::Open(Hive hive, std::string_view path) {
  std::vector<std::string> names;
  std::string file = HiveFilePath(hive);
  // file is empty only when no home was found; an invalid path fails before any file is read.
  if (file.empty() || !FullKeyPath(hive, path, names)) {
    return std::nullopt;
  }
  // The whole hive is read and parsed on every Open.
  const std::shared_ptr<const KeyNode> top = LoadHive(file);
  const KeyNode* node = top ? FindKey(*top, names) : nullptr;
  if (node == nullptr) {
    return std::nullopt;
  }
  // The aliasing shared_ptr points at the key's node but owns the whole parsed tree, so the
  // snapshot lives as long as any key into it does.
  return RegistryKey(std::move(file), std::move(names), std::shared_ptr<const KeyNode>(top, node));
}

std::optional<RegistryKey> RegistryKey::Create(Hive hive, std::string_view path) {
  // An existing key is opened without taking the lock or writing.
  if (std::optional<RegistryKey> existing = Open(hive, path)) {
    return existing;
  }
  std::vector<std::string> names;
  std::string file = HiveFilePath(hive);
  if (file.empty() || !FullKeyPath(hive, path, names)) {
    return std::nullopt;
  }
  // Creates every missing key on the path under the lock. The change never refuses, so null means
  // the file could not be read or written.
  const std::shared_ptr<const KeyNode> top = UpdateHive(file, [&names](KeyNode& hiveTop) {
    CreateKey(hiveTop, names);
    return true;
  });
  if (!top) {
    return std::nullopt;
  }
  // Looked up in the tree just written, where the change created it.
  const KeyNode* node = FindKey(*top, names);
  return RegistryKey(std::move(file), std::move(names), std::shared_ptr<const KeyNode>(top, node));
}

std::optional<RegistryKey> RegistryKey::OpenSubkey(std::string_view path) const {
  std::vector<std::string> names;
  // path_ already holds the root name, so the depth limit covers the whole path. An empty path
  // opens the same key again.
  if (!SplitKeyPath(path, names) || path_.size() + names.size() > kMaxKeyDepth) {
    return std::nullopt;
  }
  // Looks only in this key's snapshot; the file is not read again.
  const KeyNode* node = FindKey(*node_, names);
  if (node == nullptr) {
    return std::nullopt;
  }
  std::vector<std::string> fullPath = path_;
  fullPath.insert(fullPath.end(), std::make_move_iterator(names.begin()),
                  std::make_move_iterator(names.end()));
  return RegistryKey(file_, std::move(fullPath), std::shared_ptr<const KeyNode>(node_, node));
}

std::optional<std::string> RegistryKey::EnumSubkey(std::size_t index) const {
  if (index >= node_->subkeys.size()) {
    return std::nullopt;
  }
  // Index order is the case-insensitive name order. std::next walks the map, so each call takes
  // time in proportion to index; the snapshot does not change, so indexes stay stable while
  // enumerating.
  return std::next(node_->subkeys.begin(), static_cast<std::ptrdiff_t>(index))->first;
}

std::optional<ValueInfo> RegistryKey::QueryValue(std::string_view name,
                                                 std::span<std::uint8_t> buffer) const {
  const auto it = node_->values.find(name);
  // A buffer that is too small gives nothing, just as a missing value does, and reports no size.
  if (it == node_->values.end() || it->second.data.size() > buffer.size()) {
    return std::nullopt;
  }
  std::copy(it->second.data.begin(), it->second.data.end(), buffer.begin());
  return ValueInfo{it->second.type, it->second.data.size()};
}

std::optional<std::uint32_t> RegistryKey::QueryDword(std::string_view name) const {
  // Only four bytes fit, so a larger value fails in QueryValue; a shorter Dword leaves the high
  // bytes zero, so 2a alone gives 42.
  std::uint8_t bytes[4] = {};
  const std::optional<ValueInfo> info = QueryValue(name, bytes);
  if (!info || info->type != ValueType::Dword) {
    return std::nullopt;
  }
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::optional<std::string> RegistryKey::QueryText(std::string_view name,
                                                  std::size_t maxBytes) const {
  const auto it = node_->values.find(name);
  // maxBytes counts the stored terminator: abc is stored as four bytes, so a maxBytes of 3 fails.
  if (it == node_->values.end() || it->second.type != ValueType::Text ||
      it->second.data.size() > maxBytes) {
    return std::nullopt;
  }
  const auto& data = it->second.data;
  // Stops at the first zero byte.
  return std::string(data.begin(), std::find(data.begin(), data.end(), 0));
}

std::optional<std::string> RegistryKey::QueryDefault(std::size_t maxBytes) const {
  return QueryText("", maxBytes);
}

// Every value is checked before any is written, so one bad value means none is written.
bool RegistryKey::SetValues(std::span<const NamedValue> values) {
  for (const NamedValue& value : values) {
    if (!IsValidName(value.name, kMaxValueNameChars) || value.data.size() > kMaxValueBytes) {
      return false;
    }
  }
  const std::shared_ptr<const KeyNode> top = UpdateHive(file_, [this, values](KeyNode& hiveTop) {
    // Looked up again in the tree just read, which may differ from this key's snapshot.
    KeyNode* key = FindKey(hiveTop, path_);
    if (key == nullptr) {
      return false;  // removed from the file since it was opened
    }
    for (const NamedValue& value : values) {
      StoredValue stored{value.type, {value.data.begin(), value.data.end()}};
      // An existing value keeps the spelling of its name and takes the new type and data.
      const auto it = key->values.find(value.name);
      if (it != key->values.end()) {
        it->second = std::move(stored);
      } else {
        key->values.emplace(std::string(value.name), std::move(stored));
      }
    }
    return true;
  });
  if (!top) {
    return false;
  }
  // This key then sees the tree just written, including changes made by other writers.
  node_ = std::shared_ptr<const KeyNode>(top, FindKey(*top, path_));
  return true;
}

bool RegistryKey::SetValue(std::string_view name, ValueType type,
                           std::span<const std::uint8_t> data) {
  const NamedValue value{name, type, data};
  return SetValues(std::span<const NamedValue>(&value, 1));
}

bool RegistryKey::SetText(std::string_view name, std::string_view text) {
  std::vector<std::uint8_t> data(text.begin(), text.end());
  // Stored with a terminator, as ParseValueData stores quoted text; text holding an inner zero
  // byte is written back as hex.
  data.push_back(0);
  return SetValue(name, ValueType::Text, data);
}

// Stored lowest byte first: 0x12345678 becomes 78, 56, 34, 12.
bool RegistryKey::SetDword(std::string_view name, std::uint32_t value) {
  const std::uint8_t data[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return SetValue(name, ValueType::Dword, data);
}

bool RegistryKey::DeleteSubkey(std::string_view path) {
  std::vector<std::string> names;
  // An empty path would name this key itself and is refused.
  if (!SplitKeyPath(path, names) || names.empty()) {
    return false;
  }
  // The parent is this key's path plus every name but the last. Example: for a key at
  // HKEY_CURRENT_USER\Software and the path Calyra\Old, Old is erased from Calyra.
  std::vector<std::string> parentPath = path_;
  parentPath.insert(parentPath.end(), names.begin(), names.end() - 1);
  const std::shared_ptr<const KeyNode> top = UpdateHive(file_, [&](KeyNode& hiveTop) {
    KeyNode* parent = FindKey(hiveTop, parentPath);
    // erase removes the whole subtree. A missing key or parent refuses the change, so nothing is
    // written.
    return parent != nullptr && parent->subkeys.erase(names.back()) == 1;
  });
  if (!top) {
    return false;
  }
  // If another writer removed this key, node_ keeps its old snapshot.
  const KeyNode* self = FindKey(*top, path_);
  if (self != nullptr) {
    node_ = std::shared_ptr<const KeyNode>(top, self);
  }
  return true;
}

}  // namespace calyra
