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
