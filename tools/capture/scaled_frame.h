#pragma once
// The picture enlarged for a video frame or a still: every pixel becomes a
// square of scale x scale identical pixels (nearest neighbour, exact), the
// whole centred on a black frame.

#include <cstdint>
#include <vector>

struct ScaledFrame {
  int32_t width;  // the frame, in pixels
  int32_t height;
  int32_t scale;
  int32_t left;  // where the picture starts in the frame
  int32_t top;
  std::vector<uint32_t> pixels;  // width * height, 0x00RRGGBB, no gaps between rows
};

// A black frame of width x height for a 320x240 picture at `scale`, centred
// on even offsets (so 2x2 chroma blocks never straddle two picture pixels).
// False when the scaled picture does not fit.
bool scaled_frame_init(ScaledFrame* frame, int32_t scale, int32_t width, int32_t height);

// Draws a 320x240 picture (rows `pitch` bytes apart, 0x00RRGGBB) into the
// frame. The border is left as it is.
void scaled_frame_draw(ScaledFrame* frame, const uint8_t* picture, int32_t pitch);
