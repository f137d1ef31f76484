#pragma once
// One frame as a PNG still (8-bit RGB), written through a temporary file
// beside the file it replaces (a link is followed to its file): the still
// appears under its name only once it is complete. A device or FIFO in its
// place is written straight into.

#include <cstdint>
#include <string>

// Writes width x height pixels of 0x00RRGGBB (rows without gaps) to path.
// False with the file and the reason in *error; nothing is left behind then.
bool png_still_write(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height,
                     std::string* error);

// The temporary file being written, or null: for a signal handler that must
// remove it when the process is stopped.
const char* png_still_temp_path_for_signal();
