#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mixing/asio_types.h"

namespace calyra {

// Result codes of the catalogue, beside kASIOOk.
inline constexpr ASIOError kAsioCatalogInvalidArgument = -5001;  // a null destination or out pointer
inline constexpr ASIOError kAsioCatalogAlreadyOpen = -5002;      // the entry holds an instance
inline constexpr ASIOError kAsioCatalogNoEntry = -5003;          // no entry with that id
// Opening a driver, in place of the errors of instance creation:
inline constexpr ASIOError kAsioCatalogCannotLoad = -5010;  // dlopen refused the server file
inline constexpr ASIOError kAsioCatalogNoFactory = -5011;   // no kASIODriverFactorySymbol in it
inline constexpr ASIOError kAsioCatalogNoInstance = -5012;  // the factory returned null

// Where the registrations live in the machine hive (Hive::LocalMachine and
// Hive::ClassesRoot, one file).
inline constexpr char kAsioDriversKey[] = "software\\asio";
inline constexpr char kClassIdsKey[] = "clsid";
inline constexpr char kInprocServerKey[] = "InprocServer32";
inline constexpr char kClassIdValue[] = "clsid";
inline constexpr char kDescriptionValue[] = "description";
// Optional dword: the sample type the driver is to produce (handed to it).
inline constexpr char kSampleTypeValue[] = "SampleType";

inline constexpr std::size_t kAsioDriverNameChars = 127;       // without the terminator
inline constexpr std::size_t kAsioClassIdBytes = 255;          // the "clsid" text, terminator included
inline constexpr std::size_t kAsioDescriptionBytes = 255;
inline constexpr std::size_t kAsioClassKeyNameChars = 511;
inline constexpr std::size_t kAsioServerPathBytes = 511;

using ClassId = std::array<std::uint8_t, 16>;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits of either case) into
// its 16 bytes as the registry's binary form lays them out (the first three
// groups little-endian); nothing for any other text.
std::optional<ClassId> ParseClassId(std::string_view text);

// One registered driver.
struct AsioDriverEntry {
  int id = 0;  // position in the catalogue
  ClassId classId{};  // all zero when the registration's text is not a class id
  std::string serverPath;  // the shared object, as registered
  std::string name;        // "description", else the subkey name; at most 127 characters
  std::optional<ASIOSampleType> sampleType;  // the registration's "SampleType"
};

// The ASIO-style drivers registered in the machine hive, in enumeration order
// of "software\asio" (ids 0 .. Count() - 1), each opened at most once.
//
// Building reads the hive: a registration is left out when it has no
// "clsid", no class key of that id (compared lower-cased), no
// "InprocServer32" path or no regular file at that path, and, because a
// driver is code that runs inside the player, when the server file or its
// directory, or the hive file or its directory, can be written by anyone
// but the owner (group or others may write). A registration left out for
// trust is named in one line on `warnings`; an untrusted hive gives an empty
// catalogue with one line.
//
// OpenInstance loads the server file with dlopen (RTLD_NOW | RTLD_LOCAL) and
// creates the driver with its factory. Destruction deletes every instance,
// then unloads the libraries.
//
// Not thread-safe: one thread at a time (the one opening or closing the driver).
class AsioDriverCatalog {
 public:
  explicit AsioDriverCatalog(std::ostream& warnings);
  ~AsioDriverCatalog();
  AsioDriverCatalog(const AsioDriverCatalog&) = delete;
  AsioDriverCatalog& operator=(const AsioDriverCatalog&) = delete;

  int Count() const { return static_cast<int>(entries_.size()); }
  // Null for an unknown id.
  const AsioDriverEntry* Entry(int id) const;

  // Copies the name of driver `id` into `destination` of `size` bytes; a name
  // of `size` characters or more is cut to size - 4 and ends in "...".
  // kAsioCatalogInvalidArgument for a null destination or a size below 4,
  // kAsioCatalogNoEntry for an unknown id.
  ASIOError Name(int id, char* destination, int size) const;

  // Creates the driver of entry `id` and stores it in *instance (the catalogue
  // keeps ownership). kAsioCatalogInvalidArgument for a null out pointer,
  // kAsioCatalogNoEntry, kAsioCatalogAlreadyOpen, or the loading codes above.
  ASIOError OpenInstance(int id, IASIO** instance);

  // Adds a driver that is not registered (the one a program was built with) as
  // the last entry, under the same trust rule; its id, or -1 when its file is
  // missing or untrusted (said on `warnings`).
  int AddUnregistered(const std::string& name, const std::string& serverPath,
                      std::optional<ASIOSampleType> sampleType);

 private:
  struct Loaded;

  void Read();
  std::ostream& warnings_;
  std::vector<AsioDriverEntry> entries_;
  std::vector<std::unique_ptr<Loaded>> loaded_;  // by id; null until opened
};

// Whether a file of code may be trusted: it resolves to a regular file, and
// neither it nor its directory can be written by group or others. On false,
// `why` says what is wrong.
bool IsTrustedFile(const std::string& path, std::string& why);

}  // namespace calyra
