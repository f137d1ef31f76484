#pragma once
// The terminal while quandrel-play is driven from the keyboard: raw input,
// the keys it decodes, and the settings put back on every way out (a normal
// end, q, Ctrl+C, Ctrl+Z and fg, a crash signal, the terminal closing). On
// Windows the console: its input modes, key events read with
// ReadConsoleInput, the view drawn with the escape sequences that
// console_utf8_begin turned on; put back on a normal end, q, Ctrl+C,
// Ctrl+Break and a crash.

#include <cstddef>
#include <cstdint>
#include <string>

// Takes the terminal on fd (standard input) into raw input: no echo, no line
// editing, keys as they are typed; the signals' keys (Ctrl+C, Ctrl+Z) stay.
// False, changing nothing, when fd is no terminal or the process is not in
// its foreground.
bool terminal_raw_begin(int fd);
// Switches standard output to the alternate screen and hides the cursor (the
// live view), until terminal_raw_end; once only.
void terminal_screen_begin();
// Leaves the alternate screen and shows the cursor again (the view gives way
// to the status line); terminal_screen_begin takes it again.
void terminal_screen_end();
// Puts back what terminal_raw_begin and terminal_screen_begin changed;
// nothing when they changed nothing.
void terminal_raw_end();
// Writes text (UTF-8) to standard output at once and flushes it: the view's
// frames. On Windows a console takes it as UTF-16 in one WriteConsoleW (the
// C library would hand the console its bytes one at a time, which splits both
// the characters and the escape sequences); elsewhere it goes through stdout.
void terminal_print(const std::string& text);
// Whether the alternate screen is on.
bool terminal_screen_active();
// The settings put back, for a signal handler: async-signal-safe.
void terminal_restore_for_signal();

// After a stop (Ctrl+Z) and fg: true once, when the terminal has been taken
// back into raw input and whatever was drawn must be drawn again.
bool terminal_resumed();

// The terminal's size on fd; false when fd is no terminal.
bool terminal_size(int fd, int32_t* columns, int32_t* rows);

enum class Key : uint8_t {
  none,  // nothing whole yet, or a sequence the player does not know
  character,
  left,
  right,
  up,
  down,
};

struct KeyPress {
  Key key;
  char character;  // for Key::character
};

// Decodes the first key in bytes[0..size): *used is how many bytes it took
// (0 when a sequence is cut short and needs more bytes). The arrows come as
// ESC [ A..D or ESC O A..D; other escape sequences are taken whole and give
// Key::none.
KeyPress key_decode(const char* bytes, size_t size, size_t* used);

// Reads what is waiting on fd, without waiting, onto *pending. False when
// fd has reached its end or failed (the terminal closed). On Windows fd is
// the console's input, and its key events come as the bytes a terminal
// would send (the arrows as ESC [ A..D).
bool terminal_read_keys(int fd, std::string* pending);
// Waits at most ms milliseconds for input on fd; whether some came.
bool terminal_wait_keys(int fd, int32_t ms);
