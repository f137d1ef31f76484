#pragma once
// Writes 8-bit RGB or RGBA pictures as PNG files through libpng.

#include <cstdint>
#include <string>
#include <vector>

// channels: 3 (RGB) or 4 (RGBA); pixels row-major. Throws on failure.
void png_file_write(const std::string& path, int width, int height, int channels,
                    const std::vector<uint8_t>& pixels);
