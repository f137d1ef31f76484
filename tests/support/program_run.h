#pragma once
// A program run as a child process for the command-line tests: its standard
// input on /dev/null, its output caught in files (never a terminal).

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ProgramRun {
  int exit_code;  // 128 + the signal when one ended it; 127 when it could not start
  std::string out;
  std::string err;
};

struct ProgramRunSetup {
  std::string out_path;  // where stdout and stderr are caught; both files are
  std::string err_path;  // removed once read (a device or FIFO is left alone).
                         // An empty out_path: stdout is a pipe, read whole.
  std::string dir;       // the child's working folder; empty: this process's
  std::vector<std::pair<std::string, std::string>> env;  // variables set in the child
};

// Runs program with args and waits for it.
ProgramRun program_run(const std::string& program, const std::vector<std::string>& args,
                       const ProgramRunSetup& setup);

// The size of the largest file that process pid holds open in folder, named
// or not (an unnamed temporary shows in /proc/PID/fd as "folder/#N (deleted)"):
// how far a tool has come writing its output. -1 when it holds none there.
int64_t program_open_file_bytes(pid_t pid, const std::string& folder);
