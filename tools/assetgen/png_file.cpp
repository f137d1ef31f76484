/*
 * Writes a row-major 8-bit pixel buffer to a PNG file through libpng, as RGBA when channels is 4
 * and as RGB otherwise, at the highest compression level; any failure is thrown as runtime_error.
 */
#include "tools/assetgen/png_file.h"

#include <png.h>

#include <cstdio>
#include <stdexcept>

void png_file_write(const std::string& path, int width, int height, int channels,
                    const std::vector<uint8_t>& pixels) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by long-jumping back here, so setjmp returning nonzero takes this same
  // branch, which frees the structs and closes the file before throwing.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw std::runtime_error("libpng failed on " + path);
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
               channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  // Each row is read as width * channels bytes, so pixels must hold at least height such rows.
  for (int y = 0; y < height; ++y)
    png_write_row(png, pixels.data() + size_t(y) * size_t(width) * size_t(channels));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}
