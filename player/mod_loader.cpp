// The MOD loader.
#include "player/mod_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "player/period.h"
#include "player/player.h"

namespace {

constexpr int32_t kRows = 64;
constexpr int64_t kSampleHeader = 30;
constexpr int64_t kTitle = 20;
constexpr int32_t kOrders = 128;
// A cell is 4 bytes in the file.
constexpr int64_t kCellBytes = 4;
// The Amiga's sides as pans 0..255: hard left and right at a stereo
// separation of 200 %.
constexpr uint8_t kAmigaLeft = 64;
constexpr uint8_t kAmigaRight = 192;

struct ModLayout {
  int32_t samples;   // 31 or 15
  int32_t channels;  // 1..99
  bool flt8;         // patterns of 4 channels, two to a row of the song
  int64_t orders_at;
  int64_t patterns_at;
  const char* tracker;
};

struct Signature {
  char text[5];
  int32_t channels;
  const char* tracker;
};

constexpr Signature kSignatures[] = {
    {"M.K.", 4, "ProTracker"},   {"M!K!", 4, "ProTracker"},  {"M&K!", 4, "Noisetracker"},
    {"N.T.", 4, "Noisetracker"}, {"FLT4", 4, "StarTrekker"}, {"FLT8", 8, "StarTrekker"},
    {"CD81", 8, "Oktalyzer"},    {"OKTA", 8, "Oktalyzer"},   {"OCTA", 8, "OctaMED"},
};

bool is_digit(uint8_t c) {
  return c >= '0' && c <= '9';
}

const char* signature_tracker(const uint8_t* s) {
  for (const Signature& known : kSignatures) {
    if (std::memcmp(s, known.text, 4) == 0) return known.tracker;
  }
  if (std::memcmp(s + 1, "CHN", 3) == 0) return "FastTracker";
  if (std::memcmp(s + 2, "CH", 2) == 0) return "FastTracker 2";
  if (std::memcmp(s + 2, "CN", 2) == 0) return "TakeTracker";
  if (std::memcmp(s, "TDZ", 3) == 0) return "TakeTracker";
  return "";
}

// The note nearest to a period of ProTracker's units: 0 for none, else a cell
// note of the XM range (C-1, period 856, is the table's C-3).
uint8_t note_of_period(int32_t period) {
  if (period == 0) return 0;
  static const std::vector<int32_t> periods = [] {
    std::vector<int32_t> table(kLastCellNote);
    for (int32_t n = 0; n < kLastCellNote; ++n) table[size_t(n)] = amiga_period(n, 0);
    return table;
  }();
  const int32_t wanted = 4 * period;
  int32_t best = 0;
  for (int32_t n = 1; n < kLastCellNote; ++n) {
    if (std::abs(periods[size_t(n)] - wanted) < std::abs(periods[size_t(best)] - wanted)) best = n;
  }
  return uint8_t(best + 1);
}

PatternCell cell_of_bytes(const uint8_t* p, bool soundtracker) {
  PatternCell cell{};
  cell.note = note_of_period(((p[0] & 0x0F) << 8) | p[1]);
  cell.instrument = uint8_t((p[0] & 0xF0) | (p[2] >> 4));
  cell.effect = p[2] & 0x0F;
  cell.parameter = p[3];
  if (cell.instrument > 31) cell.instrument = 0;
  if (cell.effect == kEffectSetSpeed && soundtracker) {
    // Soundtracker has no tempo: Fxx is the speed, whatever its value.
    cell.effect = cell.parameter != 0 ? kEffectSpeedOnly : 0;
  }
  if (cell.effect == kEffectArpeggio && cell.parameter == 0) cell.effect = 0;
  return cell;
}

bool printable_or_zero(const ModuleBytes& b, int64_t offset, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t c = bytes_u8(b, offset + k);
    if (c != 0 && (c < 32 || c > 126)) return false;
  }
  return true;
}

// Whether the bytes are a 15-sample Soundtracker module: nothing marks one,
// so every field must be one Soundtracker writes. Text in the names,
// volumes 0..64, no finetune, sample lengths within 64 KB, a song length
// 1..128 whose orders name patterns below 64, room in the file for every
// pattern they name, and at least one sample.
bool soundtracker_plausible(const ModuleBytes& b) {
  if (!printable_or_zero(b, 0, kTitle)) return false;
  int64_t sample_bytes = 0;
  for (int32_t i = 0; i < 15; ++i) {
    const int64_t at = kTitle + kSampleHeader * i;
    if (!printable_or_zero(b, at, 22)) return false;
    if (bytes_u8(b, at + 24) > 15 || bytes_u8(b, at + 25) > 64) return false;
    const int64_t length = 2 * int64_t{bytes_u16be(b, at + 22)};
    if (length > 65535 * 2) return false;
    const int64_t loop_end = bytes_u16be(b, at + 26) + 2 * int64_t{bytes_u16be(b, at + 28)};
    if (length > 0 && loop_end > length + 2) return false;
    sample_bytes += length;
  }
  if (sample_bytes == 0) return false;
  const int32_t length = bytes_u8(b, 470);
  if (length < 1 || length > kOrders) return false;
  int32_t highest = 0;
  for (int32_t k = 0; k < kOrders; ++k) {
    const int32_t p = bytes_u8(b, 472 + k);
    if (p >= 64) return false;
    if (k < length) highest = std::max(highest, p);
  }
  return bytes_left(b, 600) >= int64_t{highest + 1} * kRows * 4 * kCellBytes;
}

bool layout_of(const ModuleBytes& b, ModLayout* layout) {
  uint8_t signature[4];
  for (int32_t k = 0; k < 4; ++k) signature[k] = bytes_u8(b, 1080 + k);
  bool flt8 = false;
  const int32_t channels = mod_signature_channels(signature, &flt8);
  if (channels > 0) {
    *layout = ModLayout{31, channels, flt8, 950, 1084, signature_tracker(signature)};
    return true;
  }
  if (soundtracker_plausible(b)) {
    *layout = ModLayout{15, 4, false, 470, 600, "Soundtracker"};
    return true;
  }
  return false;
}

// The sample headers into instruments of one sample each; returns the
// samples' data lengths in bytes.
bool samples_read_headers(Song& song, const ModuleBytes& b, const ModLayout& layout,
                          std::vector<int64_t>* byte_lengths) {
  song.instrument_count = int16_t(layout.samples);
  song.instruments =
      static_cast<Instrument*>(std::calloc(size_t(layout.samples), sizeof(Instrument)));
  if (!song.instruments) return false;
  for (int32_t i = 0; i < layout.samples; ++i) {
    Instrument& ins = song.instruments[i];
    if (!instrument_of_one_sample(&ins)) return false;
    Sample& s = *ins.samples[0];
    const int64_t at = kTitle + kSampleHeader * i;
    const uint32_t length = 2u * bytes_u16be(b, at + 22);
    byte_lengths->push_back(length);
    s.length = length;
    s.finetune = int8_t((int8_t(uint8_t(bytes_u8(b, at + 24) << 4)) >> 4) * 16);
    s.volume = uint8_t(std::min<int32_t>(bytes_u8(b, at + 25), 64));
    uint32_t loop_start = bytes_u16be(b, at + 26);
    const uint32_t loop_length = 2u * bytes_u16be(b, at + 28);
    if (layout.samples == 31) loop_start *= 2;  // words; Soundtracker counts bytes
    if (loop_length > 2) {
      s.loop_mode = kLoopForward;
      // Some trackers wrote the start in bytes: read it so when only that fits.
      if (layout.samples == 31 && loop_start + loop_length > length &&
          loop_start / 2 + loop_length <= length) {
        loop_start /= 2;
      }
      s.loop_start = loop_start;
      s.loop_length = loop_length;
    }
  }
  return true;
}

bool samples_read_data(Song& song, ModuleBytes* b, const ModLayout& layout,
                       const std::vector<int64_t>& byte_lengths, int64_t at) {
  for (int32_t i = 0; i < layout.samples; ++i) {
    Sample& s = *song.instruments[i].samples[0];
    const int64_t start = at;
    at += byte_lengths[size_t(i)];
    if (layout.samples == 15 && s.loop_mode == kLoopForward && s.loop_start > 0 &&
        s.loop_start < s.length) {
      // Soundtracker plays a looped sample's loop only.
      const uint32_t skip = s.loop_start;
      s.length -= skip;
      s.loop_start = 0;
      if (!sample_data_store(b, &s, start + skip, SampleEncoding{false, false}, i + 1))
        return false;
      continue;
    }
    if (!sample_data_store(b, &s, start, SampleEncoding{false, false}, i + 1)) return false;
  }
  return true;
}

// The pattern count the file holds: the highest pattern the whole order
// table names, as ProTracker reads it, unless the file has no room for
// those past the song's own orders (trackers left junk there).
int32_t file_pattern_count(const Song& song, const ModuleBytes& b, const ModLayout& layout,
                           int64_t sample_bytes, int64_t pattern_bytes) {
  int32_t all = 0;
  int32_t used = 0;
  for (int32_t k = 0; k < kOrders; ++k) {
    const int32_t p = song.order[k];
    all = std::max(all, p);
    if (k < song.song_length) used = std::max(used, p);
  }
  if (layout.flt8) {
    all = all / 2;
    used = used / 2;
  }
  const int64_t room = bytes_left(b, layout.patterns_at) - sample_bytes;
  return room >= int64_t{all + 1} * pattern_bytes ? all + 1 : used + 1;
}

bool patterns_read(Song& song, ModuleBytes* b, const ModLayout& layout, int32_t file_patterns,
                   int64_t pattern_bytes) {
  const int32_t channels = layout.channels;
  std::vector<PatternCell> cells(size_t(kRows) * size_t(channels));
  bool cut_noted = false;
  for (int32_t p = 0; p < song.pattern_count; ++p) {
    const int64_t at = layout.patterns_at + pattern_bytes * p;
    std::fill(cells.begin(), cells.end(), PatternCell{});
    if (p < file_patterns && bytes_left(*b, at) < pattern_bytes && !cut_noted) {
      bytes_repair_note(b, "the file ends in pattern %d: what is missing reads as empty", p);
      cut_noted = true;
    }
    for (int32_t row = 0; row < kRows && p < file_patterns; ++row) {
      for (int32_t c = 0; c < channels; ++c) {
        // FLT8: the first 4 channels from one 4-channel pattern, the rest
        // from the next.
        const int64_t offset =
            layout.flt8 ? at + (c / 4) * (pattern_bytes / 2) + (row * 4 + c % 4) * kCellBytes
                        : at + (int64_t{row} * channels + c) * kCellBytes;
        uint8_t bytes[4];
        for (int32_t k = 0; k < 4; ++k) bytes[k] = bytes_u8(*b, offset + k);
        cells[size_t(row) * size_t(channels) + size_t(c)] =
            cell_of_bytes(bytes, layout.samples == 15);
      }
    }
    if (!pattern_cells_keep(&song.patterns[p], cells.data(), kRows, channels)) return false;
  }
  return true;
}

}  // namespace

int32_t mod_signature_channels(const uint8_t* s, bool* flt8) {
  *flt8 = std::memcmp(s, "FLT8", 4) == 0;
  for (const Signature& known : kSignatures) {
    if (std::memcmp(s, known.text, 4) == 0) return known.channels;
  }
  if (is_digit(s[0]) && std::memcmp(s + 1, "CHN", 3) == 0 && s[0] != '0') return s[0] - '0';
  if (std::memcmp(s, "TDZ", 3) == 0 && is_digit(s[3]) && s[3] != '0') return s[3] - '0';
  if (is_digit(s[0]) && is_digit(s[1]) &&
      (std::memcmp(s + 2, "CH", 2) == 0 || std::memcmp(s + 2, "CN", 2) == 0)) {
    const int32_t channels = 10 * (s[0] - '0') + (s[1] - '0');
    return channels >= 1 ? channels : 0;
  }
  return 0;
}

bool mod_detect(const ModuleBytes& bytes) {
  ModLayout layout{};
  return layout_of(bytes, &layout);
}

bool mod_load(Song* song_pointer, ModuleBytes* b, const char** error) {
  Song& song = *song_pointer;
  ModLayout layout{};
  if (!layout_of(*b, &layout)) {
    *error = "not a MOD module";
    return false;
  }
  song.format = kFormatMod;
  std::snprintf(song.tracker, sizeof song.tracker, "%s", layout.tracker);
  song.tick_function = song_tick;
  song.default_global_volume = 64;
  song.default_speed = 6;
  song.default_bpm = 125;
  song.flags = 0;  // Amiga periods
  song.channel_count = int16_t(layout.channels);
  song.restart_position = 0;

  int32_t length = bytes_u8(*b, layout.orders_at);
  for (int32_t k = 0; k < kOrders; ++k) song.order[k] = bytes_u8(*b, layout.orders_at + 2 + k);
  if (layout.flt8) {
    for (int32_t k = 0; k < kOrders; ++k) song.order[k] = uint8_t(song.order[k] / 2);
  }
  if (length < 1 || length > kOrders) {
    bytes_repair_note(b, "song length %d: the order table's %d entries played", length, kOrders);
    length = kOrders;
  }
  song.song_length = int16_t(length);
  const int32_t restart = bytes_u8(*b, layout.orders_at + 1);
  if (layout.samples == 31 && restart < length) song.restart_position = int16_t(restart);

  std::vector<int64_t> byte_lengths;
  if (!samples_read_headers(song, *b, layout, &byte_lengths)) {
    *error = "out of memory";
    return false;
  }
  int64_t sample_bytes = 0;
  for (int64_t n : byte_lengths) sample_bytes += n;
  const int64_t pattern_bytes = int64_t{kRows} * layout.channels * kCellBytes;
  const int32_t file_patterns = file_pattern_count(song, *b, layout, sample_bytes, pattern_bytes);
  song.order_pattern_count = 1 + *std::max_element(song.order, song.order + song.song_length);
  song.pattern_count = std::max(file_patterns, song.order_pattern_count);
  // Orders past the song's length may name patterns the file lacks.
  for (int32_t k = song.song_length; k < kOrders; ++k) {
    if (song.order[k] >= song.pattern_count) song.order[k] = 0;
  }
  song.patterns = static_cast<Pattern*>(std::calloc(size_t(song.pattern_count), sizeof(Pattern)));
  if (!song.patterns || !patterns_read(song, b, layout, file_patterns, pattern_bytes) ||
      !samples_read_data(song, b, layout, byte_lengths,
                         layout.patterns_at + pattern_bytes * file_patterns)) {
    *error = "out of memory";
    return false;
  }
  // Left, right, right, left: the Amiga's channels, a quarter of the way in
  // from each side. That is how both peers play the Amiga's hard sides at
  // their default stereo separation; --stereo-separation 200 makes them hard.
  song.channel_pan_set = 1;
  for (int32_t c = 0; c < song.channel_count; ++c)
    song.channel_pan[c] = (c % 4 == 0 || c % 4 == 3) ? kAmigaLeft : kAmigaRight;
  return true;
}
