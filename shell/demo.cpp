#include "shell/demo.h"

#include "platform/platform.h"
#include "platform/window.h"
#include "shell/display.h"

int32_t g_quit = 0;
DemoState* g_demo_state = nullptr;
Song* g_song = nullptr;
PlatformWindow* g_window = nullptr;
const char* g_startup_failure = nullptr;
const char* g_startup_detail = "";

namespace {

constexpr int32_t kStartWaitMs = 2000;  // the audio ring's first pass

// Start-up failed: only the display is given back; the process ends next.
int32_t startup_failed() {
  display_close();
  return -1;
}

}  // namespace

int32_t demo_main() {
  register_demo_class();
  // A window that could not be created is found by display_open.
  g_window = demo_window_create();
  window_show(g_window);
  if (!display_open()) return startup_failed();
  hide_cursor();

  // The first frame is black: the frame buffers start zero-filled.
  display_present(g_frame_main);
  // No messages are pumped while waiting: they wait for the first scene's pump.
  platform_wait_ms(kStartWaitMs);

  show_cursor();
  display_close();
  return 0;
}
