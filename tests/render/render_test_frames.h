#pragma once
// Frames and pictures for the renderer's tests: random content from a fixed
// seed, and a comparison that names the first differing pixel.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "render/frame.h"

inline std::unique_ptr<FrameBuffer> frame_new() {
  return std::make_unique<FrameBuffer>();
}

inline void frame_fill_random(FrameBuffer* frame, std::mt19937* rng) {
  for (uint32_t& p : frame->pixels) p = (*rng)() & 0x00FFFFFF;
}

inline std::vector<uint32_t> words_random(size_t count, std::mt19937* rng) {
  std::vector<uint32_t> words(count);
  for (uint32_t& w : words) w = static_cast<uint32_t>((*rng)());
  return words;
}

// Equal frames, or a message naming the first pixel where they differ.
inline testing::AssertionResult frames_equal(const FrameBuffer& expected,
                                             const FrameBuffer& actual) {
  for (int32_t i = 0; i < kFramePixels; ++i) {
    if (expected.pixels[i] != actual.pixels[i]) {
      char text[128];
      std::snprintf(text, sizeof text, "first difference at (%d, %d): expected 0x%08X, got 0x%08X",
                    i % kFrameWidth, i / kFrameWidth, expected.pixels[i], actual.pixels[i]);
      return testing::AssertionFailure() << text;
    }
  }
  return testing::AssertionSuccess();
}

inline uint32_t frame_at(const FrameBuffer& frame, int32_t x, int32_t y) {
  return frame.pixels[y * kFrameWidth + x];
}
