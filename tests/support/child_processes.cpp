/*
 * Forks one child per job and parks each on a read from a shared pipe. Once all are forked, the
 * parent closes both ends, which releases the children together, then reaps each one and folds its
 * exit status into the result.
 */
#include "tests/support/child_processes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace calyra::test {

bool RunInChildProcessesAtOnce(std::span<const std::function<bool()>> jobs) {
  int startPipe[2];
  if (::pipe(startPipe) != 0) return false;
  bool allMade = true;
  std::vector<pid_t> children;
  for (const std::function<bool()>& job : jobs) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      allMade = false;
      // A failed fork stops making children. The ones already made are still released and reaped,
      // but the result is false.
      break;
    }
    if (pid == 0) {
      ::close(startPipe[1]);
      char go;
      // Released when the parent closes its end of the pipe.
      const bool released = ::read(startPipe[0], &go, 1) == 0;
      ::_exit(released && job() ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(startPipe[0]);
  ::close(startPipe[1]);
  bool allPassed = allMade;
  for (const pid_t pid : children) {
    int status = 0;
    const bool waited = ::waitpid(pid, &status, 0) == pid;
    // A child counts as passed only if it exited normally with status 0, so one killed by a signal
    // fails the whole run.
    allPassed = allPassed && waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return allPassed;
}

}  // namespace calyra::test
