/*
 * Enlarges the picture into a larger frame by whole-pixel replication. scaled_frame_init checks
 * that it fits, fixes the offsets and blacks the buffer once. Each scaled_frame_draw then rewrites
 * only the picture area, so the border from init stays black.
 */
#include "tools/capture/scaled_frame.h"

#include <algorithm>
#include <cstring>

#include "render/frame.h"

bool scaled_frame_init(ScaledFrame* frame, int32_t scale, int32_t width, int32_t height) {
  if (scale < 1 || kFrameWidth * scale > width || kFrameHeight * scale > height) return false;
  frame->width = width;
  frame->height = height;
  frame->scale = scale;
  // With width 1920 and scale 4, (1920 - 1280) / 2 = 320, which is already even; with width 1282,
  // the offset of 1 is masked down to 0.
  frame->left = ((width - kFrameWidth * scale) / 2) & ~1;
  frame->top = ((height - kFrameHeight * scale) / 2) & ~1;
  frame->pixels.assign(static_cast<size_t>(width) * height, 0);
  return true;
}

void scaled_frame_draw(ScaledFrame* frame, const uint8_t* picture, int32_t pitch) {
  const int32_t scale = frame->scale;
  const size_t out_row_pixels = static_cast<size_t>(kFrameWidth) * scale;
  for (int32_t y = 0; y < kFrameHeight; ++y) {
    uint32_t row_in[kFrameWidth];
    std::memcpy(row_in, picture + static_cast<size_t>(y) * pitch, sizeof row_in);
    uint32_t* first = frame->pixels.data() +
                      static_cast<size_t>(frame->top + y * scale) * frame->width + frame->left;
    uint32_t* out = first;
    for (int32_t x = 0; x < kFrameWidth; ++x) {
      std::fill_n(out, scale, row_in[x]);
      out += scale;
    }
    // The other rows of the band are copies of the first.
    for (int32_t r = 1; r < scale; ++r) {
      // Copying the finished row is cheaper than filling each row of the band pixel by pixel
      // again.
      std::memcpy(first + static_cast<size_t>(r) * frame->width, first,
                  out_row_pixels * sizeof(uint32_t));
    }
  }
}
