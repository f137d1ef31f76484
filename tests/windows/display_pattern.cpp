// A helper for the Windows test: opens the show's display as the show does
// and presents a picture in which every pixel names its own place,
// 0x00YYYXXX (row y, column x), so that one screenshot tells where each pixel
// of the frame landed on the screen. Presents it again and again for the
// seconds given (default 5), pumping the window's messages between frames.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "stage/demo_window.h"
#include "stage/display.h"

int main(int argc, char** argv) {
  const int32_t seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  register_demo_class();
  g_window = demo_window_create();
  window_show(g_window);
  if (!display_open()) {
    std::fprintf(stderr, "display_pattern: the display could not be opened (%s)\n",
                 platform_error());
    display_close();
    return 1;
  }
  for (int32_t y = 0; y < kFrameHeight; ++y) {
    for (int32_t x = 0; x < kFrameWidth; ++x) {
      g_frame_main->pixels[y * kFrameWidth + x] = static_cast<uint32_t>(y << 12 | x);
    }
  }
  const uint64_t end = platform_now_ms() + static_cast<uint64_t>(seconds) * 1000;
  while (platform_now_ms() < end && g_quit == 0) {
    display_present(g_frame_main);
    pump_messages();
  }
  display_close();
  platform_shutdown();
  return 0;
}
