// A helper for the Windows test: finds the show's window by its class and
// title, and does to it what another program or the user could.
//   show_poke find     waits up to 20 s for the window; prints its class and title
//   show_poke lose     takes the show's activation away and gives it back, as a
//                      switch to another program does: its surfaces are lost
//   show_poke close    asks the window to close (WM_CLOSE), as Alt+F4 does
// Exit status 0 when done, 1 when there is no such window, 2 for a wrong command.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kClassName = "Vemo";
constexpr const char* kTitle = "Quandrel";

HWND show_window_find(int32_t wait_ms) {
  for (int32_t waited = 0;; waited += 100) {
    HWND window = FindWindowA(kClassName, kTitle);
    if (window != nullptr || waited >= wait_ms) return window;
    Sleep(100);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "find") != 0 && std::strcmp(argv[1], "lose") != 0 &&
                    std::strcmp(argv[1], "close") != 0)) {
    std::fprintf(stderr, "usage: show_poke find|lose|close\n");
    return 2;
  }
  HWND window = show_window_find(std::strcmp(argv[1], "find") == 0 ? 20000 : 0);
  if (window == nullptr) {
    std::fprintf(stderr, "show_poke: no window of class %s titled %s\n", kClassName, kTitle);
    return 1;
  }
  if (std::strcmp(argv[1], "find") == 0) {
    char class_name[64] = "";
    char title[64] = "";
    GetClassNameA(window, class_name, sizeof class_name);
    GetWindowTextA(window, title, sizeof title);
    const LONG_PTR style = GetWindowLongPtrA(window, GWL_STYLE);
    std::printf("class=%s title=%s overlapped=%d\n", class_name, title,
                (style & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW ? 1 : 0);
  } else if (std::strcmp(argv[1], "lose") == 0) {
    SendMessageA(window, WM_ACTIVATEAPP, FALSE, 0);
    Sleep(500);
    SendMessageA(window, WM_ACTIVATEAPP, TRUE, 0);
  } else {
    PostMessageA(window, WM_CLOSE, 0, 0);
  }
  return 0;
}
