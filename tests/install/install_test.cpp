// `cmake --install` of this build: the programs, the driver modules, the menu
// entry and its icon land under the prefix, and the drivers are registered in
// the machine hive so that the installed tool lists them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/wav_fixture.h"

// Tests that `cmake --install` of this build puts the programs and driver modules under a
// temporary prefix and registers the drivers in a hive file inside the test's directory. The tests
// run cmake and the installed tool as child processes through RunProgram, which rewrites their
// environment and collects their output and exit code. Each test installs first and only then
// inspects files, the hive and the tool's device list. A second test stages the install under
// DESTDIR and checks that nothing lands at the prefix and the hive is never written.
extern char** environ;

namespace calyra {
namespace {

namespace fs = std::filesystem;

// Result of one child process; `code` stays -1 when the pipe, the fork or the wait fails, or when
// the child did not exit normally (for example, killed by a signal).
struct Outcome {
  int code = -1;
  std::string output;  // standard output and error together
};

// Runs the program with the test's environment changed by `env` (an empty
// value removes the variable).
Outcome RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  // Inherited variables whose name is a key of `env` are dropped here; for example, {"DESTDIR",
  // ""} removes DESTDIR and adds nothing back below.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!env.contains(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, value] : env) {
    if (!value.empty()) environment.push_back(name + "=" + value);
  }
  std::vector<char*> args;
  // execve wants non-const pointers; the strings in `argv` and `environment` outlive the exec
  // call, so the pointers stay valid.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // One pipe carries both stdout and stderr, so `output` holds them interleaved in the order the
  // child wrote them.
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  const pid_t child = ::fork();
  // In the child, both output streams go into the pipe; if execve fails the child exits with 127,
  // which the parent reports as `code`.
  if (child == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  Outcome outcome;
  char buffer[4096];
  // The parent closed its write end first, so read returns 0 once the child and its descendants
  // have closed theirs; otherwise this loop would never end.
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    outcome.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  // `child > 0` keeps a failed fork (-1) from being waited on; `code` is then left at -1 with
  // empty output.
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
  return outcome;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A directory or a file without the execute bit for this process counts as not executable.
bool Executable(const fs::path& path) { return fs::is_regular_file(path) && ::access(path.c_str(), X_OK) == 0; }

// Width and height of a PNG file, from its header; {0, 0} when it is none.
std::pair<std::uint32_t, std::uint32_t> PngSize(const fs::path& path) {
  const std::string bytes = ReadText(path);
  // 24 bytes are needed: the 8-byte signature, then the IHDR chunk's length and type (bytes
  // 8..15), then width at 16 and height at 20.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  // Reads four bytes big-endian, as PNG stores them: bytes 00 00 00 40 give 64.
  const auto be32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return {be32(16), be32(20)};
}

class InstallTest : public ::testing::Test {
 protected:
  // An empty file written here serves as the ALSA configuration the installed tool reads in
  // AsioDevices.
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    dir_.Write("no_devices.conf", std::vector<std::uint8_t>{});
  }

  // `cmake --install` of this build into the prefix, with the machine hive
  // in the test's directory; never the real one.
  Outcome Install(const std::string& destdir = "") {
    // DESTDIR defaults to "", which RunProgram turns into removing DESTDIR from cmake's
    // environment, so a plain install is not staged.
    return RunProgram({CALYRA_CMAKE_COMMAND, "--install", CALYRA_BINARY_DIR, "--prefix", prefix_},
                      {{"CALYRA_SYSTEM_HIVE", hive_}, {"DESTDIR", destdir}});
  }

  // The installed tool's ASIO devices, as it lists them from the hive.
  std::vector<std::string> AsioDevices() {
    // The tool runs from the installed bin directory with the same test hive as Install, so it
    // lists what the install registered.
    const Outcome devices = RunProgram({prefix_ + "/" CALYRA_INSTALL_BINDIR "/calyra-tool", "devices"},
                                       {{"CALYRA_SYSTEM_HIVE", hive_},
                                        {"ALSA_CONFIG_PATH", dir_.File("no_devices.conf")}});
    EXPECT_EQ(devices.code, 0) << devices.output;
    std::vector<std::string> asio;
    // Only lines starting with "asio " are kept; any other devices the tool prints do not affect
    // the comparisons.
    for (const std::string& line : Lines(devices.output)) {
      if (line.starts_with("asio ")) asio.push_back(line);
    }
    return asio;
  }

  // Declared before prefix_ and hive_ because their initializers call dir_, and members are built
  // in declaration order.
  test::TempDir dir_;
  const std::string prefix_ = dir_.File("prefix");
  const std::string hive_ = dir_.File("etc/system.reg");
};

TEST_F(InstallTest, PutsEverythingInPlaceAndRegistersTheDriversOnce) {
  const Outcome install = Install();
  ASSERT_EQ(install.code, 0) << install.output;

  const fs::path prefix = prefix_;
  // The tool's location follows CALYRA_INSTALL_BINDIR below the prefix; only the execute bit is
  // checked here.
  EXPECT_TRUE(Executable(prefix / CALYRA_INSTALL_BINDIR / "calyra-tool"));
  const fs::path drivers = prefix / CALYRA_DRIVER_DIR;
  for (const fs::path& module : {drivers / "libcalyra_asio_jack.so", drivers / "libcalyra_asio_wavfile.so"}) {
    SCOPED_TRACE(module.string());
    ASSERT_TRUE(fs::is_regular_file(module));
    // Group or others write permission on a module fails the test; the message names the
    // catalogue's reaction to such a module.
    const fs::perms perms = fs::status(module).permissions();
    EXPECT_EQ(perms & (fs::perms::group_write | fs::perms::others_write), fs::perms::none)
        << "the catalogue would skip the module";
  }
  // The driver directory itself must also be free of group and others write bits.
  EXPECT_EQ(fs::status(drivers).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);

  const std::string hive = ReadText(hive_);
  for (const char* module : {"libcalyra_asio_jack.so", "libcalyra_asio_wavfile.so"}) {
    // Each module must appear in the hive as its full installed path inside double quotes.
    EXPECT_NE(hive.find("\"" + (drivers / module).string() + "\""), std::string::npos)
        << "not registered at its installed path: " << module << "\n" << hive;
  }
  // Exact list, in order: a duplicate registration from the second install below would add lines
  // and break the equality.
  const std::vector<std::string> listed = {"asio 0 Calyra JACK", "asio 1 Calyra WAV file"};
  EXPECT_EQ(AsioDevices(), listed);

  // Installing again replaces the registrations instead of adding to them.
  const Outcome again = Install();
  ASSERT_EQ(again.code, 0) << again.output;
  EXPECT_EQ(AsioDevices(), listed);

#ifdef CALYRA_WITH_WINDOW
  const fs::path player = prefix / CALYRA_INSTALL_BINDIR / "calyra";
  EXPECT_TRUE(Executable(player));
  const fs::path entry = prefix / CALYRA_INSTALL_DATADIR / "applications/calyra.desktop";
  const std::vector<std::string> lines = Lines(ReadText(entry));
  ASSERT_FALSE(lines.empty()) << "no menu entry at " << entry;
  EXPECT_EQ(lines.front(), "[Desktop Entry]");
  // Exec must name the installed player by absolute path, followed by %F for the files to open.
  const std::vector<std::string> wantedLines = {"Type=Application", "Exec=" + player.string() + " %F",
                                                "Icon=calyra", "MimeType=audio/x-wav;audio/mpeg;audio/x-mpegurl;"};
  for (const std::string& wanted : wantedLines) {
    EXPECT_NE(std::ranges::find(lines, wanted), lines.end()) << "the menu entry lacks " << wanted;
  }
  // The validator is used only where it is installed; it must exit 0 and print nothing, so
  // warnings fail the test too.
  if (Executable("/usr/bin/desktop-file-validate")) {
    const Outcome valid = RunProgram({"/usr/bin/desktop-file-validate", entry.string()}, {});
    EXPECT_EQ(valid.code, 0) << valid.output;
    EXPECT_EQ(valid.output, "");
  }
  const fs::path icon = prefix / CALYRA_INSTALL_DATADIR / "icons/hicolor/64x64/apps/calyra.png";
  // PngSize returns {0, 0} for a missing or non-PNG file, so this also catches an absent icon.
  EXPECT_EQ(PngSize(icon), std::make_pair(64u, 64u)) << "no 64x64 PNG at " << icon;
#endif
}

// A package being built: the files go under DESTDIR, name the final prefix,
// and no hive is touched.
TEST_F(InstallTest, AStagedInstallRegistersNothing) {
  const std::string stage = dir_.File("stage");
  const Outcome install = Install(stage);
  ASSERT_EQ(install.code, 0) << install.output;
  // DESTDIR is prepended to the absolute prefix, so staged files live at stage + prefix_ + the
  // usual relative path.
  EXPECT_TRUE(Executable(stage + prefix_ + "/" CALYRA_INSTALL_BINDIR "/calyra-tool"));
  EXPECT_TRUE(fs::is_regular_file(stage + prefix_ + "/" CALYRA_DRIVER_DIR "/libcalyra_asio_jack.so"));
  // The prefix itself must not exist: every file went under the stage.
  EXPECT_FALSE(fs::exists(prefix_)) << "the install went around DESTDIR";
  EXPECT_FALSE(fs::exists(hive_)) << "a staged install wrote the hive";
  // cmake's output must say the drivers were not registered when the install is staged.
  EXPECT_NE(install.output.find("not registered"), std::string::npos) << install.output;
#ifdef CALYRA_WITH_WINDOW
  const std::string entry = ReadText(stage + prefix_ + "/" CALYRA_INSTALL_DATADIR "/applications/calyra.desktop");
  // The staged menu entry names the final prefix in Exec, not the stage path.
  EXPECT_NE(entry.find("\nExec=" + prefix_ + "/" CALYRA_INSTALL_BINDIR "/calyra %F\n"), std::string::npos) << entry;
#endif
}

}  // namespace
}  // namespace calyra
