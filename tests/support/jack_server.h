#pragma once

// A JACK server of a test's or a benchmark's own: `jackd` on the dummy back
// end under a name no other test uses, started and ended by its process id.
// Whoever includes this links libjack.

#include <jack/jack.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace calyra::test {

// The jackd program on PATH, or empty.
inline std::string FindJackd() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / "jackd";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

class JackServer {
 public:
  // A name of this process alone; the same name again after a restart.
  JackServer() {
    static std::atomic<int> next{0};
    name_ = "calyra-test-" + std::to_string(getpid()) + "-" + std::to_string(next++);
  }
  ~JackServer() { Stop(SIGTERM); }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  const std::string& Name() const { return name_; }

  // Starts the server and waits until a client can connect. The server runs
  // without real-time scheduling, which a test machine may not grant.
  bool Start(const std::string& jackd, std::uint32_t rate, std::uint32_t blockFrames, std::string& why) {
    const std::string rateText = std::to_string(rate);
    const std::string blockText = std::to_string(blockFrames);
    std::vector<std::string> args = {jackd, "-n", name_, "-r", "-d", "dummy", "-r", rateText, "-p", blockText};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // The server ends with the test even when the test crashes, and keeps
      // off the test's output, which a test runner may wait on.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
      }
      execve(jackd.c_str(), argv.data(), environ);
      _exit(127);
    }
    if (pid_ < 0) {
      why = "cannot start jackd";
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why = "jackd ended at start";
        return false;
      }
      jack_status_t openStatus{};
      jack_client_t* probe = jack_client_open("calyra-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                              &openStatus, name_.c_str());
      if (probe != nullptr) {
        jack_client_close(probe);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why = "jackd does not answer";
    return false;
  }

  // Ends the server with `signal` (SIGKILL when it has not ended after a
  // while) and reaps it.
  void Stop(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

}  // namespace calyra::test
