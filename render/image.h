#pragma once
// Images, the one blend rule, the two blits and the crossfade.

#include <cstdint>

#include "render/frame.h"

// A picture held as headerless pixels. The record does not say which kind of
// pixel it holds; each operation expects one kind:
//   alpha mask: one byte per pixel, 0 transparent .. 255 covered;
//   RGBA: one 32-bit word per pixel, bytes R, G, B, A in memory (0xAABBGGRR).
struct Image {
  uint32_t width;  // pixels per row, also the row stride of pixels
  uint32_t height;
  void* pixels;
};

// Per channel floor(p * (256 - w) / 256) + floor(q * (w + 1) / 256), w 0..255.
// The top bytes of p and q play no role; the result's top byte is 0.
uint32_t blend_pixel(uint32_t p, uint32_t q, uint32_t w);

// Draws an alpha mask in one colour (0x00RRGGBB, top byte ignored) with its
// top-left pixel at (x, y).
void blit_tinted_mask(const Image* image, int32_t x, int32_t y, uint32_t colour, FrameBuffer* frame);

// Draws an RGBA image with its own per-pixel alpha, top-left pixel at (x, y).
void blit_rgba_image(const Image* image, int32_t x, int32_t y, FrameBuffer* frame);

// out = blend of from and to at level 0..255 (the weight of to); out may be
// either input.
void crossfade_frames(const FrameBuffer* from, const FrameBuffer* to, int32_t level, FrameBuffer* out);

// The plain per-pixel forms of the three operations above, kept as the
// reference that the faster forms must match bit for bit.
void blit_tinted_mask_reference(const Image* image, int32_t x, int32_t y, uint32_t colour,
                                FrameBuffer* frame);
void blit_rgba_image_reference(const Image* image, int32_t x, int32_t y, FrameBuffer* frame);
void crossfade_frames_reference(const FrameBuffer* from, const FrameBuffer* to, int32_t level,
                                FrameBuffer* out);
