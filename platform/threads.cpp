#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace calyra {

bool RaiseCurrentThreadPriority(ThreadPriority priority) {
  // Modest round-robin priorities: high enough to beat desktop work, low enough
  // to stay below the kernel's own real-time threads.
  sched_param param{};
  param.sched_priority = priority == ThreadPriority::TimeCritical ? 20 : 10;
  return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

bool RaiseProcessPriority() {
  constexpr int kHighPriorityNice = -5;
  return setpriority(PRIO_PROCESS, 0, kHighPriorityNice) == 0;
}

bool RestoreProcessPriority() { return setpriority(PRIO_PROCESS, 0, 0) == 0; }

}  // namespace calyra
