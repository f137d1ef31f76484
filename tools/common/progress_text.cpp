/*
 * Formats play positions as clock text, draws a fixed-width bar and asks the console or terminal
 * for its width, with 80 columns when it cannot tell.
 */
#include "tools/common/progress_text.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#endif

#include <cstdio>

std::string play_time_text(double seconds) {
  // Negative and NaN times read as zero; truncation makes 3725.9 seconds print "1:02:05".
  const int64_t total = seconds > 0.0 ? int64_t(seconds) : 0;
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", (long long)(total / 3600),
                  (long long)(total / 60 % 60), (long long)(total % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", (long long)(total / 60),
                  (long long)(total % 60));
  }
  return text;
}

std::string play_time_text_ms(double seconds) {
  // Minutes are not carried into hours: 3725.5 seconds gives 3725500 ms and prints "62:05.500".
  const int64_t ms = seconds > 0.0 ? int64_t(seconds * 1000.0) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", (long long)(ms / 60000),
                (long long)(ms / 1000 % 60), (long long)(ms % 1000));
  return text;
}

std::string play_progress_bar(double fraction, int32_t width) {
  if (width < 1) width = 1;
  if (!(fraction > 0.0)) fraction = 0.0;  // also catches NaN
  if (fraction > 1.0) fraction = 1.0;
  // A partly filled cell stays empty: fraction 0.5 of width 5 fills 2 cells, "[##...]".
  const int32_t filled = int32_t(fraction * width);
  std::string bar = "[";
  bar.append(size_t(filled), '#');
  bar.append(size_t(width - filled), '.');
  bar.push_back(']');
  return bar;
}

int32_t play_terminal_columns(int fd) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (GetConsoleScreenBufferInfo(console, &info) != 0) {
    // srWindow is the visible part of the console buffer, so its edges give the columns shown.
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return 80;
#else
  struct winsize ws {};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
#endif
}
