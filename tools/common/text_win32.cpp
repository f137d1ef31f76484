#include "tools/common/text_win32.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_names.h"

namespace {

std::vector<std::string> g_arguments;
std::vector<char*> g_argument_pointers;
std::atomic<UINT> g_saved_output_page{0};  // 0: nothing to put back

// A console output's mode as it was, while escape sequences run there.
struct ConsoleMode {
  HANDLE handle;
  DWORD mode;
  std::atomic<bool> set;  // false: nothing to put back
};
// Standard output's and standard error's.
ConsoleMode g_saved_output_modes[2];

}  // namespace

void command_line_utf8(int* argc, char*** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  g_arguments.clear();
  for (int i = 0; i < count; ++i) g_arguments.push_back(path_utf8(wide[i]));
  LocalFree(wide);
  g_argument_pointers.clear();
  for (std::string& argument : g_arguments) g_argument_pointers.push_back(argument.data());
  g_argument_pointers.push_back(nullptr);
  *argc = count;
  *argv = g_argument_pointers.data();
}

void console_utf8_begin() {
  const UINT page = GetConsoleOutputCP();
  // No console (output to a file or a pipe): the bytes go out as they are.
  if (page != 0 && page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0)
    g_saved_output_page.store(page);
  int at = 0;
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    ConsoleMode& saved = g_saved_output_modes[at++];
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    // A handle of our own: closing standard output at the end closes the
    // process's.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0 ||
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &saved.handle, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0)
      continue;
    saved.mode = mode;
    if (SetConsoleMode(saved.handle,
                       mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
      saved.set.store(true);
  }
  std::atexit(console_restore);
}

void console_restore() {
  // Backwards: standard error's mode was read after standard output's was
  // set, when both are the same console.
  for (int at = 1; at >= 0; --at) {
    ConsoleMode& saved = g_saved_output_modes[at];
    if (saved.set.exchange(false)) SetConsoleMode(saved.handle, saved.mode);
  }
  const UINT page = g_saved_output_page.exchange(0);
  if (page != 0) SetConsoleOutputCP(page);
}
