#pragma once
// Interference rings: two centres with concentric rings 4 pixels wide.

#include <cstdint>

#include "render/frame.h"

// sqrt(dx*dx + dy*dy) at [dy][dx], dx 0..319, dy 0..239; filled once.
extern double g_distance_table[kFrameHeight][kFrameWidth];

void build_distance_table();

// Fills every pixel of frame with the pattern of the two centres. colour1 for
// rings of the first centre alone, colour2 for the second alone, colour3 where
// both overlap, black elsewhere.
void draw_rings(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour1, uint32_t colour2,
                uint32_t colour3, FrameBuffer* frame);

// The distance draw_rings uses for absolute offsets dx, dy: the table's entry
// where it has one, otherwise sqrt(dx*dx + dy*dy) computed the same way the
// table is filled, so a centre at x = 320 or y = 240 (or anywhere else) never
// reads outside the table.
double ring_distance(uint32_t dx, uint32_t dy);

// The plain per-pixel form of draw_rings, the reference the fast form matches.
void draw_rings_reference(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour1,
                          uint32_t colour2, uint32_t colour3, FrameBuffer* frame);
