/*
 * Reads ASIO-style driver registrations from the machine hive into a catalogue, and loads a chosen
 * entry's shared object to create its driver. Each server file, and the hive itself, must be
 * writable only by its owner. Read runs once in the constructor, and entries_ and loaded_ grow
 * together so that one id indexes both. OpenInstance fills the id's loaded_ slot with the library
 * handle and the instance, which the catalogue owns until it is destroyed. ParseClassId turns
 * registry class-id text into its binary layout, and IsTrustedFile is the ownership check that
 * registration shares.
 */
#include "drivers/asio/asio_driver_catalog.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "platform/key_store.h"

namespace calyra {

struct AsioDriverCatalog::Loaded {
  struct Unloader {
    void operator()(void* handle) const { dlclose(handle); }
  };
  // Declared first, so destroyed last: the instance's code lives in the library.
  std::unique_ptr<void, Unloader> library;
  std::unique_ptr<IASIO> instance;
};

namespace {

// Either the group or the other write bit makes a file untrusted.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // ASCII-only lowering, independent of the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsWritableByOthers(const char* path, const char* what, std::string& why) {
  struct stat info {};
  // A path that cannot be examined counts as writable, so an unreadable file or directory is never
  // trusted.
  if (::stat(path, &info) != 0) {
    why = std::string(what) + " " + path + " cannot be examined: " + std::strerror(errno);
    return true;
  }
  if ((info.st_mode & kWritableByOthers) != 0) {
    why = std::string(what) + " " + path + " can be written by others than its owner";
    return true;
  }
  return false;
}

// The class key whose name equals `classIdText` lower-cased: its server path,
// or nothing (no such key, no InprocServer32, no path).
std::optional<std::string> ServerPathOf(const std::string& classIdText) {
  const std::optional<RegistryKey> classes = RegistryKey::Open(Hive::ClassesRoot, kClassIdsKey);
  if (!classes) return std::nullopt;
  const std::string wanted = Lower(classIdText);
  // Names are compared lower-cased, so every subkey is enumerated rather than opened by name.
  for (std::size_t index = 0;; ++index) {
    const std::optional<std::string> name = classes->EnumSubkey(index);
    if (!name) return std::nullopt;
    // Names over 511 characters are passed over as if they could not match.
    if (name->size() > kAsioClassKeyNameChars || Lower(*name) != wanted) continue;
    const std::optional<RegistryKey> server = classes->OpenSubkey(*name + "\\" + kInprocServerKey);
    // The first matching key decides: without InprocServer32 the search ends with nothing rather
    // than trying another key.
    if (!server) return std::nullopt;
    return server->QueryDefault(kAsioServerPathBytes);
  }
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<ClassId> ParseClassId(std::string_view text) {
  // Byte order of the binary form: the first three groups are numbers kept
  // little-endian, the last two plain bytes.
  constexpr int kDigitOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // 38 characters: the two braces, 32 hex digits and four hyphens.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  const std::string_view inner = text.substr(1, 36);
  std::array<std::uint8_t, 16> sequential{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < inner.size();) {
    // Hyphens sit at 8, 13, 18 and 23 of the inner text; every other position starts a pair of hex
    // digits, 16 pairs in all.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (inner[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = HexValue(inner[i]);
    const int low = HexValue(inner[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    sequential[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  ClassId id{};
  // Inner text starting 01234567-89AB-CDEF gives sequential bytes 01 23 45 67 89 AB CD EF and id
  // bytes 67 45 23 01 AB 89 EF CD; the last eight bytes keep their order.
  for (std::size_t k = 0; k < id.size(); ++k) id[k] = sequential[static_cast<std::size_t>(kDigitOrder[k])];
  return id;
}

bool IsTrustedFile(const std::string& path, std::string& why) {
  char resolved[PATH_MAX];
  // realpath follows symbolic links, so the checks apply to the file that would really be loaded
  // and to its real directory.
  if (::realpath(path.c_str(), resolved) == nullptr) {
    why = path + " cannot be resolved: " + std::strerror(errno);
    return false;
  }
  if (!IsRegularFile(resolved)) {
    why = std::string(resolved) + " is not a regular file";
    return false;
  }
  const std::string directory = std::filesystem::path(resolved).parent_path().string();
  // The directory is checked as well because whoever can write it can replace the file; on false,
  // why names the first check that failed.
  return !IsWritableByOthers(resolved, "the file", why) && !IsWritableByOthers(directory.c_str(), "the directory", why);
}

AsioDriverCatalog::AsioDriverCatalog(std::ostream& warnings) : warnings_(warnings) { Read(); }

AsioDriverCatalog::~AsioDriverCatalog() {
  // Each instance goes before its library (Loaded's member order).
  loaded_.clear();
}

void AsioDriverCatalog::Read() {
  const std::string hive = HiveFilePath(Hive::LocalMachine);
  // A missing or non-regular hive file gives an empty catalogue with no warning, unlike an
  // untrusted one.
  if (hive.empty() || !IsRegularFile(hive)) return;
  if (std::string why; !IsTrustedFile(hive, why)) {
    warnings_ << "calyra: ASIO drivers ignored: " << why << '\n';
    return;
  }
  const std::optional<RegistryKey> drivers = RegistryKey::Open(Hive::LocalMachine, kAsioDriversKey);
  if (!drivers) return;
  for (std::size_t index = 0;; ++index) {
    const std::optional<std::string> subkey = drivers->EnumSubkey(index);
    if (!subkey) break;
    // An over-long name hides only its own registration.
    if (subkey->size() > kAsioDriverNameChars) continue;
    const std::optional<RegistryKey> driver = drivers->OpenSubkey(*subkey);
    if (!driver) continue;
    const std::optional<std::string> classIdText = driver->QueryText(kClassIdValue, kAsioClassIdBytes);
    if (!classIdText) continue;
    const std::optional<std::string> serverPath = ServerPathOf(*classIdText);
    // A missing server file drops the registration silently; only the trust check below warns.
    if (!serverPath || !IsRegularFile(*serverPath)) continue;
    if (std::string why; !IsTrustedFile(*serverPath, why)) {
      warnings_ << "calyra: ASIO driver " << *subkey << " ignored: " << why << '\n';
      continue;
    }
    AsioDriverEntry entry;
    // The id is the position the entry is about to take, so ids stay 0 .. Count() - 1 even when
    // registrations are skipped.
    entry.id = Count();
    // Unparseable class-id text still yields an entry, since loading goes by the server path
    // alone.
    entry.classId = ParseClassId(*classIdText).value_or(ClassId{});
    entry.serverPath = *serverPath;
    // A missing description falls back to the subkey name; the cap below keeps a long description
    // within 127 characters.
    entry.name = driver->QueryText(kDescriptionValue, kAsioDescriptionBytes).value_or(*subkey);
    if (entry.name.size() > kAsioDriverNameChars) entry.name.resize(kAsioDriverNameChars);
    if (const std::optional<std::uint32_t> type = driver->QueryDword(kSampleTypeValue)) {
      entry.sampleType = static_cast<ASIOSampleType>(*type);
    }
    entries_.push_back(std::move(entry));
    // An empty slot keeps loaded_ as long as entries_, so OpenInstance can index it by id.
    loaded_.emplace_back();
  }
}

int AsioDriverCatalog::AddUnregistered(const std::string& name, const std::string& serverPath,
                                       std::optional<ASIOSampleType> sampleType) {
  // The file need not be registered in the hive, but it must pass the trust check, which also
  // fails for a missing file.
  if (std::string why; !IsTrustedFile(serverPath, why)) {
    warnings_ << "calyra: ASIO driver " << name << " ignored: " << why << '\n';
    return -1;
  }
  AsioDriverEntry entry;
  entry.id = Count();
  entry.serverPath = serverPath;
  entry.name = name.substr(0, kAsioDriverNameChars);
  entry.sampleType = sampleType;
  entries_.push_back(std::move(entry));
  loaded_.emplace_back();
  return entries_.back().id;
}

const AsioDriverEntry* AsioDriverCatalog::Entry(int id) const {
  return id >= 0 && id < Count() ? &entries_[static_cast<std::size_t>(id)] : nullptr;
}

ASIOError AsioDriverCatalog::Name(int id, char* destination, int size) const {
  if (destination == nullptr || size < 1) return kAsioCatalogInvalidArgument;
  const AsioDriverEntry* entry = Entry(id);
  if (entry == nullptr) return kAsioCatalogNoEntry;
  const std::string& name = entry->name;
  const auto room = static_cast<std::size_t>(size);
  // A name that fits with its terminator is copied whole: size 10 takes names of up to 9
  // characters.
  if (name.size() < room) {
    std::memcpy(destination, name.c_str(), name.size() + 1);
    return kASIOOk;
  }
  if (room < 4) return kAsioCatalogInvalidArgument;
  // Otherwise room - 4 characters, "..." and the terminator fill exactly size bytes: size 10 and a
  // 12-character name give 6 characters, then "...".
  std::memcpy(destination, name.data(), room - 4);
  std::memcpy(destination + room - 4, "...", 4);
  return kASIOOk;
}

ASIOError AsioDriverCatalog::OpenInstance(int id, IASIO** instance) {
  if (instance == nullptr) return kAsioCatalogInvalidArgument;
  const AsioDriverEntry* entry = Entry(id);
  if (entry == nullptr) return kAsioCatalogNoEntry;
  std::unique_ptr<Loaded>& slot = loaded_[static_cast<std::size_t>(id)];
  // A slot is filled only after a successful creation, so a second OpenInstance for the same id is
  // refused instead of loading the library again.
  if (slot && slot->instance) return kAsioCatalogAlreadyOpen;
  auto loaded = std::make_unique<Loaded>();
  // The path was resolved and checked when the catalogue was read; dlopen
  // takes it as registered so that its own search rules never apply to a
  // bare name.
  const std::string path = entry->serverPath.find('/') == std::string::npos ? "./" + entry->serverPath
                                                                            : entry->serverPath;
  // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here rather
  // than later.
  loaded->library.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  // On each failure return, loaded is destroyed, closing any library it opened, and the slot stays
  // empty.
  if (!loaded->library) return kAsioCatalogCannotLoad;
  void* symbol = dlsym(loaded->library.get(), kASIODriverFactorySymbol);
  if (symbol == nullptr) return kAsioCatalogNoFactory;
  const auto factory = reinterpret_cast<ASIODriverFactory>(symbol);
  loaded->instance.reset(factory());
  if (!loaded->instance) return kAsioCatalogNoInstance;
  *instance = loaded->instance.get();
  // Only now does the catalogue own the pair; *instance stays valid until the catalogue is
  // destroyed.
  slot = std::move(loaded);
  return kASIOOk;
}

}  // namespace calyra
