// A helper for the Windows test: runs a program in this console and tells
// whether the program left the console's modes as it found them.
//   console_modes REPORT PROGRAM [ARGUMENTS...]
// Writes to the file REPORT the input and output modes before and after, and
// the program's exit status:
//   before in=01f7 out=0003
//   after in=01f7 out=0003
//   exit 0
// (a file, since what is printed in the console goes through the console).
// Exit status 0 when the modes are the same after, 1 when they differ, 2 when
// there is no console or the program cannot be run.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct ConsoleModes {
  DWORD input;
  DWORD output;
};

bool console_modes_read(ConsoleModes* modes) {
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &modes->input) != 0 &&
         GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &modes->output) != 0;
}

// The command line of argv[first..]: each argument quoted.
std::string command_line(int argc, char** argv, int first) {
  std::string line;
  for (int i = first; i < argc; ++i)
    line += (i > first ? " \"" : "\"") + std::string(argv[i]) + "\"";
  return line;
}

// Ctrl+C and Ctrl+Break reach every process of the console: this one waits
// for the program to end of them. (A handler, not the ignoring flag, which
// the program would inherit.)
BOOL WINAPI console_event_wait(DWORD) {
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: console_modes REPORT PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::fprintf(stderr, "console_modes: %s: cannot be written\n", argv[1]);
    return 2;
  }
  ConsoleModes before{};
  if (!console_modes_read(&before)) {
    std::fprintf(report, "no console\n");
    std::fclose(report);
    return 2;
  }
  std::fprintf(report, "before in=%04lx out=%04lx\n", before.input, before.output);
  std::fflush(report);
  SetConsoleCtrlHandler(console_event_wait, TRUE);
  std::string line = command_line(argc, argv, 2);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process) == 0) {
    std::fprintf(report, "cannot run %s: error %lu\n", argv[2], GetLastError());
    std::fclose(report);
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  ConsoleModes after{};
  console_modes_read(&after);
  std::fprintf(report, "after in=%04lx out=%04lx\nexit %lu\n", after.input, after.output, status);
  std::fclose(report);
  return before.input == after.input && before.output == after.output ? 0 : 1;
}
