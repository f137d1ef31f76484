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
  if (page == 0 || page == CP_UTF8) return;
  if (SetConsoleOutputCP(CP_UTF8) == 0) return;
  g_saved_output_page.store(page);
  std::atexit(console_restore);
}

void console_restore() {
  const UINT page = g_saved_output_page.exchange(0);
  if (page != 0) SetConsoleOutputCP(page);
}
