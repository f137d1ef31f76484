/*
 * Runs a program as the session leader of a pseudo-terminal made with openpty, keeping both ends
 * and the child's pid in a PtyRun. Every reading helper polls the master end and appends whatever
 * arrives to output, and pty_run_reap collects the exit status without blocking, setting ended and
 * exit_code once. pty_run_start comes first. After it, pty_run_pump, pty_run_wait_for,
 * pty_run_type and pty_run_resize may be used in any order, and pty_run_close must come last,
 * killing and reaping a child that still runs before it closes both descriptors.
 */
#include "tests/support/pty_run.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// Monotonic milliseconds, used only for differences and deadlines.
int64_t pty_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void pty_run_collect(PtyRun* run, int status) {
  run->ended = true;
  run->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads what is there, waiting at most wait_ms for the first bytes.
void pty_run_read(PtyRun* run, int32_t wait_ms) {
  struct pollfd p {};
  p.fd = run->master;
  p.events = POLLIN;
  // A timeout or an error reads nothing; a single read takes at most 64 KiB, so anything left
  // waits for the next call.
  if (poll(&p, 1, wait_ms) <= 0) return;
  char buffer[65536];
  const ssize_t n = read(run->master, buffer, sizeof buffer);
  if (n > 0) run->output.append(buffer, size_t(n));
}

void pty_run_reap(PtyRun* run) {
  // Once collected, the child is never waited for again.
  if (run->ended) return;
  int status = 0;
  if (waitpid(run->pid, &status, WNOHANG) == run->pid) pty_run_collect(run, status);
}

}  // namespace

bool pty_run_start(PtyRun* run, const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env, int32_t columns,
                   int32_t rows) {
  *run = PtyRun{};
  // A pid of -1 keeps pty_run_close from killing anything when start fails.
  run->pid = -1;
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  if (openpty(&run->master, &run->slave, nullptr, nullptr, &size) != 0) return false;
  // Taken before the child runs, to compare with pty_run_settings afterwards.
  tcgetattr(run->slave, &run->initial);
  // Built before fork, so the child only takes pointers into strings it already has.
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(run->master);
    // login_tty starts a new session with the terminal as its controlling terminal and as stdin,
    // stdout and stderr, then closes the descriptor it was given, here a duplicate.
    if (login_tty(dup(run->slave)) != 0) _exit(127);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent keeps the slave end open as well, so the settings can still be read after the child
  // ends.
  run->pid = pid;
  return true;
}

void pty_run_pump(PtyRun* run, int32_t ms) {
  const int64_t end = pty_now_ms() + ms;
  // Runs for the whole ms even when output stops; with ms 100 and 30 already gone, poll waits at
  // most the remaining 70.
  for (int64_t now = pty_now_ms(); now < end; now = pty_now_ms()) {
    pty_run_read(run, int32_t(end - now));
  }
  pty_run_reap(run);
}

bool pty_run_wait_for(PtyRun* run, const std::string& text, size_t from, int32_t timeout_ms) {
  const int64_t end = pty_now_ms() + timeout_ms;
  for (;;) {
    // The size test stops an empty text from matching at once: with 10 bytes of output and from
    // 10, find would return 10, but nothing new has been written yet.
    if (run->output.size() > from && run->output.find(text, from) != std::string::npos) return true;
    pty_run_reap(run);
    const int64_t now = pty_now_ms();
    if (run->ended || now >= end) return false;
    // Waits at most 20 ms at a time, so the child's end is noticed soon after it happens.
    pty_run_read(run, int32_t(std::min<int64_t>(end - now, 20)));
  }
}

void pty_run_type(PtyRun* run, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Writes may be partial; an error or a zero-byte write gives up silently.
    const ssize_t n = write(run->master, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

void pty_run_resize(PtyRun* run, int32_t columns, int32_t rows) {
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(run->master, TIOCSWINSZ, &size);
}

bool pty_run_wait(PtyRun* run, int32_t timeout_ms) {
  const int64_t end = pty_now_ms() + timeout_ms;
  while (!run->ended) {
    pty_run_reap(run);
    if (run->ended) break;
    if (pty_now_ms() >= end) {
      // On timeout the child is killed and reaped with a blocking wait, so exit_code becomes 137.
      kill(run->pid, SIGKILL);
      int status = 0;
      waitpid(run->pid, &status, 0);
      pty_run_collect(run, status);
      return false;
    }
    pty_run_read(run, 20);
  }
  // What was left unread.
  for (int i = 0; i < 10; ++i) pty_run_read(run, 0);
  return true;
}

struct termios pty_run_settings(const PtyRun& run) {
  struct termios t {};
  // Reads the slave end, whose settings the program changes through its own descriptors on the
  // same terminal.
  tcgetattr(run.slave, &t);
  return t;
}

void pty_run_close(PtyRun* run) {
  // pid > 0 leaves out the -1 of a failed start.
  if (run->pid > 0 && !run->ended) {
    kill(run->pid, SIGKILL);
    int status = 0;
    waitpid(run->pid, &status, 0);
    pty_run_collect(run, status);
  }
  if (run->master >= 0) close(run->master);
  if (run->slave >= 0) close(run->slave);
  // Set to -1 so a second call closes nothing.
  run->master = run->slave = -1;
}

bool pty_settings_equal(const struct termios& a, const struct termios& b) {
  // Only the flags and control characters are compared, not the line speeds.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
