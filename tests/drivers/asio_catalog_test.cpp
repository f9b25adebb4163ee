// The driver catalogue over a machine hive of the test's own: which
// registrations it keeps and in what order, the names it gives, the trust
// rule, and opening a driver module, with the codes of each failure.

#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/asio/asio_driver_catalog.h"
#include "drivers/asio/asio_registration.h"
#include "tests/drivers/asio_fixture.h"

namespace calyra {
namespace {

constexpr char kGuidA[] = "{0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9}";
constexpr char kGuidB[] = "{11111111-2222-4333-8444-555555555555}";
constexpr char kGuidC[] = "{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}";
constexpr char kGuidD[] = "{DDDDDDDD-0000-4000-8000-000000000001}";

class AsioCatalogTest : public test::AsioHiveTest {
 protected:
  // Entry names in id order, from 0 to `Count() - 1`.
  std::vector<std::string> Names(const AsioDriverCatalog& catalog) const {
    std::vector<std::string> names;
    for (int id = 0; id < catalog.Count(); ++id) names.push_back(catalog.Entry(id)->name);
    return names;
  }
  // Collects whatever warnings the catalogue prints while it is built; several tests expect it to
  // stay empty.
  std::ostringstream warnings_;
};

TEST_F(AsioCatalogTest, KeepsCompleteRegistrationsInEnumerationOrderAndLeavesOutTheRest) {
  // A 130-character subkey name; that registration does not appear in the expected list.
  const std::string longName(130, 'x');
  // A 300-character description, too long to be read, so the entry falls back to its subkey name.
  const std::string longDescription(300, 'd');
  // A directory used as a server path; that registration is left out.
  std::filesystem::create_directory(dir_ / "lib" / "adir");
  // Of the ten registrations, only b-plain, c-described, h-not-a-guid and i-long-description
  // survive. b-plain is kept even though the hive also holds a lower-case spelling of its class
  // key that has no server under it.
  WriteHive(
      // No InprocServer32 under its class key.
      "[HKEY_LOCAL_MACHINE\\software\\asio\\a-no-server]\n\"clsid\"=\"" + std::string(kGuidD) +
      "\"\n\n[HKEY_CLASSES_ROOT\\clsid\\" + kGuidD + "]\n\n" +
      // No description: the subkey's name; the class id matched lower-cased.
      Registration("b-plain", kGuidA, fake_) +
      "[HKEY_CLASSES_ROOT\\clsid\\{0a1b2c3d-4e5f-4061-8273-8495a6b7c8d9}]\n\n" +
      Registration("c-described", kGuidB, fake_, "\"description\"=\"The C driver\"\n") +
      // No clsid value at all.
      "[HKEY_LOCAL_MACHINE\\software\\asio\\d-no-clsid]\n\"description\"=\"D\"\n\n" +
      // A class id without a class key.
      "[HKEY_LOCAL_MACHINE\\software\\asio\\e-no-class]\n\"clsid\"=\"{99999999-9999-4999-8999-999999999999}\"\n\n" +
      Registration("f-directory", "{F0000000-0000-4000-8000-000000000000}", (dir_ / "lib" / "adir").string()) +
      Registration("g-missing", "{F1000000-0000-4000-8000-000000000000}", (dir_ / "lib" / "none.so").string()) +
      // Not a class id: kept, with an all-zero id.
      Registration("h-not-a-guid", "not-a-guid", fake_) +
      // A description too long to read: the subkey's name.
      Registration("i-long-description", kGuidC, fake_, "\"description\"=\"" + longDescription + "\"\n") +
      Registration(longName, "{F2000000-0000-4000-8000-000000000000}", fake_));
  const AsioDriverCatalog catalog(warnings_);
  const std::vector<std::string> expected = {"b-plain", "The C driver", "h-not-a-guid", "i-long-description"};
  EXPECT_EQ(Names(catalog), expected);
  // Ids are renumbered densely over the kept entries, so a dropped registration leaves no gap.
  for (int id = 0; id < catalog.Count(); ++id) EXPECT_EQ(catalog.Entry(id)->id, id);
  EXPECT_EQ(catalog.Entry(0)->classId, *ParseClassId(kGuidA));
  // Entry 2 is h-not-a-guid, whose unparsable class id becomes a value-initialised `ClassId`.
  EXPECT_EQ(catalog.Entry(2)->classId, ClassId{});
  // The server path is kept exactly as written in the hive.
  EXPECT_EQ(catalog.Entry(0)->serverPath, fake_);
  // Leaving out incomplete registrations prints no warning, unlike the trust rule further down.
  EXPECT_EQ(warnings_.str(), "");
}

TEST_F(AsioCatalogTest, ANameTooLongForTheDestinationEndsInDots) {
  WriteHive(Registration("drv", kGuidA, fake_, "\"description\"=\"ABCDEFGHIJKLMNOP\"\n"));
  const AsioDriverCatalog catalog(warnings_);
  char name[24];
  std::memset(name, 'z', sizeof name);
  // With a size of 10 there is room for six characters, "...", and the terminator: 6 + 3 + 1 = 10
  // bytes.
  EXPECT_EQ(catalog.Name(0, name, 10), kASIOOk);
  EXPECT_STREQ(name, "ABCDEF...");
  // The byte at index 10, just past the stated size, keeps its 'z'.
  EXPECT_EQ(name[10], 'z') << "nothing written past the destination";
  // A size of 17 exactly fits the 16 characters and the terminator, so nothing is shortened.
  EXPECT_EQ(catalog.Name(0, name, 17), kASIOOk);
  EXPECT_STREQ(name, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(catalog.Name(0, nullptr, 10), kAsioCatalogInvalidArgument);
  // Only entry 0 exists, so both 1 and -1 are out of range.
  EXPECT_EQ(catalog.Name(1, name, 10), kAsioCatalogNoEntry);
  EXPECT_EQ(catalog.Name(-1, name, 10), kAsioCatalogNoEntry);
}

TEST_F(AsioCatalogTest, OpeningGivesEachFailureItsOwnCode) {
  const std::string text = (dir_ / "lib" / "text.so").string();
  // A file with a .so name that is not a library, so loading it fails.
  std::ofstream(text) << "not a library";
  ::chmod(text.c_str(), 0644);
  WriteHive(Registration("a-fake", kGuidA, fake_) + Registration("b-no-factory", kGuidB, noFactory_) +
            Registration("c-text", kGuidC, text));
  AsioDriverCatalog catalog(warnings_);
  ASSERT_EQ(catalog.Count(), 3);
  IASIO* driver = nullptr;
  // A null out-pointer is refused with its own code, distinct from the out-of-range id on the next
  // line.
  EXPECT_EQ(catalog.OpenInstance(0, nullptr), kAsioCatalogInvalidArgument);
  EXPECT_EQ(catalog.OpenInstance(3, &driver), kAsioCatalogNoEntry);
  EXPECT_EQ(catalog.OpenInstance(1, &driver), kAsioCatalogNoFactory);
  EXPECT_EQ(catalog.OpenInstance(2, &driver), kAsioCatalogCannotLoad);
  // None of the failed opens changed `driver`.
  EXPECT_EQ(driver, nullptr);
  ::setenv("CALYRA_FAKE_ASIO", "null=1", 1);
  EXPECT_EQ(catalog.OpenInstance(0, &driver), kAsioCatalogNoInstance);
  ::unsetenv("CALYRA_FAKE_ASIO");
  // Clearing the variable lets the same entry open normally.
  ASSERT_EQ(catalog.OpenInstance(0, &driver), kASIOOk);
  ASSERT_NE(driver, nullptr);
  char name[kASIODriverNameChars] = {};
  driver->getDriverName(name);
  EXPECT_STREQ(name, "Fake");
  IASIO* again = nullptr;
  // A second open of an entry that is already open is refused, and `again` stays null.
  EXPECT_EQ(catalog.OpenInstance(0, &again), kAsioCatalogAlreadyOpen);
  EXPECT_EQ(again, nullptr);
}

TEST_F(AsioCatalogTest, TheLibraryIsUnloadedWhenTheCatalogueGoes) {
  WriteHive(Registration("fake", kGuidA, fake_));
  {
    AsioDriverCatalog catalog(warnings_);
    IASIO* driver = nullptr;
    ASSERT_EQ(catalog.OpenInstance(0, &driver), kASIOOk);
    // `RTLD_NOLOAD` only finds a library that is already loaded; the `dlclose` right after drops
    // just the reference this check took.
    void* loaded = dlopen(fake_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(loaded, nullptr);
    dlclose(loaded);
  }
  // Once the catalogue is destroyed, the module is no longer loaded at all.
  EXPECT_EQ(dlopen(fake_.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// One permission case: a label for the trace, the modes set on the driver file and on its
// directory, and whether the driver should be kept.
struct TrustCase {
  const char* what;
  mode_t fileMode;
  mode_t directoryMode;
  bool kept;
};

TEST_F(AsioCatalogTest, ADriverOthersCanWriteIsLeftOutWithOneLine) {
  // A write bit for the group or for others, on either the file or its directory, leaves the
  // driver out.
  const TrustCase cases[] = {
      {"safe", 0755, 0755, true},
      {"file writable by others", 0757, 0755, false},
      {"file writable by its group", 0775, 0755, false},
      {"directory writable by others", 0755, 0777, false},
      {"directory writable by its group", 0755, 0775, false},
  };
  WriteHive(Registration("fake", kGuidA, fake_));
  for (const TrustCase& c : cases) {
    SCOPED_TRACE(c.what);
    ::chmod(fake_.c_str(), c.fileMode);
    ::chmod((dir_ / "lib").c_str(), c.directoryMode);
    std::ostringstream warnings;
    // The catalogue is rebuilt for each case, so it sees that case's modes.
    const AsioDriverCatalog catalog(warnings);
    EXPECT_EQ(catalog.Count(), c.kept ? 1 : 0);
    const std::string said = warnings.str();
    // Exactly one warning line is printed for each dropped driver, and none when it is kept.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.kept ? 0 : 1) << said;
  }
  ::chmod((dir_ / "lib").c_str(), 0755);
}

TEST_F(AsioCatalogTest, AHiveOthersCanWriteGivesNoDrivers) {
  WriteHive(Registration("fake", kGuidA, fake_));
  ::chmod(hive_.c_str(), 0666);
  const AsioDriverCatalog catalog(warnings_);
  EXPECT_EQ(catalog.Count(), 0);
  // No driver is listed, and the warning names the hive file's path.
  EXPECT_NE(warnings_.str().find(hive_), std::string::npos);
}

TEST_F(AsioCatalogTest, ASymbolicLinkIsJudgedByTheFileItReaches) {
  const std::filesystem::path open = dir_ / "open";
  std::filesystem::create_directory(open);
  ::chmod(open.c_str(), 0777);
  const std::filesystem::path link = open / "link.so";
  std::filesystem::create_symlink(fake_, link);
  WriteHive(Registration("linked", kGuidA, link.string()));
  const AsioDriverCatalog catalog(warnings_);
  // The driver is still kept, so the check follows the link to `fake_` and the library directory
  // that holds it.
  EXPECT_EQ(catalog.Count(), 1);
}

TEST_F(AsioCatalogTest, NoHiveOrNoAsioKeyGivesAnEmptyCatalogue) {
  // Here no hive file has been written yet.
  EXPECT_EQ(AsioDriverCatalog(warnings_).Count(), 0);
  // A hive that exists but has no `software\asio` key.
  WriteHive("[HKEY_LOCAL_MACHINE\\software\\other]\n\n");
  EXPECT_EQ(AsioDriverCatalog(warnings_).Count(), 0);
}

TEST(AsioClassId, ParsesTheRegistryTextFormOnly) {
  // Mixed-case hex digits inside the braces are accepted.
  const std::optional<ClassId> id = ParseClassId("{00112233-4455-6677-8899-AaBbCcDdEeFf}");
  ASSERT_TRUE(id);
  // The first three groups are stored with their bytes reversed; the last two are stored in text
  // order.
  const ClassId expected = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(*id, expected);
  // Refused: an empty string, missing braces, a last group one digit short, '+' in place of a
  // dash, and a non-hex 'G'.
  for (const char* bad : {"", "00112233-4455-6677-8899-AABBCCDDEEFF", "{00112233-4455-6677-8899-AABBCCDDEEF}",
                          "{00112233+4455-6677-8899-AABBCCDDEEFF}", "{0011223G-4455-6677-8899-AABBCCDDEEFF}"}) {
    EXPECT_FALSE(ParseClassId(bad)) << bad;
  }
  const std::string fresh = NewClassIdText();
  EXPECT_TRUE(ParseClassId(fresh)) << fresh;
  // Two calls give two different ids.
  EXPECT_NE(fresh, NewClassIdText());
}

TEST_F(AsioCatalogTest, RegisteringWritesWhatTheCatalogueReadsAndUnregisteringRemovesIt) {
  std::string error;
  ASSERT_TRUE(RegisterAsioDriver({.name = "wav", .serverPath = fake_, .description = "WAV file", .sampleType = 17},
                                 error))
      << error;
  // A relative server path is resolved against the current directory, which is the test's own
  // directory.
  ASSERT_TRUE(RegisterAsioDriver({.name = "plain", .serverPath = "lib/fake.so"}, error)) << error;
  {
    const AsioDriverCatalog catalog(warnings_);
    ASSERT_EQ(catalog.Count(), 2);
    // "plain" sits at position 0, ahead of the driver registered first.
    EXPECT_EQ(catalog.Entry(0)->name, "plain");
    EXPECT_EQ(catalog.Entry(0)->serverPath, fake_) << "stored absolute";
    // No sample type was registered, so the optional is empty.
    EXPECT_FALSE(catalog.Entry(0)->sampleType);
    // The entry's name is its description, not its registration name.
    EXPECT_EQ(catalog.Entry(1)->name, "WAV file");
    EXPECT_EQ(catalog.Entry(1)->sampleType, 17);
  }
  // Registering a name again replaces it, class key included.
  ASSERT_TRUE(RegisterAsioDriver({.name = "WAV", .serverPath = fake_, .sampleType = 18}, error)) << error;
  ASSERT_TRUE(UnregisterAsioDriver("plain", error)) << error;
  const AsioDriverCatalog catalog(warnings_);
  ASSERT_EQ(catalog.Count(), 1);
  EXPECT_EQ(catalog.Entry(0)->sampleType, 18);
  std::ifstream in(hive_);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t classKeys = 0;
  // Counts the class keys that remain by their `InprocServer32]` key endings in the raw hive text.
  for (std::size_t at = text.find("InprocServer32]"); at != std::string::npos; at = text.find("InprocServer32]", at + 1)) {
    ++classKeys;
  }
  EXPECT_EQ(classKeys, 1u) << "one class key left:\n" << text;
  // Unregistering a name that is already gone fails.
  EXPECT_FALSE(UnregisterAsioDriver("plain", error));
  // A backslash in the name is refused.
  EXPECT_FALSE(RegisterAsioDriver({.name = "a\\b", .serverPath = fake_}, error));
  EXPECT_FALSE(RegisterAsioDriver({.name = "missing", .serverPath = "lib/none.so"}, error));
  ::chmod(fake_.c_str(), 0777);
  EXPECT_FALSE(RegisterAsioDriver({.name = "unsafe", .serverPath = fake_}, error));
  EXPECT_NE(error.find("others"), std::string::npos) << error;
}

}  // namespace
}  // namespace calyra
