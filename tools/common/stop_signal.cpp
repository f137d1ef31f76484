#include "tools/common/stop_signal.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> g_stop_signals{0};
void (*g_on_second)() = nullptr;

void stop_on_signal(int) {
  if (g_stop_signals.fetch_add(1) >= 1) {
    if (g_on_second != nullptr) g_on_second();
    _exit(kExitStopped);
  }
}

}  // namespace

void stop_signals_install(void (*on_second)()) {
  g_on_second = on_second;
  struct sigaction action {};
  action.sa_handler = stop_on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool stop_requested() {
  return g_stop_signals.load() > 0;
}
