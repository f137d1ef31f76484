/*
 * Turns presented frames into a hash and PNG files for the tests. frame_hash folds every pixel
 * into a 64-bit FNV-1a value. The two writers unpack pixels into packed 8-bit RGB rows, top row
 * first, and hand them to rgb_write_png, which drives libpng.
 */
#include "tests/timeline/frame_file.h"

#include <png.h>

#include <cstdio>

uint64_t frame_hash(const FrameBuffer* frame) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (uint32_t pixel : frame->pixels) {
    for (int byte = 0; byte < 4; ++byte) {
      // Bytes are taken low byte first by shifting, so the hash follows the pixel's value, not the
      // host's byte order.
      hash ^= (pixel >> (8 * byte)) & 0xFFu;
      hash *= 0x100000001b3u;
    }
  }
  return hash;
}

namespace {

// rows: width * height RGB triples, top row first.
bool rgb_write_png(const std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                   const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // libpng jumps back here on any later write error. info is also null when png was not created.
  // Both ways free the structs, close the file and return false.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y) {
    png_write_row(png, rgb.data() + static_cast<size_t>(y) * width * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The fclose result counts, so a failed flush on closing still returns false.
  return std::fclose(file) == 0;
}

// The pixel is read as 0x..RRGGBB, and the top byte is dropped.
void pixel_put_rgb(uint32_t pixel, uint8_t* out) {
  out[0] = static_cast<uint8_t>(pixel >> 16);
  out[1] = static_cast<uint8_t>(pixel >> 8);
  out[2] = static_cast<uint8_t>(pixel);
}

}  // namespace

bool frame_write_png(const FrameBuffer* frame, const std::string& path) {
  std::vector<uint8_t> rgb(static_cast<size_t>(kFramePixels) * 3);
  for (int32_t i = 0; i < kFramePixels; ++i) pixel_put_rgb(frame->pixels[i], &rgb[i * 3]);
  return rgb_write_png(rgb, kFrameWidth, kFrameHeight, path);
}

bool frames_write_png_strip(const std::vector<FrameBuffer>& frames, int32_t shrink,
                            const std::string& path) {
  if (frames.empty() || shrink < 1) return false;
  // With shrink 2 each cell is 160 by 120, and three frames make a strip 480 wide. A shrink that
  // does not divide the frame size drops the trailing pixels.
  const int32_t cell_width = kFrameWidth / shrink;
  const int32_t cell_height = kFrameHeight / shrink;
  const int32_t width = cell_width * static_cast<int32_t>(frames.size());
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * cell_height * 3);
  for (size_t f = 0; f < frames.size(); ++f) {
    for (int32_t y = 0; y < cell_height; ++y) {
      for (int32_t x = 0; x < cell_width; ++x) {
        // Box filter over shrink x shrink pixels.
        uint32_t sum[3] = {0, 0, 0};
        for (int32_t dy = 0; dy < shrink; ++dy) {
          for (int32_t dx = 0; dx < shrink; ++dx) {
            const uint32_t p = frames[f].pixels[(y * shrink + dy) * kFrameWidth + x * shrink + dx];
            sum[0] += (p >> 16) & 0xFF;
            sum[1] += (p >> 8) & 0xFF;
            sum[2] += p & 0xFF;
          }
        }
        uint8_t* out = &rgb[(static_cast<size_t>(y) * width + f * cell_width + x) * 3];
        // The mean truncates: 255, 255, 255 and 254 sum to 1019, and 1019 / 4 gives 254.
        for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(sum[c] / (shrink * shrink));
      }
    }
  }
  return rgb_write_png(rgb, width, cell_height, path);
}
