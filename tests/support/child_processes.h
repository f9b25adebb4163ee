#pragma once

#include <functional>
#include <span>

namespace calyra::test {

// Runs each job in a child process of its own, all released at the same
// moment, and waits for them. True when every child was made and its job
// returned true. A job runs after fork: it must not rely on other threads of
// the test process, and its child ends with _exit, running no destructors.
bool RunInChildProcessesAtOnce(std::span<const std::function<bool()>> jobs);

}  // namespace calyra::test
