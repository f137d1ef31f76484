#include "shell/demo.h"

#include "platform/platform.h"
#include "platform/window.h"
#include "stage/clock.h"
#include "stage/demo_window.h"
#include "stage/display.h"
#include "stage/music.h"
#include "stage/startup_failure.h"
#include "timeline/demo_state.h"
#include "timeline/scenes.h"

DemoState* g_demo_state = nullptr;

namespace {

constexpr int32_t kStartWaitMs = 2000;  // the audio ring's first pass

// Start-up failed: only the display is given back; the process ends next.
int32_t startup_ended() {
  display_close();
  return -1;
}

}  // namespace

int32_t demo_main() {
  register_demo_class();
  // A window that could not be created is found by display_open.
  g_window = demo_window_create();
  window_show(g_window);
  if (!display_open()) return startup_ended();
  g_demo_state = demo_state_create();
  if (g_demo_state == nullptr) {
    startup_failed("out of memory for the pictures", nullptr);
    return startup_ended();
  }
  hide_cursor();
  if (!music_open()) return startup_ended();
  music_start();

  // The first frame is black: the frame buffers start zero-filled.
  display_present(g_frame_main);
  // No messages are pumped while waiting: they wait for the first scene's pump.
  platform_wait_ms(kStartWaitMs);
  if (!clock_start()) g_quit = 1;

  // Once the quit flag is set no further scene starts; scene 4 ends the show
  // by setting it.
  if (g_quit == 0) run_scene_1(g_demo_state);
  if (g_quit == 0) run_scene_2(g_demo_state);
  if (g_quit == 0) run_scene_3(g_demo_state);
  if (g_quit == 0) run_scene_4(g_demo_state);

  demo_state_free(g_demo_state);
  g_demo_state = nullptr;
  music_close();
  show_cursor();
  display_close();
  return 0;
}
