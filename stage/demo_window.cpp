// The demo window: its class, its procedure, the pump that drains its queue,
// and the cursor that is hidden while the show runs.

#include "stage/demo_window.h"

#include "platform/window.h"

namespace {

constexpr const char* kDemoClassName = "Vemo";
WindowMessage g_message;  // the record pump_messages fills and dispatches

}  // namespace

int32_t g_quit = 0;
PlatformWindow* g_window = nullptr;

void register_demo_class() {
  const WindowClass demo_class = {kDemoClassName, demo_window_proc};
  window_register_class(&demo_class);  // the result is not looked at
}

PlatformWindow* demo_window_create() {
  return window_create(kDemoClassName, "Quandrel");
}

int64_t demo_window_proc(PlatformWindow* window, uint32_t message, uint64_t wparam,
                         int64_t lparam) {
  switch (message) {
    case kMessageDestroy:
      g_quit = 1;
      window_post_quit(0);
      return 0;
    case kMessagePaint:
      // Nothing to draw: the display shows the frames. Validating stops the requests.
      if (window_has_update_region(window)) window_validate(window);
      return 0;
    default:
      // A close request takes the default path: the window is destroyed.
      return window_default_proc(window, message, wparam, lparam);
  }
}

// No quit message is looked for: g_quit, not the queue, ends the show.
void pump_messages() {
  while (window_peek_message(&g_message, g_window)) window_dispatch_message(&g_message);
}

void hide_cursor() {
  while (cursor_show(false) >= 0) {
  }
  cursor_set_position(0, 239);  // the bottom-left pixel of the picture
}

void show_cursor() {
  while (cursor_show(true) < 0) {
  }
}
