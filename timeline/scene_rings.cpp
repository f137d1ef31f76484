// Scenes 1 and 2: image 1 out of black, then the interference rings.

#include <cstring>

#include "render/image.h"
#include "stage/demo_window.h"
#include "stage/display.h"
#include "timeline/demo_state.h"
#include "timeline/scenes.h"

namespace {

void frame_clear(FrameBuffer* frame) {
  std::memset(frame, 0, sizeof(FrameBuffer));
}

// Both ring angles move on by their speeds; each wraps by one W at most.
void ring_angles_advance(double step, double* slow, double* fast) {
  *slow = *slow + 0.01 * step;
  *fast = *fast + 0.02 * step;
}

void ring_angles_wrap(double* slow, double* fast) {
  if (*slow > kAngleWrap) *slow -= kAngleWrap;
  if (*fast > kAngleWrap) *fast -= kAngleWrap;
}

}  // namespace

void run_scene_1(DemoState* state) {
  const Image* title = state->images[kImageTitle];
  const int32_t image_x = image_centred_left(title, 160);
  const int32_t image_y = image_centred_top(title, 35);
  double ring_angle_slow = 0.0;
  double ring_angle_fast = 0.0;

  // First phase: image 1 fades in from black, half a level per step.
  if (g_quit == 0) {
    double fade = 0.0;
    bool last = false;
    for (;;) {
      const double step = scene_begin_frame();
      fade = fade + 0.5 * step;
      if (fade > 255) {
        fade = 255;
        last = true;
      }
      const auto lev = static_cast<int32_t>(fade);
      frame_clear(g_frame_main);
      // lev in every byte: a grey of brightness lev (the blit drops the top byte).
      blit_tinted_mask(title, image_x, image_y, static_cast<uint32_t>(lev) * 0x01010101u,
                       g_frame_main);
      scene_end_frame();
      if (g_quit != 0 || last) break;
    }
  }

  // Second phase: from image 1 in white on black to the rings picture.
  if (g_quit == 0) {
    double level = 0.0;
    bool last = false;
    for (;;) {
      const double step = scene_begin_frame();
      level = level + step;
      ring_angles_advance(step, &ring_angle_slow, &ring_angle_fast);
      if (level > 255) {
        level = 255;
        last = true;
      }
      ring_angles_wrap(&ring_angle_slow, &ring_angle_fast);
      const auto lev = static_cast<int32_t>(level);
      frame_clear(g_layer_a);
      blit_tinted_mask(title, image_x, image_y, 0xFFFFFFFF, g_layer_a);
      draw_rings_picture(state, ring_angle_slow, ring_angle_fast, g_layer_b);
      crossfade_frames(g_layer_a, g_layer_b, lev, g_frame_main);
      scene_end_frame();
      if (g_quit != 0 || last) break;
    }
  }

  state->ring_angle_slow = ring_angle_slow;
  state->ring_angle_fast = ring_angle_fast;
}

void run_scene_2(DemoState* state) {
  double ring_angle_slow = state->ring_angle_slow;
  double ring_angle_fast = state->ring_angle_fast;
  double timer = 0.0;

  if (g_quit == 0) {
    for (;;) {
      const double step = scene_begin_frame();
      ring_angles_advance(step, &ring_angle_slow, &ring_angle_fast);
      timer = timer + 0.5 * step;  // not clamped
      const bool last = timer >= 240;
      ring_angles_wrap(&ring_angle_slow, &ring_angle_fast);
      draw_rings_picture(state, ring_angle_slow, ring_angle_fast, g_frame_main);
      scene_end_frame();
      if (g_quit != 0 || last) break;
    }
  }

  state->ring_angle_slow = ring_angle_slow;
  state->ring_angle_fast = ring_angle_fast;
}
