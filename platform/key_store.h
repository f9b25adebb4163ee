#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace calyra {

// The key store: a typed key/value tree per hive, kept in a text file in the
// format of registry exports so that a person can read and edit it:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Quillfen\Calyra\Options]
//   "Device"="DX"
//   "Overlap"=dword:00000fa0
//   "SndEffect"=hex:01
//   @="the default value"
//
// Key and value names compare case-insensitively (ASCII). A hive file that is
// damaged, truncated or not text is read as far as it is sound; what is
// damaged counts as missing and is reported once, by file and line, as a
// warning. Before the first write over such a file the original is kept
// beside it as "<hive>.damaged" (an existing copy is left as it is); the write
// then leaves a clean file with every sound value kept. A hive path that names
// something other than a regular file is warned about and never used.
//
// Writes are atomic (temporary file, fsync, rename, fsync of the directory)
// and serialised between processes by an flock on "<hive>.lock"; each write
// re-reads the hive under that lock and changes only what it was asked to,
// so concurrent writers never lose each other's values. Reads take no lock.

enum class Hive {
  CurrentUser,   // CALYRA_USER_HIVE, else $XDG_CONFIG_HOME/calyra/user.reg, else
                 // ~/.config/calyra/user.reg
  LocalMachine,  // CALYRA_SYSTEM_HIVE, else /etc/calyra/system.reg
  ClassesRoot,   // the same file as LocalMachine, under its own root
};

// Value types, numbered as the registry numbers them. Values of other numbers
// found in a hive (written as hex(N):) are kept and reported with that number.
enum class ValueType : std::uint32_t {
  Text = 1,  // bytes ending in a NUL terminator
  Binary = 3,
  Dword = 4,  // 32-bit little-endian number
};

// The registry's own limits; longer names or values are refused when written
// and count as damaged when read.
inline constexpr std::size_t kMaxKeyNameChars = 255;
inline constexpr std::size_t kMaxValueNameChars = 16383;
inline constexpr std::size_t kMaxValueBytes = 1024 * 1024;
inline constexpr std::size_t kMaxKeyDepth = 512;  // names on a key's path, its root's included

// Receives the key store's warnings, one line each without its line end, each
// at most once per process (until the sink is set again). Without a sink they
// go to standard error. May be called from any thread; the sink is called
// under the key store's warning lock and must not use the key store.
using KeyStoreWarningSink = std::function<void(const std::string&)>;
void SetKeyStoreWarningSink(KeyStoreWarningSink sink);

// The file that holds the hive, from the environment at the time of the call;
// empty when no location can be found (no home directory).
std::string HiveFilePath(Hive hive);

struct ValueInfo {
  ValueType type;
  std::size_t sizeBytes;
};

struct NamedValue {
  std::string_view name;  // empty for the key's default value
  ValueType type;
  std::span<const std::uint8_t> data;
};

namespace detail {
struct KeyNode;
}

// An open key. It reads the hive as it was when the key was opened, plus its
// own writes; open the key again to see what other processes wrote since.
// Keys hold no operating-system handle and may be copied. Not thread-safe:
// use one key per thread (the hive file itself may be shared freely).
class RegistryKey {
 public:
  // Opens an existing key; never creates one. Key paths are names separated
  // by backslashes ("Software\Quillfen\Calyra\Options"); an empty path is the
  // hive's root. nullopt when the hive file or the key does not exist.
  static std::optional<RegistryKey> Open(Hive hive, std::string_view path);
  // Opens the key, creating it and every missing parent. nullopt when the
  // path is not valid or the hive cannot be written.
  static std::optional<RegistryKey> Create(Hive hive, std::string_view path);

  // Opens a key below this one, in the same snapshot.
  std::optional<RegistryKey> OpenSubkey(std::string_view path) const;
  // The name of the index-th subkey in case-insensitive name order, nullopt
  // past the last one.
  std::optional<std::string> EnumSubkey(std::size_t index) const;

  // Copies a value into the front of buffer and reports its type and size;
  // the rest of buffer is left as it was. nullopt when the value is missing
  // or larger than buffer, as the registry's query does.
  std::optional<ValueInfo> QueryValue(std::string_view name, std::span<std::uint8_t> buffer) const;
  // A number value of at most 4 bytes (shorter values are zero-extended);
  // nullopt when missing, larger or of another type.
  std::optional<std::uint32_t> QueryDword(std::string_view name) const;
  // A text value whose size, terminator included, is at most maxBytes; the
  // text ends at the first NUL. nullopt when missing, larger or not text.
  std::optional<std::string> QueryText(std::string_view name, std::size_t maxBytes) const;
  // The key's default value (the one written as @=) as QueryText reads it.
  std::optional<std::string> QueryDefault(std::size_t maxBytes) const;

  // Sets values in one atomic write of the hive: all of them or, on failure,
  // none. Fails when the key no longer exists in the hive, when a name or a
  // value is too long, or when the hive cannot be written.
  bool SetValues(std::span<const NamedValue> values);
  bool SetValue(std::string_view name, ValueType type, std::span<const std::uint8_t> data);
  // Stores the text with its NUL terminator.
  bool SetText(std::string_view name, std::string_view text);
  bool SetDword(std::string_view name, std::uint32_t value);

  // Removes the key `path` below this one with everything under it, in one
  // atomic write of the hive. False when it does not exist or the hive cannot
  // be written.
  bool DeleteSubkey(std::string_view path);

 private:
  RegistryKey(std::string file, std::vector<std::string> path,
              std::shared_ptr<const detail::KeyNode> node);

  std::string file_;
  std::vector<std::string> path_;  // from the top of the file: the root's name first
  std::shared_ptr<const detail::KeyNode> node_;
};

}  // namespace calyra
