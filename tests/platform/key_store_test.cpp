/*
 * Tests a key store that keeps registry-style keys and typed values in text files in the registry
 * export format. The current-user hive has one file, and the machine and classes-root hives share
 * another; the file paths come from environment variables. Each fixture test points both variables
 * at files in a fresh temporary directory. The tests cover several areas: the exact layout
 * written, round-trips of types and sizes, case-insensitive names that keep their first spelling,
 * enumeration, deletion and size limits. Further areas are reading hand-written and damaged files
 * with warnings and a kept copy, refusing hive paths that cannot be read or are not regular files,
 * and merging writes from several keys and processes under a lock file.
 */
#include "platform/key_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_processes.h"

namespace calyra {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The key path under the current-user hive that most tests create and read.
constexpr std::string_view kOptions = "Software\\Quillfen\\Calyra\\Options";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, std::string_view text) {
  // A temporary stream truncates the file and writes the text; it closes at the end of the
  // statement.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The bytes of the text, without a terminator.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Every test works on hive files of its own in a fresh directory.
class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "calyra-keystore-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, hence the writable data() pointer.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    userHive_ = dir_ / "user.reg";
    systemHive_ = dir_ / "system.reg";
    ::setenv("CALYRA_USER_HIVE", userHive_.c_str(), 1);
    ::setenv("CALYRA_SYSTEM_HIVE", systemHive_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CALYRA_USER_HIVE");
    ::unsetenv("CALYRA_SYSTEM_HIVE");
    std::error_code error;
    // The error_code form keeps a failed removal from throwing during teardown.
    fs::remove_all(dir_, error);
  }

  fs::path dir_;
  fs::path userHive_;
  fs::path systemHive_;
};

TEST_F(KeyStoreTest, WritesTheRegistryExportFormatAndReadsItBack) {
  std::optional<RegistryKey> key = RegistryKey::Create(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetText("Device", "DX"));
  ASSERT_TRUE(key->SetDword("Overlap", 4000));
  const std::uint8_t one[] = {1};
  ASSERT_TRUE(key->SetValue("SndEffect", ValueType::Binary, one));
  ASSERT_TRUE(key->SetText("", "C:\\Path \"quoted\""));
  ASSERT_TRUE(key->SetText("Multi", "a\tb\nc"));  // not quotable: kept as hex(1)

  // The expected file opens with the header line and a blank line. Every ancestor key of Options
  // gets its own empty section. Values follow with the default @ first and the rest sorted by
  // name, with backslash and quote escaped in text. 4000 appears as eight lowercase hex digits,
  // 00000fa0. The tab and newline text becomes hex(1) bytes including the terminator.
  EXPECT_EQ(ReadFile(userHive_),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra\\Options]\n"
            "@=\"C:\\\\Path \\\"quoted\\\"\"\n"
            "\"Device\"=\"DX\"\n"
            "\"Multi\"=hex(1):61,09,62,0a,63,00\n"
            "\"Overlap\"=dword:00000fa0\n"
            "\"SndEffect\"=hex:01\n"
            "\n");
}

TEST_F(KeyStoreTest, ValuesKeepTheirTypeAndSize) {
  std::optional<RegistryKey> created = RegistryKey::Create(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(created);
  ASSERT_TRUE(created->SetText("Device", "ASIO"));
  ASSERT_TRUE(created->SetDword("BufSize", 0x12345678));
  const std::uint8_t blob[] = {0, 0xff, 0x7f};
  ASSERT_TRUE(created->SetValue("Blob", ValueType::Binary, blob));
  ASSERT_TRUE(created->SetText("", "C:\\Path \"quoted\""));
  const std::uint8_t expandable[] = {'%', 'X', '%', 0};
  // Type 2 has no named enumerator, and the store keeps the number as given.
  ASSERT_TRUE(created->SetValue("Expand", static_cast<ValueType>(2), expandable));

  std::optional<RegistryKey> key = RegistryKey::Open(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(key);
  std::uint8_t buffer[16] = {};
  std::optional<ValueInfo> info = key->QueryValue("Device", buffer);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, ValueType::Text);
  // "ASIO" reports 5 bytes, its four characters plus the terminator.
  EXPECT_EQ(info->sizeBytes, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer)), "ASIO");
  info = key->QueryValue("Blob", buffer);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, ValueType::Binary);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + info->sizeBytes),
            std::vector<std::uint8_t>(std::begin(blob), std::end(blob)));
  info = key->QueryValue("Expand", buffer);
  ASSERT_TRUE(info);
  EXPECT_EQ(static_cast<std::uint32_t>(info->type), 2u);
  EXPECT_EQ(info->sizeBytes, 4u);
  EXPECT_EQ(key->QueryDword("BufSize"), 0x12345678u);
  // QueryDefault reads the unnamed value with a 256-byte limit.
  EXPECT_EQ(key->QueryDefault(256), "C:\\Path \"quoted\"");
}

TEST_F(KeyStoreTest, AQueryFailsWhenTheValueIsLargerThanTheBuffer) {
  std::optional<RegistryKey> key = RegistryKey::Create(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetText("Device", "ABCDEFG"));  // 8 bytes with the terminator
  ASSERT_TRUE(key->SetValue("Five", ValueType::Dword, Bytes("12345")));
  const std::uint8_t two[] = {7, 0};
  ASSERT_TRUE(key->SetValue("Short", ValueType::Dword, two));

  std::uint8_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), 0xAA);
  // A seven-byte span is one short of the eight-byte value, so the query fails.
  EXPECT_FALSE(key->QueryValue("Device", std::span(buffer).first(7)));
  EXPECT_EQ(buffer[0], 0xAA) << "a failed query leaves the buffer alone";
  EXPECT_TRUE(key->QueryValue("Device", buffer));
  // The limit given to QueryText counts the terminator as well: 7 fails for seven characters, and
  // 8 succeeds.
  EXPECT_FALSE(key->QueryText("Device", 7));
  EXPECT_EQ(key->QueryText("Device", 8), "ABCDEFG");

  // A dword stored as five bytes is refused. The two bytes 7, 0 still read as 7.
  EXPECT_FALSE(key->QueryDword("Five"));
  EXPECT_EQ(key->QueryDword("Short"), 7u);
  EXPECT_FALSE(key->QueryDword("Device")) << "text is not a number";
  EXPECT_FALSE(key->QueryText("Short", 8)) << "a number is not text";
  EXPECT_FALSE(key->QueryDword("Missing"));
  EXPECT_FALSE(key->QueryDefault(8)) << "no default value was set";
}

TEST_F(KeyStoreTest, OpenNeverCreates) {
  // Open on a missing key leaves no file behind.
  EXPECT_FALSE(RegistryKey::Open(Hive::CurrentUser, kOptions));
  EXPECT_FALSE(fs::exists(userHive_));

  ASSERT_TRUE(RegistryKey::Create(Hive::CurrentUser, "Software\\Other"));
  const std::string before = ReadFile(userHive_);
  EXPECT_FALSE(RegistryKey::Open(Hive::CurrentUser, kOptions));
  EXPECT_FALSE(RegistryKey::Open(Hive::CurrentUser, "Software\\Other\\Deeper"));
  // Create also made each ancestor key, so Software opens on its own.
  EXPECT_TRUE(RegistryKey::Open(Hive::CurrentUser, "Software"));
  std::optional<RegistryKey> software = RegistryKey::Open(Hive::CurrentUser, "Software");
  ASSERT_TRUE(software);
  EXPECT_FALSE(software->OpenSubkey("Quillfen"));
  EXPECT_EQ(ReadFile(userHive_), before);
}

TEST_F(KeyStoreTest, KeyAndValueNamesIgnoreCaseAndKeepTheirSpelling) {
  std::optional<RegistryKey> created = RegistryKey::Create(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(created);
  ASSERT_TRUE(created->SetDword("Overlap", 1));
  // Every component is spelled differently from how it was created.
  std::optional<RegistryKey> key =
      RegistryKey::Open(Hive::CurrentUser, "SOFTWARE\\quillfen\\CaLyRa\\options");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->QueryDword("OVERLAP"), 1u);
  // Writing under another spelling changes the existing value; the file keeps the name as first
  // written, as the checks below show.
  ASSERT_TRUE(key->SetDword("overlap", 2));
  ASSERT_TRUE(RegistryKey::Create(Hive::CurrentUser, "software\\QUILLFEN\\calyra\\OPTIONS"));

  const std::string text = ReadFile(userHive_);
  EXPECT_NE(
      text.find(
          "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra\\Options]\n\"Overlap\"=dword:00000002\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("overlap"), std::string::npos) << text;
  EXPECT_EQ(text.find("OPTIONS"), std::string::npos) << text;
}

TEST_F(KeyStoreTest, SubkeysEnumerateByIndexInNameOrder) {
  // Created out of order and in mixed case; enumeration sorts without regard to case, so C-driver
  // comes last.
  for (const char* name : {"b-driver", "C-driver", "a-driver"}) {
    ASSERT_TRUE(RegistryKey::Create(Hive::LocalMachine, std::string("software\\asio\\") + name));
  }
  std::optional<RegistryKey> asio = RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\ASIO");
  ASSERT_TRUE(asio);
  EXPECT_EQ(asio->EnumSubkey(0), "a-driver");
  EXPECT_EQ(asio->EnumSubkey(1), "b-driver");
  EXPECT_EQ(asio->EnumSubkey(2), "C-driver");
  EXPECT_FALSE(asio->EnumSubkey(3));
  // OpenSubkey also ignores case.
  std::optional<RegistryKey> driver = asio->OpenSubkey("C-DRIVER");
  ASSERT_TRUE(driver);
  EXPECT_FALSE(driver->EnumSubkey(0));
}

TEST_F(KeyStoreTest, DeletingASubkeyRemovesItsTreeAndKeepsTheRest) {
  ASSERT_TRUE(RegistryKey::Create(Hive::ClassesRoot, "clsid\\{A}\\InprocServer32"));
  ASSERT_TRUE(RegistryKey::Create(Hive::ClassesRoot, "clsid\\{B}\\InprocServer32"));
  std::optional<RegistryKey> classes = RegistryKey::Open(Hive::ClassesRoot, "clsid");
  ASSERT_TRUE(classes);
  // Deletion ignores case and takes InprocServer32 with it; a second delete finds nothing, and an
  // empty name is refused.
  EXPECT_TRUE(classes->DeleteSubkey("{a}"));
  EXPECT_FALSE(classes->DeleteSubkey("{a}"));
  EXPECT_FALSE(classes->DeleteSubkey(""));
  EXPECT_EQ(classes->EnumSubkey(0), "{B}");
  EXPECT_FALSE(classes->EnumSubkey(1));
  EXPECT_FALSE(RegistryKey::Open(Hive::ClassesRoot, "clsid\\{A}\\InprocServer32"));
  EXPECT_TRUE(RegistryKey::Open(Hive::ClassesRoot, "clsid\\{B}\\InprocServer32"));
}

TEST_F(KeyStoreTest, MachineAndClassesRootShareTheSystemFile) {
  // A value under ClassesRoot and one under LocalMachine both land in the system file, yet each
  // hive sees only its own keys.
  std::optional<RegistryKey> server =
      RegistryKey::Create(Hive::ClassesRoot, "clsid\\{ABC}\\InprocServer32");
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->SetText("", "/usr/lib/driver.so"));
  std::optional<RegistryKey> driver =
      RegistryKey::Create(Hive::LocalMachine, "software\\asio\\Test");
  ASSERT_TRUE(driver);
  ASSERT_TRUE(driver->SetText("clsid", "{ABC}"));

  EXPECT_FALSE(fs::exists(userHive_));
  EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, "clsid"));
  EXPECT_FALSE(RegistryKey::Open(Hive::CurrentUser, "software"));
  std::optional<RegistryKey> classes = RegistryKey::Open(Hive::ClassesRoot, "CLSID");
  ASSERT_TRUE(classes);
  ASSERT_EQ(classes->EnumSubkey(0), "{ABC}");
  // OpenSubkey takes a backslash path of several levels.
  std::optional<RegistryKey> inproc = classes->OpenSubkey("{abc}\\inprocserver32");
  ASSERT_TRUE(inproc);
  EXPECT_EQ(inproc->QueryDefault(512), "/usr/lib/driver.so");
  const std::string text = ReadFile(systemHive_);
  EXPECT_NE(
      text.find("[HKEY_CLASSES_ROOT\\clsid\\{ABC}\\InprocServer32]\n@=\"/usr/lib/driver.so\"\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\software\\asio\\Test]\n\"clsid\"=\"{ABC}\"\n"),
            std::string::npos)
      << text;
}

TEST(KeyStorePaths, HiveFilesFollowTheEnvironment) {
  struct Case {
    const char* userHive;
    const char* xdgConfigHome;
    const char* home;
    const char* systemHive;
    std::string user;
    std::string system;
  };
  // Explicit hive variables win. Otherwise the user file goes under XDG_CONFIG_HOME, or under
  // HOME/.config when that variable is empty or relative, and an empty hive variable counts as
  // unset. In these cases the system file defaults to /etc/calyra/system.reg for both LocalMachine
  // and ClassesRoot.
  const Case cases[] = {
      {"/t/u.reg", "/xdg", "/home/a", "/t/s.reg", "/t/u.reg", "/t/s.reg"},
      {nullptr, "/xdg", "/home/a", nullptr, "/xdg/calyra/user.reg", "/etc/calyra/system.reg"},
      {"", "", "/home/a", "", "/home/a/.config/calyra/user.reg", "/etc/calyra/system.reg"},
      {nullptr, "relative", "/home/a", nullptr, "/home/a/.config/calyra/user.reg",
       "/etc/calyra/system.reg"},
  };
  const auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  };
  // The pointer from getenv may not survive the setenv calls below, so HOME is copied first and
  // restored at the end.
  const char* savedHome = std::getenv("HOME");
  const std::string home = savedHome != nullptr ? savedHome : "";
  for (const Case& c : cases) {
    set("CALYRA_USER_HIVE", c.userHive);
    set("XDG_CONFIG_HOME", c.xdgConfigHome);
    set("HOME", c.home);
    set("CALYRA_SYSTEM_HIVE", c.systemHive);
    EXPECT_EQ(HiveFilePath(Hive::CurrentUser), c.user);
    EXPECT_EQ(HiveFilePath(Hive::LocalMachine), c.system);
    EXPECT_EQ(HiveFilePath(Hive::ClassesRoot), c.system);
  }
  for (const char* name : {"CALYRA_USER_HIVE", "XDG_CONFIG_HOME", "CALYRA_SYSTEM_HIVE"}) {
    ::unsetenv(name);
  }
  set("HOME", savedHome != nullptr ? home.c_str() : nullptr);
}

TEST_F(KeyStoreTest, ReadsHandWrittenExports) {
  // The file tests several tolerated forms. It starts with a byte-order mark and uses CRLF line
  // ends, a comment line and trailing spaces after a section. It also has spaces around the equals
  // sign, uppercase hex, a backslash continuation of hex bytes and hex(7). 00001F40 is 8000.
  WriteFile(userHive_,
            "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
            "\r\n"
            "; written by hand\r\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra\\Options]  \r\n"
            "  \"Device\" = \"WAV\"\r\n"
            "\"Overlap\"=dword:00001F40\r\n"
            "\"Blob\"=hex:01,02,\\\r\n"
            "  03,04\r\n"
            "\"Multi\"=hex(7):61,00,00,00\r\n"
            "\"Version\"=\"4.01\"");  // no line break at the end
  std::optional<RegistryKey> key = RegistryKey::Open(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->QueryText("Device", 8), "WAV");
  EXPECT_EQ(key->QueryDword("Overlap"), 8000u);
  std::uint8_t buffer[4];
  std::optional<ValueInfo> info = key->QueryValue("Blob", buffer);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, ValueType::Binary);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  info = key->QueryValue("Multi", buffer);
  ASSERT_TRUE(info);
  EXPECT_EQ(static_cast<std::uint32_t>(info->type), 7u);
  EXPECT_EQ(key->QueryText("Version", 8), "4.01");
}

// A damaged hive reads as far as it is sound, and the next write leaves a
// clean file that keeps every sound value.
TEST_F(KeyStoreTest, DamagedPartsCountAsMissingAndTheNextWriteCleansTheFile) {
  const std::string longName(kMaxKeyNameChars + 1, 'k');
  // Both Options sections feed one key. The values under the empty and the overlong key name
  // belong to no key. The last header has no closing bracket and no line break, so it makes no
  // key.
  WriteFile(userHive_,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra\\Options]\n"
            "\"Device\"=\"DX\"\n"
            "\"Overlap\"=dword:0fa0\n"  // too few digits: cut off
            "\"SkipDelay\"=dword:000003e8\n"
            "\"Volume\"=\"8\n"               // no closing quote
            "\"Devnum\"=\"a\\q\"\n"          // unknown escape
            "\"BufSize\"=hex:00,02,0\n"      // half a byte
            "\"Zero\x01\"=dword:00000000\n"  // control character in the name
            "garbage \x00\xff\xfe line\n"
            "\"SndEffect\"=hex:01\n"s
            "[HKEY_CURRENT_USER\\Software\\Bad\\\\Key]\n"  // empty key name
            "\"Misfiled\"=dword:00000001\n"                // must not land in Options
            "[HKEY_CURRENT_USER\\Software\\" +
                longName +
                "]\n"
                "\"Alsomisfiled\"=dword:00000001\n"
                "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra\\Options]\n"
                "\"StopEndTrack\"=hex:00\n"
                "\"Blob\"=hex:01,\\\n"
                "\"Version\"=\"4.01\"\n"  // an entry, not the rest of Blob
                "[HKEY_CURRENT_USER\\Software\\Cut");
  // The damaged file still opens, with only its sound values.
  std::optional<RegistryKey> key = RegistryKey::Open(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(key);
  std::uint8_t buffer[8];
  for (const char* sound : {"Device", "SkipDelay", "SndEffect", "StopEndTrack", "Version"}) {
    EXPECT_TRUE(key->QueryValue(sound, buffer)) << sound;
  }
  for (const char* damaged :
       {"Overlap", "Volume", "Devnum", "BufSize", "Zero\x01", "Misfiled", "Alsomisfiled", "Blob"}) {
    EXPECT_FALSE(key->QueryValue(damaged, buffer)) << damaged;
  }
  EXPECT_FALSE(RegistryKey::Open(Hive::CurrentUser, "Software\\Cut"));

  ASSERT_TRUE(key->SetDword("Overlap", 4000));
  // The rewrite keeps the sound values from both Options sections, sorted by name with the new
  // Overlap among them, and adds ancestor sections. Everything damaged is dropped, including the
  // values of the damaged keys.
  EXPECT_EQ(ReadFile(userHive_),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra\\Options]\n"
            "\"Device\"=\"DX\"\n"
            "\"Overlap\"=dword:00000fa0\n"
            "\"SkipDelay\"=dword:000003e8\n"
            "\"SndEffect\"=hex:01\n"
            "\"StopEndTrack\"=hex:00\n"
            "\"Version\"=\"4.01\"\n"
            "\n");
}

TEST_F(KeyStoreTest, AHiveThatIsNotTextHoldsNoKeysAndIsReplacedByTheNextWrite) {
  std::string junk;
  // 4096 fixed bytes with no header line, so the file holds no keys.
  for (int i = 0; i < 4096; ++i) {
    junk.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  }
  WriteFile(userHive_, junk);
  EXPECT_FALSE(RegistryKey::Open(Hive::CurrentUser, kOptions));
  // Create replaces the junk with a new file in the export format.
  std::optional<RegistryKey> key = RegistryKey::Create(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetText("Version", "4.01"));
  std::optional<RegistryKey> reopened = RegistryKey::Open(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->QueryText("Version", 8), "4.01");
  EXPECT_TRUE(ReadFile(userHive_).starts_with("Windows Registry Editor Version 5.00\n"));
}

TEST_F(KeyStoreTest, AHiveThatCannotBeReadIsNeverOverwritten) {
  // The hive path is a directory, so neither Open nor Create may touch what is inside.
  fs::create_directory(userHive_);  // a directory where the file should be
  fs::path inside = userHive_ / "keep";
  WriteFile(inside, "x");
  EXPECT_FALSE(RegistryKey::Open(Hive::CurrentUser, kOptions));
  EXPECT_FALSE(RegistryKey::Create(Hive::CurrentUser, kOptions));
  EXPECT_TRUE(fs::exists(inside));
}

TEST_F(KeyStoreTest, AFailedWriteKeepsTheOldFile) {
  std::optional<RegistryKey> key = RegistryKey::Create(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetDword("Overlap", 1));
  const std::string before = ReadFile(userHive_);
  const fs::path lock = userHive_.string() + ".lock";
  // Writes leave a lock file beside the hive, so it is removed before a directory takes its place.
  fs::remove(lock);
  fs::create_directory(lock);  // a lock that cannot be taken

  // The lock cannot be taken, so the write fails. The key keeps its old value, the file is left as
  // it was, and a Create fails too.
  EXPECT_FALSE(key->SetDword("Overlap", 2));
  EXPECT_EQ(key->QueryDword("Overlap"), 1u);
  EXPECT_EQ(ReadFile(userHive_), before);
  EXPECT_FALSE(RegistryKey::Create(Hive::CurrentUser, "Software\\New"));
}

TEST_F(KeyStoreTest, WritesRefuseNamesAndValuesBeyondTheLimits) {
  std::optional<RegistryKey> key = RegistryKey::Create(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(key);
  const std::string longName(kMaxValueNameChars + 1, 'n');
  const std::vector<std::uint8_t> longData(kMaxValueBytes + 1, 0);
  // Each of these breaks one limit. The first three exceed the value name length, exceed the data
  // size or put a line break in a name. The last three exceed the key name length, have an empty
  // path component or start with a backslash.
  EXPECT_FALSE(key->SetDword(longName, 1));
  EXPECT_FALSE(key->SetValue("Big", ValueType::Binary, longData));
  EXPECT_FALSE(key->SetDword("Line\nBreak", 1));
  EXPECT_FALSE(RegistryKey::Create(Hive::CurrentUser,
                                   "Software\\" + std::string(kMaxKeyNameChars + 1, 'k')));
  EXPECT_FALSE(RegistryKey::Create(Hive::CurrentUser, "Software\\\\Empty"));
  EXPECT_FALSE(RegistryKey::Create(Hive::CurrentUser, "\\Software"));

  // At the limits everything still round-trips through the file.
  const std::string maxName(kMaxValueNameChars, 'n');
  const std::vector<std::uint8_t> maxData(kMaxValueBytes, 0x5A);
  ASSERT_TRUE(key->SetValue(maxName, ValueType::Binary, maxData));
  std::optional<RegistryKey> reopened = RegistryKey::Open(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(reopened);
  std::vector<std::uint8_t> buffer(kMaxValueBytes);
  std::optional<ValueInfo> info = reopened->QueryValue(maxName, buffer);
  ASSERT_TRUE(info);
  EXPECT_EQ(buffer, maxData);
}

TEST_F(KeyStoreTest, AWriteMergesWithWhatOthersWroteSinceTheKeyWasOpened) {
  ASSERT_TRUE(RegistryKey::Create(Hive::CurrentUser, kOptions));
  std::optional<RegistryKey> first = RegistryKey::Open(Hive::CurrentUser, kOptions);
  // Both keys are opened on the same file contents before either writes.
  std::optional<RegistryKey> second = RegistryKey::Open(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->SetDword("Overlap", 1));
  // This write rereads the file under the lock and merges, so the first key's Overlap survives
  // beside SkipDelay.
  ASSERT_TRUE(second->SetDword("SkipDelay", 2));
  EXPECT_FALSE(second->QueryDword("OverlapNotYetSeen"));

  std::optional<RegistryKey> key = RegistryKey::Open(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->QueryDword("Overlap"), 1u);
  EXPECT_EQ(key->QueryDword("SkipDelay"), 2u);
  EXPECT_EQ(key->QueryDword("Overlap"), second->QueryDword("Overlap"))
      << "a key sees the hive as its own write left it";
}

TEST_F(KeyStoreTest, AWriteFailsWhenTheKeyWasRemovedFromTheFile) {
  std::optional<RegistryKey> key = RegistryKey::Create(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(key);
  WriteFile(userHive_, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n");
  // The key is gone from the file, so the write fails instead of bringing it back.
  EXPECT_FALSE(key->SetDword("Overlap", 1));
  EXPECT_FALSE(RegistryKey::Open(Hive::CurrentUser, kOptions)) << "the write must not recreate it";
}

TEST_F(KeyStoreTest, CreatesTheHiveDirectoryAndLeavesNoTemporaryFile) {
  // None of the parent directories exist yet; Create makes them.
  const fs::path nested = dir_ / "config" / "calyra" / "user.reg";
  ::setenv("CALYRA_USER_HIVE", nested.c_str(), 1);
  std::optional<RegistryKey> key = RegistryKey::Create(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetDword("Overlap", 1));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(nested.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Only the hive and its lock file remain, with no temporary file from the rewrite.
  EXPECT_EQ(names, (std::vector<std::string>{"user.reg", "user.reg.lock"}));
}

// Two processes write different values into one key at the same time; a
// lost update would drop some of them.
TEST_F(KeyStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
  ASSERT_TRUE(RegistryKey::Create(Hive::CurrentUser, kOptions));
  constexpr int kWritesPerProcess = 40;
  std::vector<std::function<bool()>> jobs;
  for (const char* prefix : {"first", "second"}) {
    // Each job opens the key afresh for every write, so every write rereads the file that the
    // other process keeps changing.
    jobs.emplace_back([prefix] {
      for (int i = 0; i < kWritesPerProcess; ++i) {
        std::optional<RegistryKey> key = RegistryKey::Open(Hive::CurrentUser, kOptions);
        if (!key || !key->SetDword(std::string(prefix) + std::to_string(i), static_cast<std::uint32_t>(i))) {
          return false;
        }
      }
      return true;
    });
  }
  // Runs both jobs in child processes at the same time and fails unless both return true.
  ASSERT_TRUE(test::RunInChildProcessesAtOnce(jobs));

  std::optional<RegistryKey> key = RegistryKey::Open(Hive::CurrentUser, kOptions);
  ASSERT_TRUE(key);
  for (const char* prefix : {"first", "second"}) {
    for (int i = 0; i < kWritesPerProcess; ++i) {
      EXPECT_EQ(key->QueryDword(std::string(prefix) + std::to_string(i)),
                static_cast<std::uint32_t>(i))
          << prefix << i;
    }
  }
}

// A damaged hive: what can be read is read, each damaged line or key is
// reported once by file and line, and the first write keeps the original
// beside the hive before it drops what could not be read.
TEST_F(KeyStoreTest, DamagedLinesAreReportedAndTheOriginalKeptBeforeTheFirstWrite) {
  const std::string header =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra\\Options]\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> warnings;  // after the file's path
    std::vector<std::string> kept;      // values still there after a write
    const char* earlierCopy;            // a .damaged file already there, or null
  };
  const Case cases[] = {
      {"one damaged value", header + "\"Device\"=\"DX\"\n\"Overlap\"=dword:zz\n\"Volume\"=dword:00000005\n",
       {":5: damaged line skipped"}, {"Device", "Volume"}, nullptr},
      {"a damaged key hides its values",
       header + "\"Device\"=\"DX\"\n[HKEY_CURRENT_USER\\Software\\Other\n\"Misfiled\"=dword:00000001\n"
                "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra\\Options]\n\"Volume\"=dword:00000005\n",
       {":5: damaged key skipped with its values"}, {"Device", "Volume"}, nullptr},
      {"two damaged lines", header + "junk\n\"Device\"=\"DX\"\n\"Volume\"=hex:0\n",
       {":4: damaged line skipped", ":6: damaged line skipped"}, {"Device"}, nullptr},
      {"an earlier copy stays", header + "\"Device\"=\"DX\"\n\"Overlap\"=\n", {":5: damaged line skipped"},
       {"Device"}, "the first damaged version"},
      {"clean", header + "\"Device\"=\"DX\"\n", {}, {"Device"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> warnings;
    // Collects the warnings that would otherwise go to the default sink.
    SetKeyStoreWarningSink([&warnings](const std::string& text) { warnings.push_back(text); });
    const fs::path kept = userHive_.string() + ".damaged";
    // Clears the copy left by the previous case; a case that wants an earlier copy writes it
    // again.
    fs::remove(kept);
    if (c.earlierCopy != nullptr) WriteFile(kept, c.earlierCopy);
    WriteFile(userHive_, c.text);

    // The hive is read twice, but each damaged line must be reported only once.
    for (int open = 0; open < 2; ++open) {
      std::optional<RegistryKey> key = RegistryKey::Open(Hive::CurrentUser, kOptions);
      ASSERT_TRUE(key);
    }
    std::vector<std::string> expected;
    for (const std::string& warning : c.warnings) expected.push_back("warning: " + userHive_.string() + warning);
    EXPECT_EQ(warnings, expected) << "each once, though the hive was read twice";

    std::optional<RegistryKey> key = RegistryKey::Open(Hive::CurrentUser, kOptions);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetDword("Written", 1));
    std::optional<RegistryKey> reopened = RegistryKey::Open(Hive::CurrentUser, kOptions);
    ASSERT_TRUE(reopened);
    // A kept value may be text or a dword, so either query counts.
    for (const std::string& name : c.kept) EXPECT_TRUE(reopened->QueryText(name, 8) || reopened->QueryDword(name)) << name;
    // An earlier .damaged copy stays as it was. A clean file makes no copy. Otherwise the copy
    // holds the damaged text as it was before the write.
    if (c.earlierCopy != nullptr) {
      EXPECT_EQ(ReadFile(kept), c.earlierCopy);
    } else if (c.warnings.empty()) {
      EXPECT_FALSE(fs::exists(kept));
    } else {
      EXPECT_EQ(ReadFile(kept), c.text);
    }
  }
  // Restores the default warning sink for the tests that follow.
  SetKeyStoreWarningSink(nullptr);
}

// Something other than a regular file where the hive should be is never
// opened for writing and gets no lock file beside it.
TEST_F(KeyStoreTest, AHivePathThatIsNotARegularFileIsRefusedWithAWarning) {
  std::vector<std::string> warnings;
  SetKeyStoreWarningSink([&warnings](const std::string& text) { warnings.push_back(text); });
  const fs::path fifo = dir_ / "fifo.reg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path directory = dir_ / "directory.reg";
  fs::create_directory(directory);
  // A FIFO and a directory each stand where the hive file should be.
  for (const fs::path& hive : {fifo, directory}) {
    SCOPED_TRACE(hive.string());
    ::setenv("CALYRA_USER_HIVE", hive.c_str(), 1);
    EXPECT_FALSE(RegistryKey::Open(Hive::CurrentUser, kOptions));
    EXPECT_FALSE(RegistryKey::Create(Hive::CurrentUser, kOptions));
    // The refusal comes before any lock is taken, so no lock file appears.
    EXPECT_FALSE(fs::exists(hive.string() + ".lock"));
    EXPECT_EQ(warnings, std::vector<std::string>{"warning: " + hive.string() +
                                                 " is not a regular file: the settings there are not read or written"});
    // Each path must give exactly its own single warning.
    warnings.clear();
  }
  SetKeyStoreWarningSink(nullptr);
}

}  // namespace
}  // namespace calyra
