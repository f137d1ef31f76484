// The terminal while keys drive the player: raw input and its restore on
// every way out, and the keys decoded from what the terminal sends.
#include "tools/play/terminal.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

#include "platform/file_names.h"
#include "tools/common/text_win32.h"
#else
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32

namespace {

// The terminal as it was, and what was changed; read by signal handlers.
struct termios g_saved_termios;
int g_terminal_fd = -1;
volatile sig_atomic_t g_raw_on = 0;
volatile sig_atomic_t g_screen_on = 0;
std::atomic<bool> g_resumed{false};
bool g_handlers_installed = false;

// Leaving the alternate screen, showing the cursor, plain colours.
constexpr char kScreenLeave[] = "\033[0m\033[?25h\033[?1049l";
constexpr char kScreenEnter[] = "\033[?1049h\033[?25l\033[H\033[2J";

void terminal_write(const char* text, size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= size_t(n);
  }
}

bool terminal_apply_raw() {
  struct termios raw = g_saved_termios;
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~tcflag_t(IXON | ICRNL);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  return tcsetattr(g_terminal_fd, TCSADRAIN, &raw) == 0;
}

void terminal_put_back() {
  if (g_screen_on) terminal_write(kScreenLeave, sizeof kScreenLeave - 1);
  // At once, not after the output drains: a crash or a closing terminal
  // may not wait. A signal in between is no reason to leave it raw.
  if (g_raw_on) {
    while (tcsetattr(g_terminal_fd, TCSANOW, &g_saved_termios) != 0 && errno == EINTR) {
    }
  }
}

// Ctrl+Z: the terminal goes back as it was, then the process stops as it
// would have; fg brings it back into raw input.
void terminal_on_stop(int) {
  const int saved_errno = errno;
  const sig_atomic_t raw = g_raw_on;
  const sig_atomic_t screen = g_screen_on;
  terminal_put_back();
  // The stop itself: the default action, with the signal let through (it is
  // blocked while its handler runs).
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop_set;
  sigemptyset(&stop_set);
  sigaddset(&stop_set, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &stop_set, nullptr);
  raise(SIGTSTP);  // stops here until SIGCONT
  pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
  struct sigaction again {};
  again.sa_handler = terminal_on_stop;
  sigemptyset(&again.sa_mask);
  again.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &again, nullptr);
  // Raw input again only in the foreground (fg; not bg).
  if (raw && tcgetpgrp(g_terminal_fd) == getpgrp()) terminal_apply_raw();
  if (screen) terminal_write(kScreenEnter, sizeof kScreenEnter - 1);
  g_resumed = true;
  errno = saved_errno;
}

// A crash: the terminal goes back as it was, then the signal does what it
// would have done (the handler was reset on entry).
void terminal_on_crash(int signal_number) {
  terminal_put_back();
  raise(signal_number);
}

void terminal_handlers_install() {
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  struct sigaction stop {};
  stop.sa_handler = terminal_on_stop;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &stop, nullptr);
  struct sigaction crash {};
  crash.sa_handler = terminal_on_crash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = int(SA_RESETHAND | SA_NODEFER);
  for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT})
    sigaction(s, &crash, nullptr);
  std::atexit(terminal_raw_end);
}

}  // namespace

bool terminal_raw_begin(int fd) {
  if (g_raw_on) return true;
  if (isatty(fd) == 0 || tcgetpgrp(fd) != getpgrp()) return false;
  if (tcgetattr(fd, &g_saved_termios) != 0) return false;
  g_terminal_fd = fd;
  terminal_handlers_install();
  if (!terminal_apply_raw()) return false;
  g_raw_on = 1;
  return true;
}

void terminal_screen_begin() {
  if (g_screen_on) return;
  terminal_handlers_install();
  std::fflush(stdout);
  terminal_write(kScreenEnter, sizeof kScreenEnter - 1);
  g_screen_on = 1;
}

void terminal_screen_end() {
  if (!g_screen_on) return;
  std::fflush(stdout);
  g_screen_on = 0;
  terminal_write(kScreenLeave, sizeof kScreenLeave - 1);
}

void terminal_raw_end() {
  terminal_put_back();
  g_raw_on = 0;
  g_screen_on = 0;
}

bool terminal_screen_active() {
  return g_screen_on != 0;
}

void terminal_print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void terminal_restore_for_signal() {
  terminal_put_back();
}

bool terminal_resumed() {
  return g_resumed.exchange(false);
}

bool terminal_size(int fd, int32_t* columns, int32_t* rows) {
  struct winsize size {};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  *columns = size.ws_col;
  *rows = size.ws_row;
  return true;
}

bool terminal_wait_keys(int fd, int32_t ms) {
  struct pollfd p {};
  p.fd = fd;
  p.events = POLLIN;
  return poll(&p, 1, ms) > 0;
}

bool terminal_read_keys(int fd, std::string* pending) {
  for (;;) {
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLIN;
    const int ready = poll(&p, 1, 0);
    if (ready <= 0) return true;
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0)
      return false;
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    pending->append(buffer, size_t(n));
    if (size_t(n) < sizeof buffer) return true;
  }
}

#else

namespace {

// The console's input as it was, and what was changed; read by the stop
// handler, which runs on a thread of its own.
HANDLE g_console_input = INVALID_HANDLE_VALUE;
DWORD g_saved_input_mode = 0;
std::atomic<bool> g_raw_on{false};
std::atomic<bool> g_screen_on{false};
bool g_handlers_installed = false;

constexpr char kScreenLeave[] = "\033[0m\033[?25h\033[?1049l";
constexpr char kScreenEnter[] = "\033[?1049h\033[?25l\033[H\033[2J";

HANDLE console_handle(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

void terminal_write(const char* text, size_t size) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  while (size > 0 && WriteFile(out, text, DWORD(size), &written, nullptr) != 0 && written > 0) {
    text += written;
    size -= written;
  }
}

void terminal_put_back() {
  if (g_screen_on.exchange(false)) terminal_write(kScreenLeave, sizeof kScreenLeave - 1);
  if (g_raw_on.exchange(false)) SetConsoleMode(g_console_input, g_saved_input_mode);
  console_restore();
}

// A crash: the console goes back as it was, then the crash goes on as it
// would have.
LONG WINAPI terminal_on_crash(EXCEPTION_POINTERS*) {
  terminal_put_back();
  return EXCEPTION_CONTINUE_SEARCH;
}

void terminal_on_abort(int) {
  terminal_put_back();
}

void terminal_handlers_install() {
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  SetUnhandledExceptionFilter(terminal_on_crash);
  std::signal(SIGABRT, terminal_on_abort);
  std::atexit(terminal_raw_end);
}

// What a key sends on a terminal, for key_decode: the arrows as ESC [ A..D,
// any other key as its character in UTF-8; nothing for a key without one.
std::string key_event_bytes(const KEY_EVENT_RECORD& key) {
  switch (key.wVirtualKeyCode) {
    case VK_UP: return "\033[A";
    case VK_DOWN: return "\033[B";
    case VK_RIGHT: return "\033[C";
    case VK_LEFT: return "\033[D";
    default: break;
  }
  const wchar_t character[2] = {key.uChar.UnicodeChar, 0};
  return character[0] != 0 ? path_utf8(character) : std::string();
}

}  // namespace

bool terminal_raw_begin(int fd) {
  if (g_raw_on) return true;
  const HANDLE input = console_handle(fd);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &mode) == 0) return false;
  g_console_input = input;
  g_saved_input_mode = mode;
  terminal_handlers_install();
  // Keys as they are typed, without echo; Ctrl+C and Ctrl+Break stay the
  // console's (the stop handler's), and the keys come as key events.
  const DWORD raw = (mode | ENABLE_PROCESSED_INPUT) &
                    ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
  if (SetConsoleMode(input, raw) == 0) return false;
  g_raw_on = true;
  return true;
}

void terminal_screen_begin() {
  if (g_screen_on) return;
  terminal_handlers_install();
  std::fflush(stdout);
  terminal_write(kScreenEnter, sizeof kScreenEnter - 1);
  g_screen_on = true;
}

void terminal_screen_end() {
  if (!g_screen_on) return;
  std::fflush(stdout);
  g_screen_on = false;
  terminal_write(kScreenLeave, sizeof kScreenLeave - 1);
}

void terminal_raw_end() {
  std::fflush(stdout);
  if (g_screen_on.exchange(false)) terminal_write(kScreenLeave, sizeof kScreenLeave - 1);
  if (g_raw_on.exchange(false)) SetConsoleMode(g_console_input, g_saved_input_mode);
}

bool terminal_screen_active() {
  return g_screen_on;
}

void terminal_print(const std::string& text) {
  std::fflush(stdout);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(output, &mode) == 0) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return;
  }
  const std::wstring wide = path_wide(text.c_str());
  DWORD written = 0;
  for (size_t at = 0; at < wide.size(); at += written) {
    if (WriteConsoleW(output, wide.data() + at, DWORD(wide.size() - at), &written, nullptr) == 0 ||
        written == 0)
      return;
  }
}

void terminal_restore_for_signal() {
  terminal_put_back();
}

bool terminal_resumed() {
  return false;  // no job control: the console is never taken away
}

// Only a console that runs escape sequences (console_utf8_begin) holds the
// view.
bool terminal_size(int fd, int32_t* columns, int32_t* rows) {
  const HANDLE output = console_handle(fd);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (output == INVALID_HANDLE_VALUE || GetConsoleMode(output, &mode) == 0 ||
      (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 ||
      GetConsoleScreenBufferInfo(output, &info) == 0)
    return false;
  *columns = info.srWindow.Right - info.srWindow.Left + 1;
  *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return *columns > 0 && *rows > 0;
}

bool terminal_read_keys(int fd, std::string* pending) {
  const HANDLE input = console_handle(fd);
  for (;;) {
    DWORD waiting = 0;
    if (GetNumberOfConsoleInputEvents(input, &waiting) == 0) return false;
    if (waiting == 0) return true;
    INPUT_RECORD records[32];
    DWORD count = 0;
    if (ReadConsoleInputW(input, records, 32, &count) == 0) return false;
    for (DWORD i = 0; i < count; ++i) {
      if (records[i].EventType != KEY_EVENT) continue;  // mouse, focus, size
      const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
      if (key.bKeyDown == 0) continue;
      const std::string bytes = key_event_bytes(key);
      for (WORD n = 0; n < std::max<WORD>(key.wRepeatCount, 1); ++n) pending->append(bytes);
    }
  }
}

bool terminal_wait_keys(int fd, int32_t ms) {
  return WaitForSingleObject(console_handle(fd), DWORD(ms)) == WAIT_OBJECT_0;
}

#endif  // _WIN32

KeyPress key_decode(const char* bytes, size_t size, size_t* used) {
  *used = 0;
  if (size == 0) return {Key::none, 0};
  if (bytes[0] != '\033') {
    *used = 1;
    return {Key::character, bytes[0]};
  }
  if (size == 1) {
    // A lone Escape is the Escape key; a sequence would have come whole.
    *used = 1;
    return {Key::none, 0};
  }
  if (bytes[1] != '[' && bytes[1] != 'O') {
    *used = 1;  // Escape, then a key of its own
    return {Key::none, 0};
  }
  // ESC [ parameters... final byte (0x40..0x7E); ESC O final.
  size_t i = 2;
  if (bytes[1] == '[') {
    while (i < size && (bytes[i] < 0x40 || bytes[i] > 0x7E)) ++i;
  }
  if (i >= size) return {Key::none, 0};  // cut short: wait for the rest
  *used = i + 1;
  if (i != 2 && bytes[1] == '[') {
    // Arrows with modifiers (ESC [ 1 ; 2 C) count as the plain arrows.
    if (bytes[2] != '1') return {Key::none, 0};
  }
  switch (bytes[i]) {
    case 'A': return {Key::up, 0};
    case 'B': return {Key::down, 0};
    case 'C': return {Key::right, 0};
    case 'D': return {Key::left, 0};
    default: return {Key::none, 0};
  }
}
