/*
 * Reads and writes the player's options in two stores: the options key through RegistryKey, and
 * the text files of Directory (the general file plus one file per driver holding its device number
 * and block size). RegistryOk records whether the last key read or save succeeded, and SaveToText
 * writes nothing while it is set. LoadAtStartUp reads the key; when that fails, it reads the text
 * files, saves everything to the key, and deletes the general file once both steps worked. The
 * tables below drive the per-value loops in both directions.
 */
#include "settings/app_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/key_store.h"

namespace calyra {
namespace {

// The read buffer holds a Device value of at most 7 characters plus its terminator.
constexpr std::size_t kDeviceBytes = 8;  // "Device" with its terminator
constexpr int kMaxWideFieldDigits = 7;
constexpr int kMaxBufSizeDigits = 7;

// The numbers of the options key, in mask order after "Device".
struct NumberValue {
  std::uint32_t bit;
  std::string_view name;
  ValueType type;
  // Bytes queried and written: 4 for a Dword, 1 for a Binary flag.
  std::size_t sizeBytes;
  int AppSettings::*field;
};

constexpr std::array<NumberValue, 7> kNumberValues = {{
    {SettingsMask::kOverlap, kOverlapValueName, ValueType::Dword, 4, &AppSettings::Overlap},
    {SettingsMask::kSkipDelay, kSkipDelayValueName, ValueType::Dword, 4, &AppSettings::SkipDelay},
    {SettingsMask::kVolume, kVolumeValueName, ValueType::Dword, 4, &AppSettings::Volume},
    {SettingsMask::kDevnum, kDevnumValueName, ValueType::Dword, 4, &AppSettings::Devnum},
    {SettingsMask::kBufSize, kBufSizeValueName, ValueType::Dword, 4, &AppSettings::BufSize},
    {SettingsMask::kSndEffect, kSndEffectValueName, ValueType::Binary, 1, &AppSettings::SndEffect},
    {SettingsMask::kStopEndTrack, kStopEndTrackValueName, ValueType::Binary, 1,
     &AppSettings::StopEndTrack},
}};

// The fields of CalyraConfig.txt after the driver word, in file order.
struct TextField {
  int maxDigits;
  int maxValue;  // a larger number leaves the field as it was
  int AppSettings::*field;
};

// Fields missing from a line keep their values; in "DX, 300, 0, 9, 1, 0" the volume 9 exceeds 8,
// so Volume stays as it was.
constexpr std::array<TextField, 5> kTextFields = {{
    {kMaxWideFieldDigits, kMaxOverlapMs, &AppSettings::Overlap},
    {kMaxWideFieldDigits, kMaxSkipDelayMs, &AppSettings::SkipDelay},
    {1, 8, &AppSettings::Volume},
    {1, 1, &AppSettings::SndEffect},
    {1, 1, &AppSettings::StopEndTrack},
}};

// The driver id a driver word or "Device" value names by its first letter; 0 for none.
int DriverIdFromLetter(int c) {
  switch (c) {
    case 'A':
    case 'a':
      return kDriverIdAsio;
    case 'D':
    case 'd':
      return kDriverIdDirectX;
    case 'W':
    case 'w':
      return kDriverIdWav;
    default:
      return 0;
  }
}

bool IsDigit(int c) { return c >= '0' && c <= '9'; }
// EOF counts as a line end, so a short file stops every scan.
bool IsLineEnd(int c) { return c == EOF || c == '\r' || c == '\n'; }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens only regular files, and without blocking, so that a FIFO or a device
// in a settings file's place can neither hang nor feed the start-up. O_TRUNC
// is applied only once the file proved regular.
FilePtr OpenRegularFile(const std::string& path, int flags, const char* mode) {
  // O_TRUNC is held back until the fstat check; 0666 is the creation mode used when O_CREAT is
  // given.
  const int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  // When fdopen fails, the descriptor is closed here and a null FilePtr is returned.
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    ::close(fd);
  }
  return FilePtr(file);
}

FilePtr OpenForReading(const std::string& path) { return OpenRegularFile(path, O_RDONLY, "r"); }

FilePtr OpenForWriting(const std::string& path) {
  return OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, "w");
}

// Skips to the next field, which must start with a digit before the line
// ends. Up to maxDigits digits count; a wide field runs to the next comma,
// blank or line end (other characters in it are skipped) while a one-digit
// field leaves what follows for the next field.
bool ScanField(std::FILE* file, int maxDigits, int& value) {
  int c;
  // Non-digits before the field are skipped; a line end before any digit means the field is
  // absent.
  do {
    c = std::getc(file);
    if (IsLineEnd(c)) {
      return false;
    }
  } while (!IsDigit(c));
  value = c - '0';
  if (maxDigits == 1) {
    return true;
  }
  int digits = 1;
  for (;;) {
    c = std::getc(file);
    if (c == ',' || c == ' ' || IsLineEnd(c)) {
      std::ungetc(c, file);  // a line end must also end the next scan
      return true;
    }
    // Digits past maxDigits and stray characters are dropped: with 7 digits "12345678" gives
    // 1234567, and "30x0" gives 300.
    if (IsDigit(c) && digits < maxDigits) {
      value = value * 10 + (c - '0');
      ++digits;
    }
  }
}

}  // namespace

// An unknown id gives an empty name, which the driver-file readers and writers treat as no file.
std::string_view DriverConfigFileName(int driverId) {
  switch (driverId) {
    case kDriverIdAsio:
      return "ASIOConfig.txt";
    case kDriverIdDirectX:
      return "DxConfig.txt";
    case kDriverIdWav:
      return "WavConfig.txt";
    default:
      return {};
  }
}

std::string_view DriverWord(int driverId) {
  switch (driverId) {
    case kDriverIdAsio:
      return "ASIO";
    case kDriverIdDirectX:
      return "DX";
    case kDriverIdWav:
      return "WAV";
    default:
      return {};
  }
}

bool WriteVersionValue() {
  std::optional<RegistryKey> key = RegistryKey::Create(Hive::CurrentUser, kOptionsKeyPath);
  return key && key->SetText(kVersionValueName, kVersionText);
}

AppSettings::AppSettings(std::string directory) : Directory(std::move(directory)) {}

std::string AppSettings::PathOf(std::string_view fileName) const {
  std::string path = Directory;
  // Exactly one '/' joins the two; an empty Directory leaves the bare file name.
  if (!path.empty() && path.back() != '/') {
    path.push_back('/');
  }
  path.append(fileName);
  return path;
}

bool AppSettings::LoadFromRegistry(std::uint32_t mask) {
  // Cleared first so that every early return leaves it false.
  RegistryOk = false;
  if (mask == 0) {
    return false;
  }
  const std::optional<RegistryKey> key = RegistryKey::Open(Hive::CurrentUser, kOptionsKeyPath);
  if (!key) {
    return false;
  }
  bool allRead = true;
  if ((mask & SettingsMask::kDevice) != 0) {
    std::array<std::uint8_t, kDeviceBytes> text{};
    const std::optional<ValueInfo> info = key->QueryValue(kDeviceValueName, text);
    // A value that fills the buffer without a terminator is longer than 7 characters.
    const auto end = std::find(text.begin(), text.end(), 0);
    // A missing, non-text or unterminated value leaves Device and DriverId as they were; an
    // unknown first letter changes Device but not DriverId.
    if (!info || info->type != ValueType::Text || end == text.end()) {
      allRead = false;
    } else {
      Device.assign(text.begin(), end);
      if (const int driverId = DriverIdFromLetter(text[0]); driverId != 0) {
        DriverId = driverId;
      }
    }
  }
  for (const NumberValue& number : kNumberValues) {
    if ((mask & number.bit) == 0) {
      continue;
    }
    // Zeroed, with only sizeBytes filled, so a 1-byte flag decodes to its byte value.
    std::array<std::uint8_t, 8> bytes{};
    const std::optional<ValueInfo> info =
        key->QueryValue(number.name, std::span(bytes).first(number.sizeBytes));
    if (!info || info->type != number.type) {
      // A missing or mistyped value keeps its field and only spoils the overall result.
      allRead = false;
      continue;
    }
    // Little-endian: bytes 2C 01 00 00 give 300. The cast keeps the 24-bit shift out of signed
    // int.
    const std::uint32_t value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                (static_cast<std::uint32_t>(bytes[3]) << 24);
    this->*number.field = static_cast<std::int32_t>(value);
  }
  RegistryOk = allRead;
  return RegistryOk;
}

bool AppSettings::SaveToRegistry(std::uint32_t mask) {
  RegistryOk = false;
  if (mask == 0) {
    return false;
  }
  // Only an existing key is opened, so a save into a missing key fails.
  std::optional<RegistryKey> key = RegistryKey::Open(Hive::CurrentUser, kOptionsKeyPath);
  if (!key) {
    return false;
  }
  std::vector<std::uint8_t> deviceText(Device.begin(), Device.end());
  deviceText.push_back(0);
  // numbers and deviceText outlive values, whose spans point into them, until SetValues returns.
  std::array<std::array<std::uint8_t, 4>, kNumberValues.size()> numbers{};
  std::vector<NamedValue> values;
  if ((mask & SettingsMask::kDevice) != 0) {
    values.push_back({kDeviceValueName, ValueType::Text, deviceText});
  }
  for (std::size_t i = 0; i < kNumberValues.size(); ++i) {
    const NumberValue& number = kNumberValues[i];
    if ((mask & number.bit) == 0) {
      continue;
    }
    const int field = this->*number.field;
    // Binary flags are stored as 0 or 1; Dwords as the int's bit pattern.
    const auto value = number.type == ValueType::Binary ? (field != 0 ? 1u : 0u)
                                                        : static_cast<std::uint32_t>(field);
    numbers[i] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                  static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    values.push_back({number.name, number.type, std::span(numbers[i]).first(number.sizeBytes)});
  }
  // One atomic write: a crash never leaves half of a save behind.
  RegistryOk = values.empty() || key->SetValues(values);
  return RegistryOk;
}

bool AppSettings::LoadFromText(bool deleteOnly) {
  const std::string path = PathOf(kGeneralConfigFileName);
  // The file is removed without checking the result, and true is returned either way.
  if (deleteOnly) {
    ::unlink(path.c_str());
    return true;
  }
  const FilePtr file = OpenForReading(path);
  if (!file) {
    return false;
  }
  const int first = std::getc(file.get());
  // A first character naming a driver sets DriverId and resets Device to that driver's word.
  if (const int driverId = DriverIdFromLetter(first); driverId != 0) {
    DriverId = driverId;
    Device = DriverWord(driverId);
  }
  // Read even when the first character names no driver, using the DriverId kept from before; with
  // no driver file, Devnum becomes 0 and BufSize keeps its value.
  Devnum = ReadDriverConfig(DriverId, &BufSize);
  // An empty file or an empty first line ends the read after the driver file.
  if (IsLineEnd(first)) {
    return true;
  }
  // Skips the rest of the driver word up to its comma or blank.
  for (;;) {
    const int c = std::getc(file.get());
    if (IsLineEnd(c)) {
      return true;
    }
    if (c == ',' || c == ' ') {
      break;
    }
  }
  // Stops at the first absent field: "WAV, 500, 1000" sets Overlap and SkipDelay only.
  for (const TextField& field : kTextFields) {
    int value = 0;
    if (!ScanField(file.get(), field.maxDigits, value)) {
      break;
    }
    if (value <= field.maxValue) {
      this->*field.field = value;
    }
  }
  return true;
}

void AppSettings::SaveToText(std::string_view deviceWord) {
  // The text file is the fallback store, written only when the last key read or save failed.
  if (RegistryOk) {
    return;
  }
  const FilePtr file = OpenForWriting(PathOf(kGeneralConfigFileName));
  if (!file) {
    return;
  }
  // Writes the line LoadFromText reads, for example "DX, 300, 0, 8, 1, 0".
  const std::string line = std::string(deviceWord) + ", " + std::to_string(Overlap) + ", " +
                           std::to_string(SkipDelay) + ", " + std::to_string(Volume) + ", " +
                           std::to_string(SndEffect) + ", " + std::to_string(StopEndTrack) + "\n";
  std::fwrite(line.data(), 1, line.size(), file.get());
}

int AppSettings::ReadDriverConfig(int driverId, int* bufSizeOut) const {
  const std::string_view name = DriverConfigFileName(driverId);
  const FilePtr file = name.empty() ? nullptr : OpenForReading(PathOf(name));
  if (!file) {
    return 0;
  }
  const int first = std::getc(file.get());
  // A null bufSizeOut reads only the device character.
  if (bufSizeOut != nullptr) {
    int value = 0;
    int digits = 0;
    // Every digit in the rest of the first line counts, up to 7: "1, 512" gives device 1 and block
    // size 512, and an empty first line gives 0 for both.
    for (int c = IsLineEnd(first) ? EOF : std::getc(file.get()); !IsLineEnd(c);
         c = std::getc(file.get())) {
      if (IsDigit(c) && digits < kMaxBufSizeDigits) {
        value = value * 10 + (c - '0');
        ++digits;
      }
    }
    *bufSizeOut = value;
  }
  // A first line without a device character names the first device.
  return IsLineEnd(first) ? 0 : first - '0';
}

void AppSettings::WriteDriverConfig(int driverId, int devnum, int bufSize) const {
  const std::string_view name = DriverConfigFileName(driverId);
  const FilePtr file = name.empty() ? nullptr : OpenForWriting(PathOf(name));
  if (!file) {
    return;
  }
  // Writes the device number as one character, then the block size: 1 and 512 give "1, 512".
  const std::string line =
      std::string(1, static_cast<char>('0' + devnum)) + ", " + std::to_string(bufSize) + "\n";
  std::fwrite(line.data(), 1, line.size(), file.get());
}

bool AppSettings::LoadAtStartUp() {
  if (LoadFromRegistry(SettingsMask::kAll)) {
    return true;
  }
  // Migrates the text settings into the key; the text file is deleted only when it was read and
  // the save succeeded, and the result is whether the save worked.
  const bool textRead = LoadFromText(false);
  if (SaveToRegistry(SettingsMask::kAll) && textRead) {
    LoadFromText(true);
  }
  return RegistryOk;
}

}  // namespace calyra
