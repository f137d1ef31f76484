#pragma once
// The IT loader: Impulse Tracker 2.00-2.15 modules (and those other trackers
// wrote in its format, named from the header's Cwt/Cmwt fields).
//
// Into the song model: the order list without its 254 markers, ending at the
// first 255 (position jumps renumbered to match); packed patterns with their
// masks and memories, as IT cells (it_song.h), over the channels up to the
// last one a pattern uses; and into the song's ItModule: the header's flags,
// volumes, separation and channel settings, the message, instruments of the
// old (before 2.00) and new format, and samples in every stored form (8 or
// 16 bits, signed or unsigned, a stereo sample's two sides averaged, the
// 2.14 and 2.15 compressed forms), each with its loop and sustain loop.
// Repairs (named in song_load_repairs): samples and patterns cut by the
// file's end; headers that point past it are read as empty.
// Refused: a file shorter than its header, more than 256 orders or
// patterns, more instruments or samples than a cell can name.

#include "player/module_bytes.h"
#include "player/song.h"

// Whether the bytes are an IT module ("IMPM" at 0).
bool it_detect(const ModuleBytes& bytes);

// Fills the module fields of a freshly allocated song; false with *error set
// on a refused file.
bool it_load(Song* song, ModuleBytes* bytes, const char** error);

// Decompresses IT 2.14 (it215 false) or 2.15 sample data: `frames` values of
// 8 or 16 bits from `in`, as 16-bit values into `out`. Returns the bytes
// read; a block the data cuts short leaves the rest of the values at 0.
int64_t it_decompress(const uint8_t* in, int64_t in_size, int16_t* out, uint32_t frames,
                      bool sixteen_bit, bool it215);
