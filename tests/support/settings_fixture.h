#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/key_store.h"
#include "settings/app_settings.h"

namespace calyra::testing {

// A fresh start-up directory and user hive for each test; the machine hive
// points into the same directory so nothing outside it is touched.
class SettingsTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "calyra-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    startDir_ = root_ / "start";
    std::filesystem::create_directory(startDir_);
    hive_ = root_ / "user.reg";
    ::setenv("CALYRA_USER_HIVE", hive_.c_str(), 1);
    ::setenv("CALYRA_SYSTEM_HIVE", (root_ / "system.reg").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CALYRA_USER_HIVE");
    ::unsetenv("CALYRA_SYSTEM_HIVE");
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }

  std::filesystem::path StartFile(std::string_view name) const { return startDir_ / name; }

  void WriteStartFile(std::string_view name, std::string_view text) const {
    std::ofstream(StartFile(name), std::ios::binary | std::ios::trunc) << text;
  }

  std::optional<std::string> ReadStartFile(std::string_view name) const {
    std::ifstream in(StartFile(name), std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The hive as the user sees it: the options key written by hand.
  void WriteHive(std::string_view optionsValues) const {
    std::ofstream(hive_, std::ios::binary | std::ios::trunc)
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra\\Options]\n"
        << optionsValues;
  }

  static std::optional<RegistryKey> OptionsKey() {
    return RegistryKey::Open(Hive::CurrentUser, kOptionsKeyPath);
  }

  std::filesystem::path root_;
  std::filesystem::path startDir_;
  std::filesystem::path hive_;
};

}  // namespace calyra::testing
