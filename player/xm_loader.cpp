// The XM loader and the release of songs and samples.
#include "player/xm_loader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player/exclusion.h"
#include "player/it_song.h"
#include "player/module_loader.h"
#include "player/player.h"

Sample g_dummy_sample = {};
// No samples: every slot names the stand-by sample, so that a lookup through it
// never meets a null slot.
namespace {
constexpr Instrument dummy_instrument() {
  Instrument ins{};
  for (Sample*& slot : ins.samples) slot = &g_dummy_sample;
  return ins;
}
}  // namespace
constinit Instrument g_dummy_instrument = dummy_instrument();
constinit PatternCell g_empty_pattern_cells[kEmptyPatternCells] = {};

namespace {

const char* g_load_error = "";
const char* g_open_reason = "";
char g_open_error[192] = "";
std::string g_load_repairs;

constexpr char kSignature[] = "Extended Module: ";
constexpr int32_t kNothingSaved = INT32_MIN;  // 0x80000000
constexpr int32_t kMissingPatternRows = 64;
constexpr uint8_t kAdpcmMark = 0xAD;  // a sample header's reserved byte
constexpr int32_t kAdpcmSteps = 16;   // the table before the nibbles
constexpr int32_t kMaxRepairLines = 16;
// Sample data is read this much at a time: a stream that stops delivering
// (a stop request, a file shrinking under the load) ends the sample there.
// Small enough that the block comes from the heap and stays in the cache,
// rather than being a fresh mapping whose every page faults on first touch.
constexpr int32_t kReadChunk = 1 << 16;

// What one load may allocate for pattern cells and sample data: 8 MiB, and 4
// bytes more for every byte of the file.
// - Sample data is allocated only for bytes the file holds (a sample running
//   past the end is cut there). A file byte becomes at most 4 bytes: an 8-bit
//   value takes 2, a 16-bit value 2 for its 2 bytes, an ADPCM byte two values
//   of 2 bytes each. So samples alone stay within 4 x the file.
// - A pattern cell takes 5 bytes loaded but may take a single byte of the
//   file (an empty packed cell), or none past the end of a file cut short:
//   cells are what could outgrow the file (84 MB for 256 patterns of 256 rows
//   of 256 channels). A pattern with nothing in it points at the shared empty
//   block and costs nothing. Only patterns with notes or effects are charged,
//   and real ones take more than a byte for most of their cells; the 8 MiB
//   covers the rest, such as 1.6 million one-byte empty cells beside notes.
// Past the budget the module is refused. With a few hundred kilobytes of
// records and the decoding buffer, a load stays below 16 MB + 4 x the file.
constexpr int64_t kLoadBudgetBase = int64_t{8} << 20;
constexpr int64_t kLoadBudgetPerFileByte = 4;

struct Loader {
  Song* song;
  StreamHandle* handle;
  int64_t size;         // bytes in the stream
  int64_t budget_left;  // bytes that cells and sample data may still take
  const char* error;
  uint16_t version;          // 0x0102 and 0x0103 lay the file out the older way
  int32_t file_instruments;  // as declared; those past kMaxInstruments are skipped
  int32_t repair_count;
  std::string repairs;   // one line each
  bool short_noted;      // the file's early end was reported
  PatternCell* scratch;  // kEmptyPatternCells cells to decode a pattern into
  uint8_t* chunk;        // kReadChunk bytes of sample data
  // Samples stored in 4-bit ADPCM, noted with their headers: in the older
  // layout their data comes only after the patterns.
  bool adpcm[kMaxInstruments][kInstrumentSamples];
  std::vector<bool> more_adpcm[kMaxInstruments];  // for Instrument::more_samples
  // Sample data of the samples past the 256th of an instrument, skipped.
  int64_t extra_sample_bytes[kMaxInstruments];
};

// Versions 1.02 and 1.03 keep every instrument and sample header ahead of the
// patterns and all sample data after them.
bool older_layout(const Loader& l) {
  return l.version == 0x0102 || l.version == 0x0103;
}

bool fail(Loader& l, const char* reason) {
  l.error = reason;
  return false;
}

// Notes a repair for song_load_repairs; past kMaxRepairLines only counts.
void repair_note(Loader& l, const char* format, ...) {
  ++l.repair_count;
  if (l.repair_count > kMaxRepairLines) return;
  char line[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  l.repairs += line;
  l.repairs += '\n';
}

// The first place where the file ran out, once.
void repair_note_end(Loader& l, const char* where, int32_t index) {
  if (l.short_noted) return;
  l.short_noted = true;
  repair_note(l, "the file ends in %s %d: what is missing reads as empty", where, index + 1);
}

// Takes bytes from the budget; false (and the module refused) past it.
bool budget_take(Loader& l, int64_t bytes) {
  if (bytes > l.budget_left) {
    return fail(l, "the module would take more memory than its file size allows");
  }
  l.budget_left -= bytes;
  return true;
}

uint16_t get_u16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
uint32_t get_u32(const uint8_t* p) {
  return uint32_t(get_u16(p)) | uint32_t(get_u16(p + 2)) << 16;
}

// Reads count bytes; whatever the stream does not deliver reads as zero.
// False when the stream came short.
bool read_block(Loader& l, void* buffer, int32_t count) {
  std::memset(buffer, 0, size_t(count));
  return stream_read(buffer, count, l.handle) == count;
}

// Seeks to an absolute position, kept within the stream.
void seek_to(Loader& l, int64_t position) {
  stream_seek(l.handle, int32_t(std::clamp<int64_t>(position, 0, l.size)), 0);
}

// Packed cells are read through a small buffer; past the end of the stream
// every byte is zero. The stream is left right after the bytes consumed.
struct CellReader {
  Loader& loader;
  int64_t start;
  int64_t consumed = 0;
  int32_t position = 0;
  int32_t filled = 0;
  bool ran_out = false;  // a byte past the end of the stream was asked for
  uint8_t buffer[4096] = {};

  uint8_t next() {
    if (position == filled) {
      filled = std::clamp(stream_read(buffer, int32_t(sizeof buffer), loader.handle), 0,
                          int32_t(sizeof buffer));
      position = 0;
      if (filled == 0) {
        ++consumed;
        ran_out = true;
        return 0;
      }
    }
    ++consumed;
    return buffer[position++];
  }

  void finish() { seek_to(loader, start + consumed); }
};

void cell_decode(CellReader& r, PatternCell& cell) {
  const uint8_t b = r.next();
  if (b & 0x80) {
    cell.note = (b & 0x01) ? r.next() : 0;
    cell.instrument = (b & 0x02) ? r.next() : 0;
    cell.volume_column = (b & 0x04) ? r.next() : 0;
    cell.effect = (b & 0x08) ? r.next() : 0;
    cell.parameter = (b & 0x10) ? r.next() : 0;
  } else {
    cell.note = b;
    cell.instrument = r.next();
    cell.volume_column = r.next();
    cell.effect = r.next();
    cell.parameter = r.next();
  }
  if (cell.note == 97) {
    cell.note = 255;  // key off
  } else if (cell.note > 97) {
    cell.note = 0;
  }
  if (cell.instrument > 128) cell.instrument = 0;
  if (cell.effect > kEffectLast) {
    cell.effect = 0;
    cell.parameter = 0;
  }
}

// rows * channels is at most kEmptyPatternCells (both are at most 256).
void pattern_make_empty(Pattern& pattern, int32_t rows) {
  pattern.rows = rows;
  pattern.cells = g_empty_pattern_cells;
}

// Decodes a pattern's packed cells into the scratch block; one with nothing
// in it shares the empty block, any other gets cells of its own.
bool pattern_decode(Loader& l, Pattern& pattern, int32_t rows, int32_t index) {
  const int64_t cell_count = int64_t(rows) * l.song->channel_count;
  if (!l.scratch) {
    l.scratch = static_cast<PatternCell*>(std::malloc(sizeof(PatternCell) * kEmptyPatternCells));
    if (!l.scratch) return fail(l, "out of memory");
  }
  CellReader reader{l, stream_tell(l.handle)};
  bool empty = true;
  int64_t c = 0;
  // Past the end of the stream every cell is empty: the rest is cleared
  // rather than decoded (the stream is left at its end either way).
  for (; c < cell_count && !reader.ran_out; ++c) {
    PatternCell& cell = l.scratch[c];
    cell_decode(reader, cell);
    empty = empty &&
            (cell.note | cell.instrument | cell.volume_column | cell.effect | cell.parameter) == 0;
  }
  if (!empty) std::memset(l.scratch + c, 0, sizeof(PatternCell) * size_t(cell_count - c));
  reader.finish();
  if (reader.ran_out) repair_note_end(l, "pattern", index);
  if (empty) {
    pattern_make_empty(pattern, rows);
    return true;
  }
  const size_t bytes = sizeof(PatternCell) * size_t(cell_count);
  if (!budget_take(l, int64_t(bytes))) return false;
  auto* cells = static_cast<PatternCell*>(std::malloc(bytes));
  if (!cells) return fail(l, "out of memory");
  std::memcpy(cells, l.scratch, bytes);
  pattern.rows = rows;
  pattern.cells = cells;
  return true;
}

bool patterns_load(Loader& l, int32_t file_patterns) {
  Song& song = *l.song;
  // Version 1.02 stores rows - 1 in one byte, so its header is 8 bytes long.
  const bool byte_rows = l.version == 0x0102;
  const int32_t header_size = byte_rows ? 8 : 9;
  // A header may declare itself longer than its fields (up to this much):
  // the cells start after it.
  constexpr uint32_t kLongestPatternHeader = 1024;
  for (int32_t p = 0; p < file_patterns; ++p) {
    uint8_t header[9];
    // The packing type is not looked at.
    const int64_t start = stream_tell(l.handle);
    if (!read_block(l, header, header_size)) repair_note_end(l, "pattern", p);
    const uint32_t declared = get_u32(header);
    if (!byte_rows && declared > uint32_t(header_size) && declared <= kLongestPatternHeader) {
      seek_to(l, start + declared);
    }
    const int32_t rows = byte_rows ? header[5] + 1 : get_u16(header + 5);
    const bool packed = get_u16(header + header_size - 2) != 0;
    if (rows > kMaxRows) return fail(l, "a pattern has more than 256 rows");
    Pattern& pattern = song.patterns[p];
    if (rows == 0) {
      // Nothing to decode; played as an empty pattern of the usual length.
      pattern_make_empty(pattern, kMissingPatternRows);
    } else if (!packed) {
      pattern_make_empty(pattern, rows);
    } else if (!pattern_decode(l, pattern, rows, p)) {
      return false;
    }
  }
  // Patterns named by the order list but missing from the file.
  for (int32_t p = file_patterns; p < song.order_pattern_count; ++p)
    pattern_make_empty(song.patterns[p], kMissingPatternRows);
  std::free(l.scratch);
  l.scratch = nullptr;
  return true;
}

void envelope_read(const uint8_t* bytes, EnvelopePoint* points) {
  for (int k = 0; k < kFileEnvelopePoints; ++k) {
    points[k].x = get_u16(bytes + 4 * k);
    points[k].y = std::min<uint16_t>(get_u16(bytes + 4 * k + 2), 64);
  }
}

// Keeps counts and indices inside the 20-point arrays (valid files stay as
// they are), and an envelope of fewer than two points off.
void envelope_repair(uint8_t& count, uint8_t& sustain, uint8_t& loop_start, uint8_t& loop_end,
                     uint8_t& type) {
  constexpr uint8_t kLastPoint = kFileEnvelopePoints - 1;
  count = std::min<uint8_t>(count, kFileEnvelopePoints);
  sustain = std::min(sustain, kLastPoint);
  loop_start = std::min(loop_start, kLastPoint);
  loop_end = std::min(loop_end, kLastPoint);
  if (count < 2) type = 0;
}

// Bytes that ADPCM-packed data of length values takes in the file: the steps
// and a nibble per value.
int64_t adpcm_stored_bytes(uint32_t length) {
  return kAdpcmSteps + (int64_t{length} + 1) / 2;
}

// A loop reaching past the sample's end is cut at the end; one starting at or
// past the end, or of no length, is no loop.
void sample_loop_repair(Sample& s) {
  // Widened: two 32-bit file fields can sum past 2^32.
  if (uint64_t{s.loop_start} + s.loop_length > s.length) {
    s.loop_length = s.loop_start < s.length ? s.length - s.loop_start : 0;
  }
  if (s.loop_length == 0) {
    s.loop_start = 0;
    s.loop_length = s.length;
    s.loop_mode = kLoopNone;
  }
}

// Reads a sample header. Nothing is allocated yet: the data is allocated
// when it is read, for the bytes that the file holds.
void sample_header_read(Loader& l, Sample& s, bool& adpcm) {
  uint8_t h[40];
  read_block(l, h, 40);
  s.saved_value = kNothingSaved;
  s.length = get_u32(h + 0);
  s.loop_start = get_u32(h + 4);
  s.loop_length = get_u32(h + 8);
  s.volume = std::min<uint8_t>(h[12], 64);
  s.finetune = int8_t(h[13]);
  const uint8_t type = h[14];
  s.loop_mode = kLoopNone;
  s.bits = 8;
  if (type & 0x01) s.loop_mode = kLoopForward;
  if (type & 0x02) s.loop_mode = kLoopPingPong;  // ping-pong wins when both bits are set
  if (type & 0x10) s.bits = 16;
  s.pan = h[15];
  s.relative_note = int8_t(h[16]);

  // Another tracker packs 8-bit samples in 4-bit ADPCM and marks them in the
  // reserved byte; on 16-bit (or stereo-flagged) data the mark means nothing.
  adpcm = h[17] == kAdpcmMark && !(type & 0x30) && s.length > 0;
  if (s.loop_mode == kLoopNone) {
    s.loop_start = 0;
    s.loop_length = s.length;
  }
  if (s.bits == 16) {
    s.length >>= 1;
    s.loop_start >>= 1;
    s.loop_length >>= 1;
  }
  sample_loop_repair(s);
}

// Cuts a sample whose data runs past the end of the file to the values that
// the file holds from where its data starts, and repairs its loop.
void sample_cut_to_file(Loader& l, Sample& s, bool adpcm, int32_t instrument, int32_t index) {
  const int64_t available = std::max<int64_t>(l.size - stream_tell(l.handle), 0);
  const int64_t value_bytes = s.bits / 8;
  const int64_t stored = adpcm ? adpcm_stored_bytes(s.length) : value_bytes * s.length;
  if (stored <= available) return;
  if (adpcm) {
    s.length = uint32_t(
        std::min<int64_t>(2 * std::max<int64_t>(available - kAdpcmSteps, 0), int64_t{s.length}));
  } else {
    s.length = uint32_t(available / value_bytes);
  }
  sample_loop_repair(s);
  const int64_t kept =
      adpcm ? (s.length > 0 ? adpcm_stored_bytes(s.length) : 0) : value_bytes * s.length;
  repair_note(l, "instrument %d, sample %d: cut to the %lld bytes the file holds (%lld declared)",
              instrument + 1, index + 1, (long long)kept, (long long)stored);
}

// 4-bit ADPCM: a table of 16 signed steps, then two values a byte, the low
// nibble first. Each nibble picks a step; the running sum, kept to 8 bits
// and starting from 0, is the value (the high byte of the 16-bit one).
// Returns the values read: length, or fewer when the stream ended early.
uint32_t adpcm_read(Loader& l, int16_t* data, uint32_t length) {
  int8_t steps[kAdpcmSteps];
  read_block(l, steps, kAdpcmSteps);
  const int64_t packed = (int64_t{length} + 1) / 2;
  uint8_t value = 0;
  uint32_t k = 0;
  for (int64_t done = 0; done < packed;) {
    const int32_t chunk = int32_t(std::min<int64_t>(packed - done, kReadChunk));
    const int32_t got = std::clamp(stream_read(l.chunk, chunk, l.handle), 0, chunk);
    const uint32_t end = uint32_t(std::min<int64_t>(2 * (done + got), length));
    for (; k < end; ++k) {
      const uint8_t nibbles = l.chunk[(k - 2 * done) / 2];
      value = uint8_t(value + uint8_t(steps[(nibbles >> (k % 2 * 4)) & 0x0F]));
      data[k] = int16_t(uint16_t(value << 8));
    }
    done += got;
    if (got < chunk) break;
  }
  return k;
}

// Plain delta-coded data: each value is the previous one plus the file's,
// kept to 16 bits (an 8-bit value is the high byte). Returns the values
// read: length, or fewer when the stream ended early.
uint32_t delta_read(Loader& l, int16_t* data, uint32_t length, int32_t bits) {
  const int64_t value_bytes = bits / 8;
  const int64_t total = value_bytes * length;
  uint16_t value = 0;
  uint32_t k = 0;
  for (int64_t done = 0; done < total;) {
    const int32_t chunk = int32_t(std::min<int64_t>(total - done, kReadChunk));  // even
    const int32_t got = std::clamp(stream_read(l.chunk, chunk, l.handle), 0, chunk);
    const uint32_t count = uint32_t(got / value_bytes);
    for (uint32_t c = 0; c < count; ++c, ++k) {
      const uint16_t delta =
          bits == 8 ? uint16_t(l.chunk[c] << 8) : get_u16(l.chunk + 2 * size_t(c));
      value = uint16_t(value + delta);
      data[k] = int16_t(value);
    }
    done += got;
    if (got < chunk) break;
  }
  return k;
}

bool sample_data_read(Loader& l, Sample& s, bool adpcm, int32_t instrument, int32_t index) {
  if (s.length == 0) return true;
  sample_cut_to_file(l, s, adpcm, instrument, index);
  if (s.length == 0) return true;
  // length values and 8 guard values after them.
  const int64_t block_bytes = (int64_t{s.length} + 8) * int64_t{sizeof(int16_t)};
  if (!budget_take(l, block_bytes)) return false;
  s.data = static_cast<int16_t*>(std::calloc(size_t(s.length) + 8, sizeof(int16_t)));
  if (!s.data) return fail(l, "out of memory");
  const SampleLoader supplier = l.song->sample_loader;
  if (supplier) {
    // A supplier writes plain 8-bit values for an ADPCM sample too; the
    // stream moves past the packed bytes. The zero-filled block of
    // 2 * length + 16 bytes takes them and is converted in place.
    const int32_t byte_count = int32_t(int64_t(s.bits) * s.length / 8);
    auto* bytes = reinterpret_cast<uint8_t*>(s.data);
    supplier(bytes, byte_count, s.bits, instrument, index);
    stream_seek(l.handle, adpcm ? int32_t(adpcm_stored_bytes(s.length)) : byte_count, 1);
    if (s.bits == 8) {
      // Backwards, so that no byte is overwritten before it is read: value k
      // takes bytes 2k and 2k+1, which are at or after byte k.
      for (uint32_t k = s.length; k-- > 0;) s.data[k] = int16_t(uint16_t(bytes[k] << 8));
    }
  } else {
    // Read and converted a chunk at a time, so that a stream that stops
    // delivering ends the work there.
    if (!l.chunk) {
      l.chunk = static_cast<uint8_t*>(std::malloc(kReadChunk));
      if (!l.chunk) return fail(l, "out of memory");
    }
    const uint32_t declared = s.length;
    s.length = adpcm ? adpcm_read(l, s.data, s.length) : delta_read(l, s.data, s.length, s.bits);
    if (s.length < declared) {
      // The stream ended before the file's size said it would.
      sample_loop_repair(s);
      repair_note(l, "instrument %d, sample %d: cut to the %u values read (%u expected)",
                  instrument + 1, index + 1, s.length, declared);
      if (s.length == 0) {
        std::free(s.data);
        s.data = nullptr;
        return true;
      }
    }
  }
  s.bits = 16;
  // The value after the loop end is the one interpolation reads there: the
  // loop's first value, or for ping-pong the last value played before turning.
  // e = loop_start + loop_length <= length, inside the block.
  const uint32_t e = s.loop_start + s.loop_length;
  if (s.saved_value != kNothingSaved) s.data[e] = int16_t(s.saved_value);
  s.saved_value = s.data[e];
  s.data[e] = s.loop_mode == kLoopPingPong ? s.data[e - 1] : s.data[s.loop_start];
  return true;
}

// Reads instrument i's header and its sample headers, leaving the stream where
// the sample data would follow.
bool instrument_load(Loader& l, int32_t i) {
  Instrument& ins = l.song->instruments[i];
  const int64_t start = stream_tell(l.handle);
  uint8_t head[4];
  bool whole = read_block(l, head, 4);
  const uint32_t header_size = get_u32(head);
  stream_seek(l.handle, 23, 1);  // name and type
  uint8_t count[2];
  whole = read_block(l, count, 2) && whole;
  const int32_t file_samples = get_u16(count);
  // The first 16 samples fill the instrument's slots; up to 240 more, which
  // only a keymap from another tracker names, are kept beside them. The
  // headers and data of any further ones are read past.
  const int32_t sample_count = std::min<int32_t>(file_samples, kInstrumentSamples);
  const int32_t more_count =
      std::clamp<int32_t>(file_samples, kInstrumentSamples, kKeymapSamples) - kInstrumentSamples;
  if (file_samples > kKeymapSamples) {
    repair_note(l, "instrument %d: %d samples, the first 256 kept", i + 1, file_samples);
  }
  ins.sample_count = sample_count;
  for (Sample*& slot : ins.samples) slot = &g_dummy_sample;
  if (sample_count == 0) {
    // A header cut short here still reads as an instrument without samples,
    // which is what it is: many files end inside their trailing empty
    // instruments, and nothing is lost.
    seek_to(l, start + header_size);
    return true;
  }
  uint8_t h[4 + 96 + 48 + 48 + 16];
  whole = read_block(l, h, sizeof h) && whole;  // the sample header size is not looked at
  std::memcpy(ins.keymap, h + 4, 96);
  envelope_read(h + 100, ins.volume_envelope);
  envelope_read(h + 148, ins.panning_envelope);
  const uint8_t* f = h + 196;
  ins.volume_points = f[0];
  ins.panning_points = f[1];
  ins.volume_sustain = f[2];
  ins.volume_loop_start = f[3];
  ins.volume_loop_end = f[4];
  ins.panning_sustain = f[5];
  ins.panning_loop_start = f[6];
  ins.panning_loop_end = f[7];
  ins.volume_type = f[8];
  ins.panning_type = f[9];
  ins.vibrato_type = f[10];
  ins.vibrato_sweep = f[11];
  ins.vibrato_depth = f[12];
  ins.vibrato_rate = f[13];
  ins.fadeout = uint16_t(get_u16(f + 14) * 2);
  envelope_repair(ins.volume_points, ins.volume_sustain, ins.volume_loop_start, ins.volume_loop_end,
                  ins.volume_type);
  envelope_repair(ins.panning_points, ins.panning_sustain, ins.panning_loop_start,
                  ins.panning_loop_end, ins.panning_type);
  seek_to(l, start + header_size);

  // Slots are null until their record exists, so that song_free can tell.
  for (int32_t j = 0; j < sample_count; ++j) ins.samples[j] = nullptr;
  for (int32_t j = 0; j < sample_count; ++j) {
    auto* s = static_cast<Sample*>(std::calloc(1, sizeof(Sample)));
    if (!s) return fail(l, "out of memory");
    ins.samples[j] = s;
    const int64_t at = stream_tell(l.handle);
    sample_header_read(l, *s, l.adpcm[i][j]);
    whole = whole && stream_tell(l.handle) - at == 40;
  }
  if (more_count > 0) {
    if (!budget_take(l, int64_t{more_count} * int64_t(sizeof(Sample*) + sizeof(Sample))))
      return false;
    ins.more_samples = static_cast<Sample**>(std::calloc(size_t(more_count), sizeof(Sample*)));
    if (!ins.more_samples) return fail(l, "out of memory");
    ins.more_sample_count = more_count;
    l.more_adpcm[i].assign(size_t(more_count), false);
    for (int32_t j = 0; j < more_count; ++j) {
      auto* s = static_cast<Sample*>(std::calloc(1, sizeof(Sample)));
      if (!s) return fail(l, "out of memory");
      ins.more_samples[j] = s;
      const int64_t at = stream_tell(l.handle);
      bool adpcm = false;
      sample_header_read(l, *s, adpcm);
      l.more_adpcm[i][size_t(j)] = adpcm;
      whole = whole && stream_tell(l.handle) - at == 40;
    }
  }
  for (int32_t j = kKeymapSamples; j < file_samples; ++j) {
    uint8_t extra[40];
    whole = read_block(l, extra, sizeof extra) && whole;
    l.extra_sample_bytes[i] += get_u32(extra);
  }
  if (!whole) repair_note_end(l, "instrument", i);
  return true;
}

bool instrument_samples_read(Loader& l, int32_t i) {
  const Instrument& ins = l.song->instruments[i];
  for (int32_t j = 0; j < ins.sample_count; ++j) {
    if (!sample_data_read(l, *ins.samples[j], l.adpcm[i][j], i, j)) return false;
  }
  for (int32_t j = 0; j < ins.more_sample_count; ++j) {
    if (!sample_data_read(l, *ins.more_samples[j], l.more_adpcm[i][size_t(j)], i,
                          kInstrumentSamples + j))
      return false;
  }
  if (l.extra_sample_bytes[i] > 0) seek_to(l, stream_tell(l.handle) + l.extra_sample_bytes[i]);
  return true;
}

// Moves past the headers of the instruments beyond kMaxInstruments, which
// are not loaded (the older layout has the patterns after them).
void instruments_skip(Loader& l) {
  for (int32_t i = l.song->instrument_count; i < l.file_instruments; ++i) {
    const int64_t start = stream_tell(l.handle);
    if (start >= l.size) return;
    uint8_t head[4];
    read_block(l, head, 4);
    stream_seek(l.handle, 23, 1);  // name and type
    uint8_t count[2];
    read_block(l, count, 2);
    const int64_t sample_count = get_u16(count);
    seek_to(l, start + int64_t{get_u32(head)} + (sample_count > 0 ? 40 * sample_count : 0));
  }
}

// Instruments in file order, each followed by its sample data unless the
// older layout keeps the data for later.
bool instruments_load(Loader& l) {
  for (int32_t i = 0; i < l.song->instrument_count; ++i) {
    if (!instrument_load(l, i)) return false;
    if (!older_layout(l) && !instrument_samples_read(l, i)) return false;
  }
  if (older_layout(l)) instruments_skip(l);
  return true;
}

bool instruments_allocate(Loader& l) {
  Song& song = *l.song;
  if (song.instrument_count > 0) {
    song.instruments =
        static_cast<Instrument*>(std::calloc(size_t(song.instrument_count), sizeof(Instrument)));
    if (!song.instruments) return fail(l, "out of memory");
  }
  return true;
}

bool module_load(Loader& l) {
  Song& song = *l.song;
  stream_seek(l.handle, 0, 2);
  l.size = std::max(stream_tell(l.handle), 0);
  l.budget_left = kLoadBudgetBase + kLoadBudgetPerFileByte * l.size;
  stream_seek(l.handle, 0, 0);

  char signature[17];
  read_block(l, signature, 17);
  for (int k = 0; k < 17; ++k) {
    if (signature[k] != kSignature[k]) return fail(l, "not an XM module");
  }
  uint8_t version[2];
  stream_seek(l.handle, 58, 0);
  read_block(l, version, 2);
  l.version = get_u16(version);

  song.tick_function = song_tick;
  song.default_global_volume = 64;

  uint8_t h[4 + 16 + 256];  // header size, eight 16-bit fields, the order table
  read_block(l, h, sizeof h);
  const uint32_t header_size = get_u32(h);
  song.song_length = int16_t(get_u16(h + 4));
  song.restart_position = int16_t(get_u16(h + 6));
  song.channel_count = int16_t(get_u16(h + 8));
  const int32_t file_patterns = get_u16(h + 10);
  l.file_instruments = get_u16(h + 12);
  song.flags = get_u16(h + 14);
  song.default_speed = int16_t(get_u16(h + 16));
  song.default_bpm = int16_t(get_u16(h + 18));
  std::memcpy(song.order, h + 20, 256);
  seek_to(l, 60 + int64_t{header_size});

  if (song.channel_count < 1 || song.channel_count > kMaxChannels)
    return fail(l, "a channel count outside 1..256");
  if (file_patterns > kMaxPatterns) return fail(l, "more than 256 patterns");
  song.instrument_count = int16_t(std::min(l.file_instruments, kMaxInstruments));
  if (l.file_instruments > kMaxInstruments) {
    // The cells can name no more than 128.
    repair_note(l, "%d instruments declared: those past 128 ignored", l.file_instruments);
  }
  song.song_length = std::clamp<int16_t>(song.song_length, 1, 256);
  if (song.restart_position < 0 || song.restart_position >= song.song_length)
    song.restart_position = 0;
  if (song.default_bpm < 1) song.default_bpm = 125;

  song.order_pattern_count = 1 + *std::max_element(song.order, song.order + song.song_length);
  song.pattern_count = std::max(file_patterns, song.order_pattern_count);
  song.patterns = static_cast<Pattern*>(std::calloc(size_t(song.pattern_count), sizeof(Pattern)));
  if (!song.patterns) return fail(l, "out of memory");
  if (older_layout(l)) {
    // Instrument and sample headers, the patterns, then every sample's data.
    if (!instruments_allocate(l) || !instruments_load(l) || !patterns_load(l, file_patterns))
      return false;
    for (int32_t i = 0; i < song.instrument_count; ++i) {
      if (!instrument_samples_read(l, i)) return false;
    }
    return true;
  }
  if (!patterns_load(l, file_patterns)) return false;
  return instruments_allocate(l) && instruments_load(l);
}

}  // namespace

bool xm_load(Song* song, StreamHandle* handle) {
  Loader l{};
  l.song = song;
  l.handle = handle;
  l.error = "";
  const bool loaded = module_load(l);
  std::free(l.scratch);
  std::free(l.chunk);
  g_load_error = loaded ? "" : l.error;
  g_load_repairs.clear();
  if (loaded) {
    g_load_repairs = l.repairs;
    if (l.repair_count > kMaxRepairLines) {
      g_load_repairs +=
          "and " + std::to_string(l.repair_count - kMaxRepairLines) + " repairs more\n";
    }
  }
  return loaded;
}

void song_load_outcome_set(const char* error, const std::string& repairs) {
  g_load_error = error;
  g_load_repairs = repairs;
}

const char* song_load_error() {
  return g_load_error;
}

const char* song_load_repairs() {
  return g_load_repairs.c_str();
}

void stream_open_reason_set(const char* reason) {
  g_open_reason = reason ? reason : "";
}

Song* song_load(const char* name, SampleLoader sample_loader) {
  auto* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
  if (!song) {
    g_load_error = "out of memory";
    return nullptr;
  }
  song->next = song;
  song->prev = song;
  g_open_reason = "";
  g_load_repairs.clear();
  StreamHandle* handle = stream_open(name);
  if (!handle) {
    std::free(song);
    std::snprintf(g_open_error, sizeof g_open_error, "cannot open the module%s%s",
                  *g_open_reason ? ": " : "", g_open_reason);
    g_load_error = g_open_error;
    return nullptr;
  }
  song->sample_loader = sample_loader;
  const bool loaded = module_load(song, handle);
  stream_close(handle);
  if (loaded) return song;
  const char* reason = g_load_error;
  song_free(song);
  g_load_error = reason;
  return nullptr;
}

bool song_free(Song* song) {
  if (!song) return false;
  MixerExclusion exclusion;  // held from the wait to the last release
  song_stop(song);
  if (song->instruments) {
    for (int32_t i = 0; i < song->instrument_count; ++i) {
      Instrument& ins = song->instruments[i];
      for (int32_t j = 0; j < ins.sample_count; ++j) {
        if (ins.samples[j] && ins.samples[j] != &g_dummy_sample) sample_free(ins.samples[j]);
      }
      for (int32_t j = 0; j < ins.more_sample_count; ++j) {
        if (ins.more_samples[j]) sample_free(ins.more_samples[j]);
      }
      std::free(ins.more_samples);
    }
    std::free(song->instruments);
  }
  if (song->patterns) {
    for (int32_t p = 0; p < song->pattern_count; ++p) {
      const PatternCell* cells = song->patterns[p].cells;
      if (cells != g_empty_pattern_cells) std::free(const_cast<PatternCell*>(cells));
    }
    std::free(song->patterns);
  }
  it_module_free(song->it);
  std::free(song);
  return true;
}

void sample_free(Sample* sample) {
  if (!sample) return;
  MixerExclusion exclusion;
  std::free(sample->data);
  std::free(sample);
}
