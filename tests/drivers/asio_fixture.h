#pragma once

// A machine hive and driver files of a test's own, in a directory only the
// test's user can write, and the fake driver module copied there.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace calyra::test {

class AsioHiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "calyra-asio-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    hive_ = (dir_ / "system.reg").string();
    ::setenv("CALYRA_SYSTEM_HIVE", hive_.c_str(), 1);
    ::setenv("CALYRA_USER_HIVE", (dir_ / "user.reg").c_str(), 1);
    ::unsetenv("CALYRA_FAKE_ASIO");
    std::filesystem::create_directory(dir_ / "lib");
    ::chmod((dir_ / "lib").c_str(), 0755);
    fake_ = Install(CALYRA_FAKE_ASIO_DRIVER, "fake.so");
    noFactory_ = Install(CALYRA_NO_FACTORY_MODULE, "nofactory.so");
  }

  void TearDown() override {
    std::filesystem::current_path(previousDir_);
    ::unsetenv("CALYRA_SYSTEM_HIVE");
    ::unsetenv("CALYRA_USER_HIVE");
    ::unsetenv("CALYRA_FAKE_ASIO");
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }

  // A copy of `from` in the test's library directory, readable by all and
  // writable by its owner only.
  std::string Install(const std::string& from, const std::string& name) const {
    const std::filesystem::path to = dir_ / "lib" / name;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
    return to.string();
  }

  // The hive file, written by hand: the header and `body`.
  void WriteHive(const std::string& body) const {
    std::ofstream(hive_, std::ios::trunc) << "Windows Registry Editor Version 5.00\n\n" << body;
    ::chmod(hive_.c_str(), 0644);
  }

  // The two keys of one registration, as hive text.
  static std::string Registration(const std::string& name, const std::string& classId, const std::string& path,
                                  const std::string& extraValues = "") {
    return "[HKEY_LOCAL_MACHINE\\software\\asio\\" + name + "]\n\"clsid\"=\"" + classId + "\"\n" + extraValues +
           "\n[HKEY_CLASSES_ROOT\\clsid\\" + classId + "\\InprocServer32]\n@=\"" + path + "\"\n\n";
  }

  std::filesystem::path dir_;
  std::filesystem::path previousDir_;
  std::string hive_;
  std::string fake_;
  std::string noFactory_;
};

}  // namespace calyra::test
