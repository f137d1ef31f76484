#pragma once
// The picture everything in the show draws into: 320x240 pixels of 32 bits.

#include <cstdint>

constexpr int32_t kFrameWidth = 320;
constexpr int32_t kFrameHeight = 240;
constexpr int32_t kFramePixels = kFrameWidth * kFrameHeight;  // 76800

// 0x00RRGGBB pixels (blue in the low byte), row-major, 320 pixels (1280 bytes)
// per row with no gaps; zero is black. Every pixel the renderer writes has a
// zero top byte.
struct FrameBuffer {
  uint32_t pixels[kFramePixels];
};
static_assert(sizeof(FrameBuffer) == 307200);
