#pragma once
// What the MOD, S3M and IT loaders share: the file held in memory and read
// through offsets that cannot leave it (every byte past the end reads as 0),
// the repairs they note, and the conversion of sample data into a Sample.

#include <cstdint>
#include <string>
#include <vector>

#include "player/song.h"
#include "player/stream.h"

// Neither format places anything a player needs past 64 MiB (S3M's furthest
// pointer is far beyond, but no tracker wrote such files): longer files are
// read that far and cut there.
constexpr int64_t kModuleBytesLimit = int64_t{64} << 20;

struct ModuleBytes {
  std::vector<uint8_t> data;  // the file, as far as the stream delivered it
  int32_t repair_count;
  std::string repairs;  // one line each
};

// Reads the whole stream from its start; false when it holds nothing.
bool module_bytes_read(StreamHandle* handle, ModuleBytes* bytes);

uint8_t bytes_u8(const ModuleBytes& b, int64_t offset);
uint16_t bytes_u16le(const ModuleBytes& b, int64_t offset);
uint16_t bytes_u16be(const ModuleBytes& b, int64_t offset);
uint32_t bytes_u32le(const ModuleBytes& b, int64_t offset);
// Bytes the file holds from offset on (0 past its end).
int64_t bytes_left(const ModuleBytes& b, int64_t offset);
// count bytes from offset as text, ending at the first 0.
std::string bytes_text(const ModuleBytes& b, int64_t offset, int32_t count);

// Notes a repair for song_load_repairs; past 16 lines only counts.
void bytes_repair_note(ModuleBytes* b, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The repairs as song_load_repairs gives them.
std::string bytes_repairs_text(const ModuleBytes& b);

// How the stored values of a sample read.
struct SampleEncoding {
  bool sixteen_bit;
  bool is_unsigned;  // values biased by half their range (S3M's usual form)
};

// Fills a fresh Sample's data from `length` values at offset (a sample the
// file cuts short is cut there, and noted), then repairs its loop and makes
// the loop-end patch that interpolation reads. The Sample's loop fields and
// loop_mode are set by the caller beforehand, in values. False when out of
// memory.
bool sample_data_store(ModuleBytes* b, Sample* s, int64_t offset, SampleEncoding encoding,
                       int32_t number);

// A pattern's cells, or the shared empty block when nothing is in them.
// False when out of memory.
bool pattern_cells_keep(Pattern* pattern, const PatternCell* cells, int32_t rows,
                        int32_t channel_count);

// A fresh Instrument of one sample: the keymap names slot 0, no envelopes.
// False when out of memory.
bool instrument_of_one_sample(Instrument* ins);

// Order lists with markers (S3M, IT): the file's `orders` bytes at `at`
// without the 254 markers, up to the 255 end; file_to_song[k] is where file
// position k went. Sets the song's order list and length; a list without a
// pattern becomes one empty pattern, noted as a repair.
void marked_orders_read(Song& song, ModuleBytes* b, int64_t at, int32_t orders,
                        int32_t* file_to_song);
// A position jump names a position of the file's order list, markers
// included: renumbers every `jump_effect` cell of the song's patterns.
void position_jumps_renumber(Song& song, const int32_t* file_to_song, int32_t file_orders,
                             uint8_t jump_effect);
