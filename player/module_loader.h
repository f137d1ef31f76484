#pragma once
// Which loader reads a module: the format is told by the file's bytes, never
// by its name. XM by its signature at the start, S3M by "SCRM" at 44, MOD by
// its signature at 1080 or, without one, by the 15-sample form's fields.

#include "player/song.h"
#include "player/stream.h"

// The formats played, for messages.
constexpr const char* kFormatsPlayed = "XM, MOD or S3M";

// Fills the module fields of a freshly allocated song from whichever format
// the stream holds; false on a refused module (song_load_error says why).
bool module_load(Song* song, StreamHandle* handle);
