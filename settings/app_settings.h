#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace calyra {

// Driver ids: the Options dialog's radio-button ids. DriverType = DriverId - kDriverIdAsio.
inline constexpr int kDriverIdAsio = 1026;
inline constexpr int kDriverIdDirectX = 1027;
inline constexpr int kDriverIdWav = 1028;

// The longest crossfade in ms: the largest Overlap kept, and what the engine
// clamps a crossfade or a skip fade to.
inline constexpr int kMaxOverlapMs = 20000;
// The longest skip fade in ms that the Options dialog and the text file accept.
inline constexpr int kMaxSkipDelayMs = 2000;

// The bits that select values for LoadFromRegistry and SaveToRegistry.
struct SettingsMask {
  static constexpr std::uint32_t kDevice = 0x01;  // Device and DriverId
  static constexpr std::uint32_t kOverlap = 0x02;
  static constexpr std::uint32_t kSkipDelay = 0x04;
  static constexpr std::uint32_t kVolume = 0x08;
  static constexpr std::uint32_t kDevnum = 0x10;
  static constexpr std::uint32_t kBufSize = 0x20;
  static constexpr std::uint32_t kSndEffect = 0x40;
  static constexpr std::uint32_t kStopEndTrack = 0x80;
  static constexpr std::uint32_t kAll = 0xFFFFFFFF;
};

// The options key of the current user's hive and its values. The drivers read
// "Devnum" and "BufSize" from it themselves (RegistryKey::QueryDword).
inline constexpr std::string_view kOptionsKeyPath = "Software\\Quillfen\\Calyra\\Options";
inline constexpr std::string_view kVersionValueName = "Version";
inline constexpr std::string_view kVersionText = "4.01";
inline constexpr std::string_view kDeviceValueName = "Device";
inline constexpr std::string_view kOverlapValueName = "Overlap";
inline constexpr std::string_view kSkipDelayValueName = "SkipDelay";
inline constexpr std::string_view kVolumeValueName = "Volume";
inline constexpr std::string_view kDevnumValueName = "Devnum";
inline constexpr std::string_view kBufSizeValueName = "BufSize";
inline constexpr std::string_view kSndEffectValueName = "SndEffect";
inline constexpr std::string_view kStopEndTrackValueName = "StopEndTrack";

// The text files of the start-up directory, used when the key store cannot be.
inline constexpr std::string_view kGeneralConfigFileName = "CalyraConfig.txt";

// "ASIOConfig.txt", "DxConfig.txt" or "WavConfig.txt"; empty for another id.
std::string_view DriverConfigFileName(int driverId);
// "ASIO", "DX" or "WAV", the driver word of CalyraConfig.txt; empty for another id.
std::string_view DriverWord(int driverId);

// The application's first step at start: writes "Version" = "4.01" into the
// options key, creating the key (and so giving the settings their home).
// False when the key store cannot be written; the program goes on regardless.
bool WriteVersionValue();

// The user's options, kept in the options key or, where that key cannot be
// used, in text files in the start-up directory. Failures are never shown:
// they surface as false results and as RegistryOk.
//
// Fields are plain values written only by the owner's thread; a thread that
// reads one while the owner may write it needs its own synchronised copy.
// Files are named only by Directory and a fixed file name.
class AppSettings {
 public:
  // Sets the defaults; directory is the start-up directory (the process's
  // current directory when it started), of any length.
  explicit AppSettings(std::string directory);

  // Reads the masked values from the options key. A missing, over-long or
  // wrongly typed value keeps its field and makes the result false; the
  // other values are still read. Sets and returns RegistryOk.
  bool LoadFromRegistry(std::uint32_t mask);
  // Writes the masked values into the options key, which it never creates.
  // Sets and returns RegistryOk.
  bool SaveToRegistry(std::uint32_t mask);
  // deleteOnly false: reads CalyraConfig.txt and the driver configuration
  // file of the driver it names; false when CalyraConfig.txt cannot be opened.
  // deleteOnly true: deletes CalyraConfig.txt and returns true.
  bool LoadFromText(bool deleteOnly);
  // Writes CalyraConfig.txt with deviceWord as its first field, unless
  // RegistryOk is true. A file that cannot be written is silently skipped.
  void SaveToText(std::string_view deviceWord);
  // The device index from the driver configuration file of driverId (0 when
  // there is none); its buffer size goes to bufSizeOut when one is given and
  // the file exists. Neither is range-checked: their users do that.
  int ReadDriverConfig(int driverId, int* bufSizeOut) const;
  // Writes the driver configuration file of driverId; silently skipped when
  // the file cannot be written.
  void WriteDriverConfig(int driverId, int devnum, int bufSize) const;

  // The start-up sequence: the options key; failing that, CalyraConfig.txt
  // is read, everything is saved to the key, and the file is deleted once it
  // has been moved. Returns RegistryOk, which chooses the store for the run.
  bool LoadAtStartUp();

  std::string Directory;
  std::string Device = "DX";  // at most 7 characters
  int DriverId = kDriverIdDirectX;
  int Overlap = 4000;    // crossfade, ms, 0 to 20000
  int SkipDelay = 1000;  // fade-out on skip, ms, 0 to 2000
  int Volume = 8;        // volume slider, 0 to 8, 8 loudest
  int Devnum = 0;        // device index in the driver's list
  int BufSize = 512;     // frames per block
  int SndEffect = 1;     // start-up and shut-down sweeps, 0 or 1
  int StopEndTrack = 0;  // single play mode, 0 or 1
  bool RegistryOk = false;

 private:
  std::string PathOf(std::string_view fileName) const;
};

}  // namespace calyra
