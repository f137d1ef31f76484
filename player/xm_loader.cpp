// The XM loader and the release of songs and samples.
#include "player/xm_loader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "player/exclusion.h"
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

namespace {

const char* g_load_error = "";

constexpr char kSignature[] = "Extended Module: ";
constexpr int32_t kNothingSaved = INT32_MIN;  // 0x80000000
constexpr int32_t kMissingPatternRows = 64;
constexpr uint8_t kAdpcmMark = 0xAD;  // a sample header's reserved byte
constexpr int32_t kAdpcmSteps = 16;   // the table before the nibbles

struct Loader {
  Song* song;
  StreamHandle* handle;
  int64_t size;           // bytes in the stream
  int64_t claimed_bytes;  // sample data and packed cells claimed so far
  const char* error;
  uint16_t version;  // 0x0102 and 0x0103 lay the file out the older way
  // Samples stored in 4-bit ADPCM, noted with their headers: in the older
  // layout their data comes only after the patterns.
  bool adpcm[kMaxInstruments][kInstrumentSamples];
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

uint16_t get_u16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
uint32_t get_u32(const uint8_t* p) {
  return uint32_t(get_u16(p)) | uint32_t(get_u16(p + 2)) << 16;
}

// Reads count bytes; whatever the stream does not deliver reads as zero.
void read_block(Loader& l, void* buffer, int32_t count) {
  std::memset(buffer, 0, size_t(count));
  stream_read(buffer, count, l.handle);
}

// Seeks to an absolute position, kept within the stream.
void seek_to(Loader& l, int64_t position) {
  stream_seek(l.handle, int32_t(std::clamp<int64_t>(position, 0, l.size)), 0);
}

// Sample data and packed cells must fit the file: a file cut short still loads,
// but not one that claims more than twice its size.
bool claim(Loader& l, int64_t bytes) {
  l.claimed_bytes += bytes;
  return bytes <= l.size && l.claimed_bytes <= 2 * l.size;
}

// Packed cells are read through a small buffer; past the end of the stream
// every byte is zero. The stream is left right after the bytes consumed.
struct CellReader {
  Loader& loader;
  int64_t start;
  int64_t consumed = 0;
  int32_t position = 0;
  int32_t filled = 0;
  uint8_t buffer[4096] = {};

  uint8_t next() {
    if (position == filled) {
      filled = std::clamp(stream_read(buffer, int32_t(sizeof buffer), loader.handle), 0,
                          int32_t(sizeof buffer));
      position = 0;
      if (filled == 0) {
        ++consumed;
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
  if (cell.effect > 35) {
    cell.effect = 0;
    cell.parameter = 0;
  }
}

bool pattern_make_empty(Pattern& pattern, int32_t rows, int32_t channels) {
  pattern.rows = rows;
  pattern.cells =
      static_cast<PatternCell*>(std::calloc(size_t(rows) * size_t(channels), sizeof(PatternCell)));
  return pattern.cells != nullptr;
}

bool patterns_load(Loader& l, int32_t file_patterns) {
  Song& song = *l.song;
  const int32_t channels = song.channel_count;
  // Version 1.02 stores rows - 1 in one byte, so its header is 8 bytes long.
  const bool byte_rows = l.version == 0x0102;
  const int32_t header_size = byte_rows ? 8 : 9;
  for (int32_t p = 0; p < file_patterns; ++p) {
    uint8_t header[9];
    read_block(l, header, header_size);  // header length and packing type are not looked at
    const int32_t rows = byte_rows ? header[5] + 1 : get_u16(header + 5);
    const bool packed = get_u16(header + header_size - 2) != 0;
    if (rows > kMaxRows) return fail(l, "a pattern has more than 256 rows");
    Pattern& pattern = song.patterns[p];
    if (rows == 0) {
      // Nothing to decode; played as an empty pattern of the usual length.
      if (!pattern_make_empty(pattern, kMissingPatternRows, channels))
        return fail(l, "out of memory");
      continue;
    }
    const int64_t cell_count = int64_t(rows) * channels;
    // Each packed cell takes at least one byte of the file.
    if (packed && !claim(l, cell_count)) return fail(l, "pattern data larger than the file");
    if (!pattern_make_empty(pattern, rows, channels)) return fail(l, "out of memory");
    if (!packed) continue;
    CellReader reader{l, stream_tell(l.handle)};
    for (int64_t c = 0; c < cell_count; ++c) cell_decode(reader, pattern.cells[c]);
    reader.finish();
  }
  // Patterns named by the order list but missing from the file.
  for (int32_t p = file_patterns; p < song.order_pattern_count; ++p) {
    if (!pattern_make_empty(song.patterns[p], kMissingPatternRows, channels))
      return fail(l, "out of memory");
  }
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

bool sample_header_read(Loader& l, Sample& s, bool& adpcm) {
  uint8_t h[40];
  read_block(l, h, 40);
  s.saved_value = kNothingSaved;
  s.length = get_u32(h + 0);
  s.loop_start = get_u32(h + 4);
  s.loop_length = get_u32(h + 8);
  s.volume = std::min<uint8_t>(h[12], 64);
  s.finetune = int8_t(h[13]);
  const uint8_t type = h[14];
  s.loop_mode = 1;
  s.bits = 8;
  if (type & 0x01) s.loop_mode = 2;
  if (type & 0x02) s.loop_mode = 4;  // ping-pong wins when both bits are set
  if (type & 0x10) s.bits = 16;
  s.pan = h[15];
  s.relative_note = int8_t(h[16]);

  // Another tracker packs 8-bit samples in 4-bit ADPCM and marks them in the
  // reserved byte; on 16-bit (or stereo-flagged) data the mark means nothing.
  adpcm = h[17] == kAdpcmMark && !(type & 0x30) && s.length > 0;
  const int64_t stored_bytes = adpcm ? adpcm_stored_bytes(s.length) : int64_t{s.length};
  if (stored_bytes > l.size) return fail(l, "a sample is longer than the file");
  if (s.loop_mode == 1) {
    s.loop_start = 0;
    s.loop_length = s.length;
  }
  if (s.bits == 16) {
    s.length >>= 1;
    s.loop_start >>= 1;
    s.loop_length >>= 1;
  }
  // Widened: two 32-bit file fields can sum past 2^32.
  if (uint64_t{s.loop_start} + s.loop_length > s.length) {
    s.loop_length = s.loop_start < s.length ? s.length - s.loop_start : 0;
  }
  if (s.loop_length == 0) {
    s.loop_start = 0;
    s.loop_length = s.length;
    s.loop_mode = 1;
  }
  if (!claim(l, stored_bytes)) return fail(l, "sample data larger than the file");
  if (s.length > 0) {
    // length values and 8 guard values after them.
    s.data = static_cast<int16_t*>(std::calloc(size_t(s.length) + 8, sizeof(int16_t)));
    if (!s.data) return fail(l, "out of memory");
  }
  return true;
}

// 4-bit ADPCM: a table of 16 signed steps, then two values a byte, the low
// nibble first. Each nibble picks a step; the running sum, kept to 8 bits
// and starting from 0, is the value. Writes the length plain values to bytes.
void adpcm_read(Loader& l, uint8_t* bytes, uint32_t length) {
  int8_t steps[kAdpcmSteps];
  read_block(l, steps, kAdpcmSteps);
  // The nibbles go after the values' bytes (length + (length + 1) / 2 bytes
  // fit the 2 * length + 16 of the block), so decoding never overtakes them.
  uint8_t* nibbles = bytes + length;
  read_block(l, nibbles, int32_t((uint64_t{length} + 1) / 2));
  uint8_t value = 0;
  for (uint32_t k = 0; k < length; ++k) {
    const uint8_t step_index = (nibbles[k / 2] >> (k % 2 * 4)) & 0x0F;
    value = uint8_t(value + uint8_t(steps[step_index]));
    bytes[k] = value;
  }
}

void sample_data_read(Loader& l, Sample& s, bool adpcm, int32_t instrument, int32_t index) {
  if (s.length == 0) return;
  const int32_t byte_count = int32_t(int64_t(s.bits) * s.length / 8);
  // The zero-filled block of 2 * length + 16 bytes takes the file's bytes and
  // is converted in place.
  auto* bytes = reinterpret_cast<uint8_t*>(s.data);
  const SampleLoader supplier = l.song->sample_loader;
  if (supplier) {
    // A supplier writes plain 8-bit values for an ADPCM sample too; the
    // stream moves past the packed bytes.
    supplier(bytes, byte_count, s.bits, instrument, index);
    stream_seek(l.handle, adpcm ? int32_t(adpcm_stored_bytes(s.length)) : byte_count, 1);
  } else if (adpcm) {
    adpcm_read(l, bytes, s.length);
  } else {
    stream_read(bytes, byte_count, l.handle);
  }
  if (s.bits == 8) {
    // Backwards, so that no byte is overwritten before it is read: value k
    // takes bytes 2k and 2k+1, which are at or after byte k.
    for (uint32_t k = s.length; k-- > 0;) s.data[k] = int16_t(uint16_t(bytes[k] << 8));
    s.bits = 16;
  } else if (!supplier) {
    for (uint32_t k = 0; k < s.length; ++k) s.data[k] = int16_t(get_u16(bytes + 2 * k));
  }
  if (!supplier && !adpcm) {
    uint16_t value = 0;
    for (uint32_t k = 0; k < s.length; ++k) {
      value = uint16_t(value + uint16_t(s.data[k]));
      s.data[k] = int16_t(value);
    }
  }
  // The value after the loop end is the one interpolation reads there: the
  // loop's first value, or for ping-pong the last value played before turning.
  // e = loop_start + loop_length <= length, inside the block.
  const uint32_t e = s.loop_start + s.loop_length;
  if (s.saved_value != kNothingSaved) s.data[e] = int16_t(s.saved_value);
  s.saved_value = s.data[e];
  s.data[e] = s.loop_mode == 4 ? s.data[e - 1] : s.data[s.loop_start];
}

// Reads instrument i's header and its sample headers, leaving the stream where
// the sample data would follow.
bool instrument_load(Loader& l, int32_t i) {
  Instrument& ins = l.song->instruments[i];
  const int64_t start = stream_tell(l.handle);
  uint8_t head[4];
  read_block(l, head, 4);
  const uint32_t header_size = get_u32(head);
  stream_seek(l.handle, 23, 1);  // name and type
  uint8_t count[2];
  read_block(l, count, 2);
  const int32_t sample_count = get_u16(count);
  if (sample_count > kInstrumentSamples) return fail(l, "an instrument has more than 16 samples");
  ins.sample_count = sample_count;
  for (Sample*& slot : ins.samples) slot = &g_dummy_sample;
  if (sample_count == 0) {
    seek_to(l, start + header_size);
    return true;
  }
  uint8_t h[4 + 96 + 48 + 48 + 16];
  read_block(l, h, sizeof h);  // the sample header size is not looked at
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
    if (!sample_header_read(l, *s, l.adpcm[i][j])) return false;
  }
  return true;
}

void instrument_samples_read(Loader& l, int32_t i) {
  const Instrument& ins = l.song->instruments[i];
  for (int32_t j = 0; j < ins.sample_count; ++j)
    sample_data_read(l, *ins.samples[j], l.adpcm[i][j], i, j);
}

// Instruments in file order, each followed by its sample data unless the
// older layout keeps the data for later.
bool instruments_load(Loader& l) {
  for (int32_t i = 0; i < l.song->instrument_count; ++i) {
    if (!instrument_load(l, i)) return false;
    if (!older_layout(l)) instrument_samples_read(l, i);
  }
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
  song.instrument_count = int16_t(get_u16(h + 12));
  song.flags = get_u16(h + 14);
  song.default_speed = int16_t(get_u16(h + 16));
  song.default_bpm = int16_t(get_u16(h + 18));
  std::memcpy(song.order, h + 20, 256);
  seek_to(l, 60 + int64_t{header_size});

  if (song.channel_count < 1 || song.channel_count > kMaxChannels)
    return fail(l, "a channel count outside 1..256");
  if (file_patterns > kMaxPatterns) return fail(l, "more than 256 patterns");
  if (song.instrument_count < 0 || song.instrument_count > kMaxInstruments)
    return fail(l, "more than 128 instruments");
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
    for (int32_t i = 0; i < song.instrument_count; ++i) instrument_samples_read(l, i);
    return true;
  }
  if (!patterns_load(l, file_patterns)) return false;
  return instruments_allocate(l) && instruments_load(l);
}

}  // namespace

bool xm_load(Song* song, StreamHandle* handle) {
  Loader l = {song, handle, 0, 0, "", 0, {}};
  const bool loaded = module_load(l);
  g_load_error = loaded ? "" : l.error;
  return loaded;
}

const char* song_load_error() {
  return g_load_error;
}

Song* song_load(const char* name, SampleLoader sample_loader) {
  auto* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
  if (!song) {
    g_load_error = "out of memory";
    return nullptr;
  }
  song->next = song;
  song->prev = song;
  StreamHandle* handle = stream_open(name);
  if (!handle) {
    std::free(song);
    g_load_error = "cannot open the module";
    return nullptr;
  }
  song->sample_loader = sample_loader;
  const bool loaded = xm_load(song, handle);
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
    }
    std::free(song->instruments);
  }
  if (song->patterns) {
    for (int32_t p = 0; p < song->pattern_count; ++p) std::free(song->patterns[p].cells);
    std::free(song->patterns);
  }
  std::free(song);
  return true;
}

void sample_free(Sample* sample) {
  if (!sample) return;
  MixerExclusion exclusion;
  std::free(sample->data);
  std::free(sample);
}
