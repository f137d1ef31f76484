#pragma once
// The --info summary of a loaded module.

#include <cstdio>
#include <string>

#include "player/song.h"
#include "tools/play/module_names.h"
#include "tools/play/play_pass.h"

// Prints the summary: names, structure, order list, instruments, tempo,
// frequency table and the length of one pass at `rate`.
void module_info_print(FILE* out, const std::string& file, const Song* song,
                       const ModuleNames& names, const PlayLength& length, int32_t rate);
