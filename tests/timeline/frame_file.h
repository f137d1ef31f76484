#pragma once
// Test helpers for presented pictures: a stable hash and PNG files.

#include <cstdint>
#include <string>
#include <vector>

#include "render/frame.h"

// FNV-1a over the 76800 pixels, each taken as four little-endian bytes.
uint64_t frame_hash(const FrameBuffer* frame);

// Writes the frame as an 8-bit RGB PNG; false when the file cannot be written.
bool frame_write_png(const FrameBuffer* frame, const std::string& path);

// Writes frames side by side, scaled down by an integer factor (1, 2 or 4),
// as one 8-bit RGB PNG strip.
bool frames_write_png_strip(const std::vector<FrameBuffer>& frames, int32_t shrink,
                            const std::string& path);
