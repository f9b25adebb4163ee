#pragma once

// A private D-Bus session bus for one test: a dbus-daemon started with its own
// socket in a directory of the test's, stopped by its process id.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    const bool spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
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
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace calyra::ui_test
