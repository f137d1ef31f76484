// The frame's beginning and end and the two pictures the scenes share.

#include <cmath>

#include "render/grid.h"
#include "render/image.h"
#include "render/rings.h"
#include "stage/clock.h"
#include "stage/demo_window.h"
#include "stage/display.h"
#include "timeline/demo_state.h"
#include "timeline/scenes.h"

double scene_begin_frame() {
  const double step = clock_step();
  // The float copy is what scene 3 reads to move the grid angles, so its rounding shows in their
  // path.
  g_frame_step = static_cast<float>(step);
  return step;
}

void scene_end_frame() {
  display_present(g_frame_main);
  pump_messages();
}

void draw_rings_picture(const DemoState* state, double ring_angle_slow, double ring_angle_fast,
                        FrameBuffer* target) {
  // Centres lie within 0..320 by 0..240 and are truncated toward zero: angle 0 gives x1 = 320, y1
  // = 120.
  const auto x1 = static_cast<int32_t>(std::cos(ring_angle_slow) * 160 + 160);
  const auto y1 = static_cast<int32_t>(std::sin(ring_angle_slow) * 120 + 120);
  const auto x2 = static_cast<int32_t>(std::cos(ring_angle_fast) * 160 + 160);
  const auto y2 = static_cast<int32_t>(std::sin(ring_angle_fast) * 120 + 120);
  // The rings come first, so both images are drawn over them.
  draw_rings(x1, y1, x2, y2, kRingColour1, kRingColour2, kRingColour3, target);
  const Image* title = state->images[kImageTitle];
  const Image* subtitle = state->images[kImageSubtitle];
  // Tint 0x000000 draws image 1 in black, centred on (160, 35): a width of 101 gives a left column
  // of 160 - 50 = 110.
  blit_tinted_mask(title, image_centred_left(title, 160), image_centred_top(title, 35), 0x000000,
                   target);
  blit_rgba_image(subtitle, image_centred_left(subtitle, 160), image_centred_top(subtitle, 85),
                  target);
}

void grid_layout_scene_waves(const DemoState* state, double grid_angle_slow,
                             double grid_angle_fast) {
  // Periods and amplitude move against each other: at sin = 1 there are 5 periods and no
  // amplitude, at sin = -1 one period and amplitude 40.
  const double periods = 2 * std::sin(grid_angle_slow) + 3;      // 1..5
  const double amplitude = 20 - 20 * std::sin(grid_angle_slow);  // 0..40
  // The two phases trace a circle of radius kAnglePi as the fast angle turns.
  const double x_phase = std::cos(grid_angle_fast) * kAnglePi;
  const double y_phase = std::sin(grid_angle_fast) * kAnglePi;
  // The vertical count is always half the horizontal: 5 periods across gives 2.5 down.
  grid_layout_waves(state->grid, periods, periods * 0.5, amplitude, x_phase, y_phase);
}

// Drawn in this order, so each later image covers the earlier ones where they overlap.
void draw_grid_overlays(const DemoState* state, FrameBuffer* target) {
  const Image* title = state->images[kImageTitle];
  const Image* subtitle = state->images[kImageSubtitle];
  const Image* caption = state->images[kImageCaption];
  const Image* emblem = state->images[kImageEmblem];
  blit_tinted_mask(title, image_centred_left(title, 160), image_centred_top(title, 35), 0x000000,
                   target);
  blit_rgba_image(subtitle, image_centred_left(subtitle, 160), image_centred_top(subtitle, 85),
                  target);
  blit_tinted_mask(caption, image_centred_left(caption, 160), image_centred_top(caption, 140),
                   0x000000, target);
  // Image 4 stands on the frame's last row.
  blit_rgba_image(emblem, image_centred_left(emblem, 160),
                  kFrameHeight - static_cast<int32_t>(emblem->height), target);
}
