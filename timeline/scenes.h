#pragma once
// The four scenes of the show and the pictures they share.
//
// Every frame begins with the scene clock's step (also kept in g_frame_step as
// a float) and ends with the main frame presented and the window's messages
// pumped. Levels, timers and angles are doubles advanced by speed x step.

#include <cstdint>

#include "render/frame.h"
#include "render/image.h"

struct DemoState;

// Scene 1: image 1 fades in from black, then crossfades to the rings picture.
void run_scene_1(DemoState* state);
// Scene 2: the rings picture for 480 steps.
void run_scene_2(DemoState* state);
// Scene 3: a crossfade from the rings picture to the grid picture.
void run_scene_3(DemoState* state);
// Scene 4: the grid in four periods, then a fade to black that sets g_quit.
void run_scene_4(DemoState* state);

// ---- Shared by the scenes ----

// The wrap of every angle: this decimal value, a little above 2 pi.
constexpr double kAngleWrap = 6.28318536;
// The pi of every phase: this decimal value, a little above pi.
constexpr double kAnglePi = 3.14159268;

constexpr uint32_t kRingColour1 = 0xFFFF00;  // yellow
constexpr uint32_t kRingColour2 = 0xFF8000;  // orange
constexpr uint32_t kRingColour3 = 0x0080FF;  // azure

// Reads the frame step from the scene clock and keeps its float copy.
double scene_begin_frame();
// Presents g_frame_main and drains the window's messages.
void scene_end_frame();

// Fills target with the rings around the two angles' centres, then image 1 in
// black and image 2 over them.
void draw_rings_picture(const DemoState* state, double ring_angle_slow, double ring_angle_fast,
                        FrameBuffer* target);

// The wave layout of the grid for the two grid angles.
void grid_layout_scene_waves(const DemoState* state, double grid_angle_slow,
                             double grid_angle_fast);

// The overlays of the grid picture, drawn over a rendered grid: image 1 in
// black, image 2, image 3 in black, image 4 on the bottom edge.
void draw_grid_overlays(const DemoState* state, FrameBuffer* target);

// The left column and top row that centre image on the point (x, y):
// x - floor(width / 2), y - floor(height / 2).
inline int32_t image_centred_left(const Image* image, int32_t x) {
  return x - static_cast<int32_t>(image->width / 2);
}
inline int32_t image_centred_top(const Image* image, int32_t y) {
  return y - static_cast<int32_t>(image->height / 2);
}
