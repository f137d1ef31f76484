#include "platform/thread_priority.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// The mixing thread runs time-critical: above every normal thread of every
// process, below only the real-time class.
bool thread_raise_priority() {
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}
