/*
 * Writes and removes ASIO driver registrations in the machine hive, in the layout
 * AsioDriverCatalog reads. A driver subkey under software\asio holds the clsid text, and a class
 * key holds the InprocServer32 server path. Before any write, registering checks the name, the
 * description and the server file against the catalogue's limits and trust rule, so a server file
 * the catalogue would reject is refused here. Each registration gets a fresh random class id, and
 * the class key of an earlier registration under the same name is removed first.
 */
#include "drivers/asio/asio_registration.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>

#include "drivers/asio/asio_driver_catalog.h"
#include "platform/key_store.h"

namespace calyra {
namespace {

std::string HiveName() { return HiveFilePath(Hive::LocalMachine); }

// Removes the class key a registration points to, if it has one.
bool RemoveClassKey(const RegistryKey& driver) {
  const std::optional<std::string> classId = driver.QueryText(kClassIdValue, kAsioClassIdBytes);
  // A registration without clsid text has no class key to remove, which counts as success.
  if (!classId || classId->empty()) return true;
  std::optional<RegistryKey> classes = RegistryKey::Open(Hive::ClassesRoot, kClassIdsKey);
  // A clsid that names no existing class key is also success, so unregistering still goes on.
  if (!classes || !classes->OpenSubkey(*classId)) return true;
  return classes->DeleteSubkey(*classId);
}

}  // namespace

std::string NewClassIdText() {
  std::random_device entropy;
  std::array<std::uint8_t, 16> bytes{};
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(entropy());
  // Sets the version nibble to 4 and the top two bits of byte 8 to 10, the layout of a random
  // UUID.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  // 38 characters of text plus the terminator.
  char text[39];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

bool RegisterAsioDriver(const AsioRegistration& registration, std::string& error) {
  const std::string& name = registration.name;
  // The name becomes one path element under software\asio, joined with backslashes, so a backslash
  // would nest it.
  if (name.empty() || name.size() > kAsioDriverNameChars || name.find('\\') != std::string::npos) {
    error = "the driver name must be 1 to 127 characters without a backslash";
    return false;
  }
  if (registration.description.size() >= kAsioDescriptionBytes) {
    error = "the description must be shorter than 255 bytes";
    return false;
  }
  std::error_code failure;
  // Stored absolute so the catalogue never resolves it against a working directory.
  const std::string path = std::filesystem::absolute(registration.serverPath, failure).string();
  if (failure || path.size() >= kAsioServerPathBytes) {
    error = "the driver path cannot be used: " + registration.serverPath;
    return false;
  }
  if (std::string why; !IsTrustedFile(path, why)) {
    error = "the driver would not be loaded: " + why;
    return false;
  }
  // Removing the old class key first leaves no orphaned class key once the driver subkey points to
  // the new id.
  if (std::optional<RegistryKey> old = RegistryKey::Open(Hive::LocalMachine, std::string(kAsioDriversKey) + "\\" + name)) {
    if (!RemoveClassKey(*old)) {
      error = "cannot write " + HiveName();
      return false;
    }
  }
  const std::string classId = NewClassIdText();
  std::optional<RegistryKey> server = RegistryKey::Create(
      Hive::ClassesRoot, std::string(kClassIdsKey) + "\\" + classId + "\\" + kInprocServerKey);
  std::optional<RegistryKey> driver = RegistryKey::Create(Hive::LocalMachine, std::string(kAsioDriversKey) + "\\" + name);
  // The class key's default value holds the server path, which the catalogue reads with
  // QueryDefault.
  if (!server || !driver || !server->SetText("", path)) {
    error = "cannot write " + HiveName();
    return false;
  }
  bool written = driver->SetText(kClassIdValue, classId);
  // An empty description writes no value, so the catalogue shows the name.
  if (written && !registration.description.empty()) written = driver->SetText(kDescriptionValue, registration.description);
  if (written && registration.sampleType) {
    written = driver->SetDword(kSampleTypeValue, static_cast<std::uint32_t>(*registration.sampleType));
  }
  if (!written) {
    error = "cannot write " + HiveName();
    return false;
  }
  return true;
}

bool UnregisterAsioDriver(std::string_view name, std::string& error) {
  std::optional<RegistryKey> drivers = RegistryKey::Open(Hive::LocalMachine, kAsioDriversKey);
  const std::optional<RegistryKey> driver = drivers ? drivers->OpenSubkey(name) : std::nullopt;
  // A name that is empty or holds a backslash is reported as not registered, as is a name with no
  // subkey.
  if (!driver || name.empty() || name.find('\\') != std::string_view::npos) {
    error = "no ASIO driver is registered as " + std::string(name);
    return false;
  }
  // The class key goes first, because it can only be found through the driver subkey's clsid.
  if (!RemoveClassKey(*driver) || !drivers->DeleteSubkey(name)) {
    error = "cannot write " + HiveName();
    return false;
  }
  return true;
}

}  // namespace calyra
