// The file in memory, bounded reads of it, and sample data for the MOD and
// S3M loaders.
#include "player/module_bytes.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Repairs past the sixteenth are only counted; bytes_repairs_text then adds one line with how many
// more there were.
constexpr int32_t kMaxRepairLines = 16;
// Marks that no value was overwritten at the loop end; sample_data_store sets it before any early
// return, so a sample without data keeps this mark.
constexpr int32_t kNothingSaved = INT32_MIN;  // Sample::saved_value
constexpr int32_t kReadChunk = 1 << 16;

// A loop reaching past the sample's end is cut at the end; one starting at
// or past the end, or of no length, is no loop.
void sample_loop_repair(Sample* s) {
  // The no-loop form is a start of 0 and a loop length of the whole sample: length 100 with
  // loop_start 120 becomes no loop with loop_length 100.
  if (s->loop_mode == kLoopNone || s->loop_start >= s->length || s->loop_length == 0) {
    s->loop_mode = kLoopNone;
    s->loop_start = 0;
    s->loop_length = s->length;
    return;
  }
  // Widened to 64 bits so that start plus length cannot wrap. Length 1000, start 900 and loop
  // length 200 become a loop length of 100.
  if (uint64_t{s->loop_start} + s->loop_length > s->length)
    s->loop_length = s->length - s->loop_start;
}

// Every form widens to signed 16 bits: an 8-bit value moves to the high byte (0x7F becomes
// 0x7F00), and unsigned values flip their top bit, so an unsigned 0x80 reads as 0.
int16_t value_at(const uint8_t* p, SampleEncoding encoding) {
  if (encoding.sixteen_bit) {
    const uint16_t v = uint16_t(p[0] | (p[1] << 8));
    return int16_t(encoding.is_unsigned ? uint16_t(v ^ 0x8000) : v);
  }
  const uint8_t v = encoding.is_unsigned ? uint8_t(p[0] ^ 0x80) : p[0];
  return int16_t(uint16_t(v << 8));
}

}  // namespace

bool module_bytes_read(StreamHandle* handle, ModuleBytes* bytes) {
  stream_seek(handle, 0, 2);
  // The size comes from seeking to the end; a negative tell counts as 0, and the size is capped at
  // kModuleBytesLimit.
  const int64_t size = std::min<int64_t>(std::max(stream_tell(handle), 0), kModuleBytesLimit);
  stream_seek(handle, 0, 0);
  bytes->data.resize(size_t(size));
  int64_t done = 0;
  while (done < size) {
    const int32_t chunk = int32_t(std::min<int64_t>(size - done, kReadChunk));
    // Clamped so that a negative or oversized return can neither move done backwards nor run past
    // the buffer.
    const int32_t got = std::clamp(stream_read(bytes->data.data() + done, chunk, handle), 0, chunk);
    done += got;
    if (got < chunk) break;  // the stream stopped delivering: the file ends here
  }
  // Trimmed to what arrived; nothing read gives false.
  bytes->data.resize(size_t(done));
  return done > 0;
}

uint8_t bytes_u8(const ModuleBytes& b, int64_t offset) {
  // Negative offsets and offsets past the end read 0.
  return offset >= 0 && offset < int64_t(b.data.size()) ? b.data[size_t(offset)] : 0;
}

uint16_t bytes_u16le(const ModuleBytes& b, int64_t offset) {
  return uint16_t(bytes_u8(b, offset) | (bytes_u8(b, offset + 1) << 8));
}

uint16_t bytes_u16be(const ModuleBytes& b, int64_t offset) {
  return uint16_t((bytes_u8(b, offset) << 8) | bytes_u8(b, offset + 1));
}

uint32_t bytes_u32le(const ModuleBytes& b, int64_t offset) {
  return uint32_t(bytes_u16le(b, offset)) | uint32_t(bytes_u16le(b, offset + 2)) << 16;
}

int64_t bytes_left(const ModuleBytes& b, int64_t offset) {
  // A negative offset counts from the start.
  return std::max<int64_t>(int64_t(b.data.size()) - std::max<int64_t>(offset, 0), 0);
}

std::string bytes_text(const ModuleBytes& b, int64_t offset, int32_t count) {
  std::string text;
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t c = bytes_u8(b, offset + k);
    if (c == 0) break;
    text += char(c);
  }
  return text;
}

void bytes_repair_note(ModuleBytes* b, const char* format, ...) {
  // Counted even when the line is dropped; a line longer than 159 characters is cut by vsnprintf.
  ++b->repair_count;
  if (b->repair_count > kMaxRepairLines) return;
  char line[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  b->repairs += line;
  b->repairs += '\n';
}

std::string bytes_repairs_text(const ModuleBytes& b) {
  std::string text = b.repairs;
  // 20 repairs give 16 lines and "and 4 repairs more".
  if (b.repair_count > kMaxRepairLines)
    text += "and " + std::to_string(b.repair_count - kMaxRepairLines) + " repairs more\n";
  return text;
}

bool sample_data_store(ModuleBytes* b, Sample* s, int64_t offset, SampleEncoding encoding,
                       int32_t number) {
  s->saved_value = kNothingSaved;
  // 16 bits because value_at widens every encoding to 16 bits.
  s->bits = 16;
  const int64_t value_bytes = encoding.sixteen_bit ? 2 : 1;
  // Whole values only: a 16-bit sample whose last byte is alone in the file drops that byte.
  const int64_t held = bytes_left(*b, offset) / value_bytes;
  if (s->length > held) {
    bytes_repair_note(b, "sample %d: cut to the %lld values the file holds (%u declared)", number,
                      static_cast<long long>(held), s->length);
    s->length = uint32_t(held);
  }
  // The loop is repaired after the cut, so it fits the length the sample now has.
  sample_loop_repair(s);
  if (s->length == 0) {
    s->data = nullptr;
    return true;
  }
  // Eight zeroed values past the end, so data[e] exists even when e equals length.
  s->data = static_cast<int16_t*>(std::calloc(size_t(s->length) + 8, sizeof(int16_t)));
  if (!s->data) return false;
  const uint8_t* from = b->data.data() + offset;
  for (uint32_t k = 0; k < s->length; ++k) s->data[k] = value_at(from + value_bytes * k, encoding);
  // The value after the loop end is the one interpolation reads there: the
  // loop's first value (e = loop_start + loop_length <= length).
  const uint32_t e = s->loop_start + s->loop_length;
  s->saved_value = s->data[e];
  // Ping-pong repeats the value before the end; other modes, kLoopNone included (loop_start 0),
  // take the loop's first value.
  s->data[e] = s->loop_mode == kLoopPingPong ? s->data[e - 1] : s->data[s->loop_start];
  return true;
}

bool pattern_cells_keep(Pattern* pattern, const PatternCell* cells, int32_t rows,
                        int32_t channel_count) {
  const size_t count = size_t(rows) * size_t(channel_count);
  pattern->rows = rows;
  // A cell is empty when all its fields are 0; an empty pattern points at the shared block and
  // owns no memory.
  const bool empty = std::all_of(cells, cells + count, [](const PatternCell& c) {
    return (c.note | c.instrument | c.volume_column | c.effect | c.parameter) == 0;
  });
  if (empty) {
    pattern->cells = g_empty_pattern_cells;
    return true;
  }
  auto* kept = static_cast<PatternCell*>(std::malloc(sizeof(PatternCell) * count));
  if (!kept) return false;
  std::memcpy(kept, cells, sizeof(PatternCell) * count);
  pattern->cells = kept;
  return true;
}

bool instrument_of_one_sample(Instrument* ins) {
  // Every keymap slot points at g_dummy_sample before allocation, so no slot is left unset when
  // calloc fails.
  for (Sample*& slot : ins->samples) slot = &g_dummy_sample;
  auto* s = static_cast<Sample*>(std::calloc(1, sizeof(Sample)));
  if (!s) return false;
  s->saved_value = kNothingSaved;
  s->loop_mode = kLoopNone;
  // 128 is the middle of the 0..255 pan range.
  s->pan = 128;
  ins->samples[0] = s;
  ins->sample_count = 1;
  return true;
}

void marked_orders_read(Song& song, ModuleBytes* b, int64_t at, int32_t orders,
                        int32_t* file_to_song) {
  constexpr uint8_t kOrderMarker = 254;
  constexpr uint8_t kOrderEnd = 255;
  int32_t length = 0;
  bool ended = false;
  for (int32_t k = 0; k < orders; ++k) {
    const uint8_t p = bytes_u8(*b, at + k);
    // Set before markers and post-end entries are skipped, so those map to the next kept order.
    // Bytes 3, 254, 5, 255, 7 give orders 3, 5, length 2 and file_to_song 0, 1, 1, 2, 2.
    file_to_song[k] = length;
    if (ended || p == kOrderMarker) continue;
    if (p == kOrderEnd) {
      ended = true;
      continue;
    }
    song.order[length++] = p;
  }
  song.song_length = int16_t(length);
  if (length == 0) {
    bytes_repair_note(b, "no patterns in the order list: one empty pattern played");
    song.order[0] = 0;
    song.song_length = 1;
  }
}

void position_jumps_renumber(Song& song, const int32_t* file_to_song, int32_t file_orders,
                             uint8_t jump_effect) {
  for (int32_t p = 0; p < song.pattern_count; ++p) {
    Pattern& pattern = song.patterns[p];
    // The shared empty block is skipped, since writing it would change every empty pattern at
    // once.
    if (pattern.cells == g_empty_pattern_cells || pattern.cells == nullptr) continue;
    auto* cells = const_cast<PatternCell*>(pattern.cells);
    for (int32_t c = 0; c < pattern.rows * song.channel_count; ++c) {
      if (cells[c].effect != jump_effect) continue;
      const int32_t target = cells[c].parameter;
      // A target past the file's list goes to song_length, one past the last order.
      cells[c].parameter = uint8_t(target < file_orders ? file_to_song[target] : song.song_length);
    }
  }
}
