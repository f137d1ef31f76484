/*
 * Runs the demo's scenes on the virtual host under a song clock that the harness moves itself.
 * show_harness_open installs harness_frame_shown as the host's frame callback, opens the window
 * and display, and starts the clock. Each presented frame is then copied into harness->shown,
 * counted and passed to on_frame, and the song time moves on by step_ms. The test DemoState is
 * built once and shared, with a copy of image 9 taken first.
 */
#include "tests/timeline/show_harness.h"

#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "platform/window.h"
#include "render/grid.h"
#include "render/image.h"
#include "stage/clock.h"
#include "stage/demo_window.h"
#include "stage/display.h"
#include "stage/music.h"
#include "timeline/demo_state.h"
#include "timeline/scenes.h"

PlatformWindow* demo_window_create();

namespace {

// The frame is copied row by row because the host's pitch can be wider than kFrameWidth * 4 bytes.
// on_frame runs before the time advances, so it sees the time of the frame just shown.
void harness_frame_shown(void* user, const uint8_t* pixels, int32_t pitch) {
  auto* harness = static_cast<ShowHarness*>(user);
  for (int32_t row = 0; row < kFrameHeight; ++row) {
    std::memcpy(harness->shown.pixels + row * kFrameWidth, pixels + row * pitch, kFrameWidth * 4);
  }
  ++harness->frames;
  if (harness->on_frame) harness->on_frame(*harness, harness->frames);
  harness->time_ms += harness->step_ms;
  song_set_time_ms(&harness->song, harness->time_ms);
}

}  // namespace

namespace {

std::vector<uint8_t>& image_9_copy() {
  static std::vector<uint8_t> copy;
  return copy;
}

}  // namespace

DemoState* demo_state_for_tests() {
  static DemoState* state = [] {
    // The copy is taken before demo_state_create; taken afterwards, it would hold the converted
    // bytes.
    image_9_copy().assign(asset_image_9(), asset_image_9() + kFramePixels * 4);
    return demo_state_create();
  }();
  return state;
}

const uint8_t* image_9_as_stored() {
  demo_state_for_tests();
  return image_9_copy().data();
}

// For ms = 2000 the song holds 2.0005 s, so truncating to whole milliseconds still gives 2000 when
// float rounding falls slightly low.
void song_set_time_ms(Song* song, int64_t ms) {
  // Half a millisecond above the mark, so the reading's truncation lands on it.
  song->time_seconds = static_cast<float>((static_cast<double>(ms) + 0.5) / 1000.0);
}

bool show_harness_open(ShowHarness* harness, int32_t step_ms) {
  VirtualPlatformConfig config{};
  config.on_frame = harness_frame_shown;
  config.user = harness;
  config.messages = harness->messages.data();
  config.message_count = static_cast<int32_t>(harness->messages.size());
  platform_use_virtual(&config);

  harness->song = Song{};
  harness->frames = 0;
  harness->step_ms = step_ms;
  harness->time_ms = 2000;
  song_set_time_ms(&harness->song, harness->time_ms);

  register_demo_class();
  g_window = demo_window_create();
  window_show(g_window);
  if (!display_open()) return false;
  g_quit = 0;
  g_song = &harness->song;
  clock_start();
  // With step_ms = 16, clock_start reads 2000 ms and the first frame reads 2016 ms.
  harness->time_ms += step_ms;
  song_set_time_ms(&harness->song, harness->time_ms);

  // The state is shared across tests, so angles left over from an earlier run are cleared here.
  DemoState* state = demo_state_for_tests();
  state->ring_angle_slow = 0;
  state->ring_angle_fast = 0;
  state->grid_angle_slow = 0;
  state->grid_angle_fast = 0;
  return true;
}

void show_harness_close(ShowHarness*) {
  display_close();
  g_song = nullptr;
  g_window = nullptr;
}

void show_run_scenes(DemoState* state) {
  if (g_quit == 0) run_scene_1(state);
  if (g_quit == 0) run_scene_2(state);
  if (g_quit == 0) run_scene_3(state);
  if (g_quit == 0) run_scene_4(state);
}

void scene_4_expected_picture(const DemoState* state, uint32_t period, int32_t lev,
                              FrameBuffer* out) {
  grid_render(state->grid, out);
  switch (period) {
    case 0: draw_grid_overlays(state, out); break;
    case 1: blit_rgba_image(state->images[kImageFrame], 0, 0, out); break;
    case 2:
      blit_rgba_image(state->images[kImageLight], 0, 0, out);
      blit_tinted_mask(state->images[kImageBranch], 0, 0, 0x000000, out);
      break;
    default: {
      blit_rgba_image(state->images[kImageLight], 0, 0, out);
      blit_tinted_mask(state->images[kImageBird], 0, 0, 0x000000, out);
      if (period >= 4) {
        // Being static, the buffer is zero-filled once and kept off the stack.
        static FrameBuffer black;  // zero-filled
        crossfade_frames(out, &black, lev, out);
      }
      break;
    }
  }
}
