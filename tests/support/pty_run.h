#pragma once
// A program run on a pseudo-terminal of its own, as a person would run it in
// a terminal: keys are written to it, its screen output read back, and the
// terminal's settings can be compared before and after.

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct PtyRun {
  pid_t pid;
  int master;          // keys go in, output comes out
  int slave;           // kept open here: the settings can be read after the program ends
  std::string output;  // everything the program wrote to the terminal so far
  int exit_code;       // once ended: 128 + the signal when one ended it
  bool ended;
  struct termios initial;  // the terminal's settings before the program started
};

// Starts program with args on a new terminal of columns x rows, as its
// session's controlling terminal, with env added to the environment. False
// when it cannot start.
bool pty_run_start(PtyRun* run, const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env, int32_t columns,
                   int32_t rows);

// Reads what the program writes for ms milliseconds.
void pty_run_pump(PtyRun* run, int32_t ms);
// Reads until text appears in what was written since offset `from` (or the
// program ends, or timeout_ms passes); true when it appeared.
bool pty_run_wait_for(PtyRun* run, const std::string& text, size_t from, int32_t timeout_ms);
// Types bytes at the terminal.
void pty_run_type(PtyRun* run, const std::string& bytes);
// The terminal's window takes a new size: the program hears SIGWINCH.
void pty_run_resize(PtyRun* run, int32_t columns, int32_t rows);
// Waits for the program to end, reading its output meanwhile; false after
// timeout_ms (the program is then killed).
bool pty_run_wait(PtyRun* run, int32_t timeout_ms);
// The terminal's settings as the program sees them.
struct termios pty_run_settings(const PtyRun& run);
// Closes both sides; kills the program if it still runs.
void pty_run_close(PtyRun* run);

// Whether two sets of terminal settings are the same in every flag and
// control character.
bool pty_settings_equal(const struct termios& a, const struct termios& b);
