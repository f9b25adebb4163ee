#pragma once

// A private D-Bus session bus for one test: a dbus-daemon started with its own
// socket in a directory of the test's, stopped by its process id, and ended by
// the kernel should the test process die first.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace calyra::ui_test {

class PrivateSessionBus {
 public:
  // Starts the daemon listening in `directory`; Address() is empty when it
  // could not be started.
  explicit PrivateSessionBus(const std::string& directory) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return;
    std::vector<std::string> words{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   "--address=unix:path=" + directory + "/bus", "--print-address=1"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string program = Program();
    if (program.empty()) {
      ::close(pipeEnds[0]);
      ::close(pipeEnds[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(pipeEnds[1], 1);
      ::close(pipeEnds[0]);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    const bool spawned = pid_ > 0;
    ::close(pipeEnds[1]);
    if (!spawned) {
      pid_ = -1;
      ::close(pipeEnds[0]);
      return;
    }
    // The daemon prints its address once it listens.
    if (std::FILE* out = ::fdopen(pipeEnds[0], "r")) {
      char line[512];
      if (std::fgets(line, sizeof line, out) != nullptr) address_ = line;
      std::fclose(out);
    } else {
      ::close(pipeEnds[0]);
    }
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  }
  ~PrivateSessionBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const std::string& Address() const { return address_; }

 private:
  // dbus-daemon as PATH finds it; empty when it is missing.
  static std::string Program() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string candidate = std::string(rest.substr(0, colon)) + "/dbus-daemon";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {};
  }

  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace calyra::ui_test
