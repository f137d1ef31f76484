#pragma once
// The show's nine pictures, drawn from shapes and text.

#include <cstdint>
#include <vector>

struct Fonts {
  const char* bold;
  const char* regular;
};

struct Picture {
  int width;
  int height;
  bool mask;                   // alpha mask (1 byte per pixel) or RGBA (4 bytes)
  std::vector<uint8_t> bytes;  // as embedded
};

// Pictures 1..9 in order: index 0 is image 1.
std::vector<Picture> pictures_build(const Fonts& fonts);
