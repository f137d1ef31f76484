/*
 * Counts stop signals in atomics shared by the handler and the work: the first is only recorded
 * for stop_requested, a later one runs the caller's cleanup and exits at once. The first signal's
 * number sets the exit status, and standard_output_close reports whether all printed output got
 * through.
 */
#include "tools/common/stop_signal.h"

#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<int> g_stop_signals{0};
std::atomic<int> g_first_signal{0};
void (*g_on_second)() = nullptr;

void stop_on_signal(int signal) {
#ifdef _WIN32
  // Windows resets a handler to the default when it fires; without putting it back a second Ctrl+C
  // would end the process with no cleanup.
  std::signal(signal, stop_on_signal);
#endif
  int none = 0;
  // The exchange succeeds only while nothing is stored, so only the first signal's number is kept.
  g_first_signal.compare_exchange_strong(none, signal);
  // fetch_add returns the count before this signal, so the second and later ones exit; _exit skips
  // stdio and atexit work.
  if (g_stop_signals.fetch_add(1) >= 1) {
    if (g_on_second != nullptr) g_on_second();
    _exit(stop_exit_status());
  }
}

}  // namespace

void stop_signals_install(void (*on_second)()) {
  g_on_second = on_second;
#ifdef _WIN32
  // Ctrl+C and Ctrl+Break in a console; the handler is put back after each.
  for (const int signal : {SIGINT, SIGTERM, SIGBREAK}) std::signal(signal, stop_on_signal);
#else
  struct sigaction action {};
  action.sa_handler = stop_on_signal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

bool stop_requested() {
  return g_stop_signals.load() > 0;
}

int stop_exit_status() {
  const int signal = g_first_signal.load();
  return signal > 0 ? 128 + signal : kExitStopped;
}

bool standard_output_close(std::string* error) {
  errno = 0;
  // An error left by an earlier write counts even when this flush succeeds.
  const bool failed_before = std::ferror(stdout) != 0;
  const int flushed = std::fflush(stdout);
  const int flush_errno = errno;
  const int closed = std::fclose(stdout);
  if (!failed_before && flushed == 0 && closed == 0) return true;
  // The flush's errno is preferred because fclose may overwrite errno; "write error" covers a
  // failure that set none.
  const int reason = flush_errno != 0 ? flush_errno : errno;
  *error = std::string("standard output: cannot write: ") +
           (reason != 0 ? std::strerror(reason) : "write error");
  return false;
}
