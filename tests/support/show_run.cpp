#include "tests/support/show_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "platform/virtual_platform.h"
#include "render/frame.h"
#include "shell/demo.h"
#include "stage/demo_window.h"
#include "stage/display.h"
#include "stage/music.h"
#include "stage/startup_failure.h"
#include "timeline/demo_state.h"

namespace {

constexpr size_t kImage9Bytes = static_cast<size_t>(kFramePixels) * 4;

// Whether the last run ended with its DemoState still built (freed since).
bool g_state_was_left = false;

// Image 9 as stored, taken before the first run of the process.
const std::vector<uint8_t>& image_9_stored() {
  static const std::vector<uint8_t> copy(asset_image_9(), asset_image_9() + kImage9Bytes);
  return copy;
}

void show_run_put_back() {
  // A start-up that failed after building the DemoState ends without freeing it.
  g_state_was_left = g_demo_state != nullptr;
  demo_state_free(g_demo_state);
  g_demo_state = nullptr;
  const std::vector<uint8_t>& stored = image_9_stored();
  if (std::memcmp(asset_image_9(), stored.data(), kImage9Bytes) != 0) {
    std::memcpy(asset_image_9(), stored.data(), kImage9Bytes);
  }
}

}  // namespace

int32_t show_run_virtual(const VirtualShow* show) {
  image_9_stored();
  const int32_t code = virtual_show_run(show);
  show_run_put_back();
  return code;
}

int32_t show_run_demo_main() {
  image_9_stored();
  g_quit = 0;
  g_window = nullptr;
  g_startup_failure = nullptr;
  const int32_t code = demo_main();
  show_run_put_back();
  return code;
}

void expect_shut_down() {
  using E = VirtualEvent;
  // The host's log holds the first events of a run; the order of the end is
  // checked when the run was short enough for it to fit.
  if (g_virtual_log.event_count < kVirtualLogLength) {
    const std::vector<E> events(g_virtual_log.events,
                                g_virtual_log.events + g_virtual_log.event_count);
    const std::vector<E> end = {E::kCursorShown, E::kChainRelease, E::kDisplayRelease};
    ASSERT_GE(events.size(), end.size());
    EXPECT_EQ(std::vector<E>(events.end() - end.size(), events.end()), end);
  }
  EXPECT_EQ(g_virtual_log.chains_alive, 0);
  EXPECT_EQ(g_virtual_log.devices_alive, 0);
  EXPECT_FALSE(g_virtual_log.mode_changed);
  EXPECT_TRUE(g_virtual_log.cursor_visible);
  EXPECT_EQ(g_frame_main, nullptr);
  EXPECT_FALSE(g_state_was_left) << "the run ended with its DemoState built";
  EXPECT_EQ(g_song, nullptr);
}
