#include "tools/common/stop_signal.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> g_stop_signals{0};
std::atomic<int> g_first_signal{0};
void (*g_on_second)() = nullptr;

void stop_on_signal(int signal) {
  int none = 0;
  g_first_signal.compare_exchange_strong(none, signal);
  if (g_stop_signals.fetch_add(1) >= 1) {
    if (g_on_second != nullptr) g_on_second();
    _exit(stop_exit_status());
  }
}

}  // namespace

void stop_signals_install(void (*on_second)()) {
  g_on_second = on_second;
  struct sigaction action {};
  action.sa_handler = stop_on_signal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool stop_requested() {
  return g_stop_signals.load() > 0;
}

int stop_exit_status() {
  const int signal = g_first_signal.load();
  return signal > 0 ? 128 + signal : kExitStopped;
}
