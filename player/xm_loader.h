#pragma once
// The XM loader: reads a module through a stream handle into a Song.
//
// What the loader repairs, so that the replay can trust the song:
// - song_length below 1 counts as 1 and above 256 as 256; a restart_position
//   outside 0..song_length-1 becomes 0.
// - Every order entry within song_length names a pattern: patterns that the
//   file lacks are empty 64-row patterns, and so is a file pattern of 0 rows.
//   Every pattern has rows >= 1 and rows * channel_count cells.
// - Cell notes are 0..96 or 255 (key off, the file's 97); notes above 97 become
//   0. Instruments above 128 become 0. Effects above 35 become 0 with
//   parameter 0.
// - Envelope point counts are at most 12, the sustain and loop indices at most
//   11, point values at most 64. A default tempo below 1 becomes 125.
// - A sample loop reaching past the sample's end is cut at the end (a loop
//   starting at or past the end is no loop); a sample volume above 64 is 64.
// - A file cut short loads with what it holds: a sample whose data runs past
//   the end is cut there, at the values the file holds from where its data
//   starts (its loop repaired as above); missing headers and pattern cells
//   read as zero. A stream that ends earlier than its size said (it stopped
//   delivering) cuts the sample being read in the same way.
// - Instruments declared beyond 128 are ignored (cells cannot name them).
// song_load_repairs lists the repairs of these last two kinds: each sample
// cut, the instruments ignored, and the first pattern or instrument with
// samples that the end of the file falls in (trailing instruments without
// samples cut short read as what they are, and are not reported). A module
// that needs none reports nothing.
// What a load may allocate: patterns with no notes or effects (and the
// missing and 0-row ones) share one static block of empty cells; sample data
// is allocated when it is read, only for the bytes the file holds. Cells and
// sample data together stay within 8 MiB + 4 bytes per byte of the file (the
// reasoning is at kLoadBudgetBase), so that with the records and buffers no
// file makes the loader take more than 16 MB + 4 x its size.
// What the loader reads besides the usual 1.04 layout:
// - Versions 1.02 and 1.03: every instrument and sample header comes first,
//   then the patterns, then the data of all samples in instrument order; a
//   1.02 pattern header is 8 bytes, with rows - 1 in one byte. Every other
//   version is read as 1.04.
// - 8-bit samples in 4-bit ADPCM packing (reserved header byte 0xAD): a table
//   of 16 signed steps, then (length + 1) / 2 bytes of nibbles, low first,
//   whose running sum gives the values. A sample_loader supplies them as
//   plain 8-bit values (byte count = length) and the stream skips the packing.
// What the loader refuses (song_load_error says why): a stream that cannot be
// opened (with the stream's reason, such as a FIFO or a folder); a module
// without the signature; channel counts outside 1..256; more than 256
// patterns, 256 rows in a pattern or 16 samples in an instrument; patterns
// and samples that would take more than the budget above; allocation
// failure.

#include <string>

#include "player/song.h"
#include "player/stream.h"

// Fills the module fields of a freshly allocated song; false on a refused
// module (song_load_error says why). What was built stays in the song for
// song_free to release.
bool xm_load(Song* song, StreamHandle* handle);

// Sets what song_load_error and song_load_repairs report, for the loaders of
// the other formats.
void song_load_outcome_set(const char* error, const std::string& repairs);
