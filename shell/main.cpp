// The process start-up: runs the show and ends with its exit code. The show
// reports nothing itself; when start-up fails, one line on stderr says what.

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "shell/demo.h"
#include "stage/startup_failure.h"

int main(int argc, char** argv) {
  // The command line is otherwise ignored.
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::puts("quandrel: a real-time demo with music, played full screen; it takes no options.");
    return 0;
  }
  const int32_t exit_code = demo_main();
  if (exit_code == -1) {
    const char* what = g_startup_failure != nullptr ? g_startup_failure : "start-up failed";
    const char* detail = g_startup_detail != nullptr ? g_startup_detail : "";
    std::fprintf(stderr, "quandrel: %s", what);
    if (detail[0] != '\0') std::fprintf(stderr, " (%s)", detail);
    if (g_startup_advice[0] != '\0') std::fprintf(stderr, "; %s", g_startup_advice);
    std::fputc('\n', stderr);
  }
  platform_shutdown();
  return exit_code;
}
