#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

bool thread_raise_priority() {
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
  param.sched_priority = sched_get_priority_max(SCHED_RR);
  if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) return true;
  // Not permitted: a lower nice value for this thread alone, as low as allowed.
  const pid_t thread = static_cast<pid_t>(gettid());
  for (int nice_value = -20; nice_value < 0; ++nice_value) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice_value) == 0) break;
  }
  return false;
}
