// The S3M loader.
#include "player/s3m_loader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "player/player.h"

namespace {

// Rows in every S3M pattern: pattern_unpack reads exactly this many rows, and the cell buffer
// s3m_load reuses holds this many rows for each channel.
constexpr int32_t kRows = 64;
// Slots in the header's channel settings array, and as many channels as a cell's five-bit channel
// field (0..31) can name.
constexpr int32_t kFileChannels = 32;
// Size of the fixed header. The order list starts right after it, and s3m_load refuses a shorter
// file before any field is read.
constexpr int64_t kHeader = 0x60;
constexpr int32_t kMaxS3mInstruments = 99;  // what a cell can name

// The header's fields this loader reads.
struct S3mHeader {
  int32_t orders;
  int32_t instruments;
  int32_t patterns;
  uint16_t flags;
  uint16_t tracker_version;
  bool unsigned_samples;
  uint8_t global_volume;
  uint8_t speed;
  uint8_t tempo;
  uint8_t master_volume;
  bool pan_table;
  uint8_t channel_settings[kFileChannels];
};

// Reads little-endian fields at fixed offsets. The caller has already checked that the file holds
// kHeader bytes, so every offset read here, up to 0x5F, lies inside it.
S3mHeader header_read(const ModuleBytes& b) {
  S3mHeader h{};
  h.orders = bytes_u16le(b, 0x20);
  h.instruments = bytes_u16le(b, 0x22);
  h.patterns = bytes_u16le(b, 0x24);
  h.flags = bytes_u16le(b, 0x26);
  h.tracker_version = bytes_u16le(b, 0x28);
  // Any value but 1 in this field counts as unsigned sample data, so 0 and 2 both give unsigned
  // samples.
  h.unsigned_samples = bytes_u16le(b, 0x2A) != 1;
  h.global_volume = bytes_u8(b, 0x30);
  h.speed = bytes_u8(b, 0x31);
  h.tempo = bytes_u8(b, 0x32);
  h.master_volume = bytes_u8(b, 0x33);
  // The per-channel pan table after the parapointers is used only when this byte equals 252;
  // otherwise channel_pans_set ignores its entries.
  h.pan_table = bytes_u8(b, 0x35) == 252;
  for (int32_t c = 0; c < kFileChannels; ++c) h.channel_settings[c] = bytes_u8(b, 0x40 + c);
  return h;
}

// The top nibble of the version picks the tracker, bits 8..11 give the major version and the low
// byte the minor, printed in hex. For 0x3214 the top nibble is 3, major 2 and minor 0x14, which
// prints "Impulse Tracker 2.14".
void tracker_name(const S3mHeader& h, char* out, size_t size) {
  const int32_t major = (h.tracker_version >> 8) & 0x0F;
  const int32_t minor = h.tracker_version & 0xFF;
  switch (h.tracker_version >> 12) {
    case 1: std::snprintf(out, size, "Scream Tracker %d.%02x", major, minor); break;
    case 2: std::snprintf(out, size, "Imago Orpheus %d.%02x", major, minor); break;
    case 3: std::snprintf(out, size, "Impulse Tracker %d.%02x", major, minor); break;
    case 4: std::snprintf(out, size, "Schism Tracker"); break;
    case 5: std::snprintf(out, size, "OpenMPT"); break;
    default: std::snprintf(out, size, "Scream Tracker 3 (tracker %04x)", h.tracker_version); break;
  }
}

// A lettered effect (1 = A .. 26 = Z) as the model's effect and parameter.
// fine_delay_played: the file's tracker plays S6x (Impulse Tracker and the
// trackers after it); Scream Tracker 3 ignores it.
void effect_translate(uint8_t letter, uint8_t info, bool fine_delay_played, PatternCell* cell) {
  const uint8_t x = info >> 4;
  const uint8_t y = info & 0x0F;
  uint8_t effect = 0;
  // By default the parameter passes through unchanged; only the cases below that need another
  // layout rewrite it.
  uint8_t parameter = info;
  switch (letter) {
    case 1: effect = kEffectSpeedOnly; break;               // Axx set speed
    case 2: effect = kEffectPositionJump; break;            // Bxx position jump
    case 3: effect = kEffectPatternBreak; break;            // Cxx pattern break
    case 4: effect = kEffectS3mVolumeSlide; break;          // Dxy volume slide
    case 5: effect = kEffectS3mPortaDown; break;            // Exx porta down
    case 6: effect = kEffectS3mPortaUp; break;              // Fxx porta up
    case 7: effect = kEffectTonePorta; break;               // Gxx tone porta
    case 8: effect = kEffectVibrato; break;                 // Hxy vibrato
    case 9: effect = kEffectTremor; break;                  // Ixy tremor
    case 10: effect = kEffectS3mArpeggio; break;            // Jxy arpeggio
    case 11: effect = kEffectS3mVibratoVolumeSlide; break;  // Kxy vibrato + volume slide
    case 12: effect = kEffectS3mPortaVolumeSlide; break;    // Lxy porta + volume slide
    case 15: effect = kEffectSampleOffset; break;           // Oxx sample offset
    case 17: effect = kEffectMultiRetrig; break;            // Qxy retrig
    case 18: effect = kEffectTremolo; break;                // Rxy tremolo
    case 19:                                                // Sxy extended
      effect = kEffectExtended;
      // Each handled Sxy becomes the extended effect, with x replaced by the model's own
      // sub-command nibble and y kept. SB2 becomes parameter 0x62 and SC3 becomes 0xC3.
      switch (x) {
        case 0x1: parameter = uint8_t(0x30 | y); break;  // S1x glissando
        case 0x2: parameter = uint8_t(0x50 | y); break;  // S2x finetune
        case 0x3: parameter = uint8_t(0x40 | y); break;  // S3x vibrato waveform
        case 0x4: parameter = uint8_t(0x70 | y); break;  // S4x tremolo waveform
        case 0x8: parameter = uint8_t(0x80 | y); break;  // S8x pan
        case 0xB: parameter = uint8_t(0x60 | y); break;  // SBx pattern loop
        case 0xC: parameter = uint8_t(0xC0 | y); break;  // SCx note cut
        case 0xD: parameter = uint8_t(0xD0 | y); break;  // SDx note delay
        case 0xE: parameter = uint8_t(0xE0 | y); break;  // SEx pattern delay
        case 0x6:                                        // S6x fine pattern delay
          effect = fine_delay_played ? kEffectFinePatternDelay : 0;
          parameter = fine_delay_played ? y : 0;
          break;
        case 0x0:  // S00 repeats the last S command (shared memory)
          parameter = 0;
          break;
        default:
          effect = 0;
          parameter = 0;
          break;  // S5x, S7x, S9x, SAx, SFx
      }
      break;
    // Txx below 0x20 is dropped, and the check after the switch then clears its parameter too.
    case 20: effect = info >= 0x20 ? kEffectTempoOnly : 0; break;  // Txx tempo
    case 21: effect = kEffectFineVibrato; break;                   // Uxy fine vibrato
    case 22: effect = kEffectSetGlobalVolume; break;               // Vxx global volume
    case 24:                                                       // Xxx pan
      effect = kEffectSetPanning;
      // The pan value is doubled and capped at 255: X40 gives 128 and X80 gives 255 (256 capped).
      // XA4 alone is mapped to the centre, 128.
      parameter = info == 0xA4 ? 128 : uint8_t(std::min(2 * int32_t{info}, 255));
      break;
    default: parameter = 0; break;  // M, N, P, W, Y, Z and the unknown: nothing
  }
  // Whatever was dropped leaves both effect and parameter at 0, so no stray parameter stays in the
  // cell. This covers S6x when fine_delay_played is false, the unhandled S commands, low Txx and
  // unhandled letters.
  if (effect == 0) parameter = 0;
  cell->effect = effect;
  cell->parameter = parameter;
}

// Unpacks one pattern of packed rows into cells (channels past the song's
// are dropped); false when the file ended inside it.
bool pattern_unpack(const ModuleBytes& b, int64_t at, int32_t channels, bool fine_delay_played,
                    PatternCell* cells) {
  // p walks the packed stream, and each row ends with a zero byte. The function returns false when
  // the stream runs out before the 64th row's terminator; the cells filled so far stay in the
  // caller's buffer.
  int64_t p = at + 2;  // after the packed length, which is not needed
  const int64_t file_end = int64_t(b.data.size());
  for (int32_t row = 0; row < kRows; ++row) {
    while (true) {
      if (p >= file_end) return false;
      // The lead byte's bits 0x20, 0x40 and 0x80 say whether note and instrument, volume, and
      // effect bytes follow, in that order. Its low five bits name the channel, and a zero byte
      // ends the row.
      const uint8_t what = bytes_u8(b, p++);
      if (what == 0) break;
      PatternCell cell{};
      if (what & 0x20) {
        const uint8_t note = bytes_u8(b, p);
        const uint8_t instrument = bytes_u8(b, p + 1);
        p += 2;
        if (note == 254) {
          cell.note = kCellKeyOff;  // ^^ note cut
        } else if (note < 254 && (note & 0x0F) < 12 && (note >> 4) < 8) {
          // The note byte holds the octave in its high nibble and the semitone in its low one:
          // 0x45 becomes 12 * 4 + 5 + 1 = 54. A semitone of 12 or more, an octave of 8 or more, or
          // the byte 255 leaves the cell without a note.
          cell.note = uint8_t(12 * (note >> 4) + (note & 0x0F) + 1);
        }
        // Instrument numbers above 99 are cleared, so a cell never names more instruments than
        // s3m_load keeps.
        cell.instrument = instrument <= kMaxS3mInstruments ? instrument : 0;
      }
      if (what & 0x40) {
        const uint8_t volume = bytes_u8(b, p++);
        // Volumes 0..64 are stored offset by 0x10, so 32 becomes 0x30; larger values leave the
        // volume column empty.
        if (volume <= 64) cell.volume_column = uint8_t(0x10 + volume);
      }
      if (what & 0x80) {
        // The effect bytes are consumed even when the channel is dropped below, which keeps the
        // stream aligned.
        effect_translate(bytes_u8(b, p), bytes_u8(b, p + 1), fine_delay_played, &cell);
        p += 2;
      }
      const int32_t channel = what & 0x1F;
      // Channels past the song's count are skipped after their bytes were read. A later entry for
      // the same channel in one row overwrites the earlier one.
      if (channel < channels) cells[row * channels + channel] = cell;
    }
  }
  return true;
}

// c2spd as a relative note and finetune: 8363 Hz is C-4 at finetune 0.
void sample_speed_set(Sample* s, uint32_t c5_speed) {
  // A speed of 0 is read as 8363 Hz, which gives relative note 0 and finetune 0.
  if (c5_speed == 0) c5_speed = 8363;
  // The distance from 8363 Hz in semitones is split into a whole part, taken with floor so it
  // rounds down, and a fraction in 128ths. For example, 8000 Hz gives -0.768 semitones, so whole
  // is -1 and fine is round(0.232 * 128) = 30; 16726 Hz gives exactly 12 with fine 0.
  const double semitones = 12.0 * std::log2(double(c5_speed) / 8363.0);
  const int32_t whole = int32_t(std::floor(semitones));
  int32_t fine = int32_t(std::lround((semitones - whole) * 128.0));
  int32_t note = whole;
  // A fraction just under 1 can round to 128. That carries into the next semitone, so the finetune
  // stays in 0..127.
  if (fine >= 128) {
    fine -= 128;
    note += 1;
  }
  s->relative_note = int8_t(std::clamp(note, -96, 96));
  s->finetune = int8_t(fine);
}

// Reads the instrument record at the given offset into slot i as a one-sample instrument. It
// returns false only when instrument_of_one_sample or sample_data_store fails, which s3m_load
// reports as out of memory. Empty and AdLib slots return true with the sample as
// instrument_of_one_sample left it.
bool instrument_read(Song& song, ModuleBytes* b, int32_t i, int64_t at, bool unsigned_samples) {
  Instrument& ins = song.instruments[i];
  if (!instrument_of_one_sample(&ins)) return false;
  Sample& s = *ins.samples[0];
  const uint8_t type = bytes_u8(*b, at);
  if (type >= 2) {
    ++song.adlib_instruments;  // AdLib: no sound we can make
    return true;
  }
  if (type != 1) return true;  // an empty slot
  // The data position is a 24-bit paragraph number, high byte at offset 13 and low word at 14,
  // times 16. A byte of 0x01 and a word of 0x2340 give 0x12340 * 16 = 0x123400.
  const int64_t data_at = 16 * ((int64_t{bytes_u8(*b, at + 13)} << 16) | bytes_u16le(*b, at + 14));
  s.length = bytes_u32le(*b, at + 16);
  const uint32_t loop_begin = bytes_u32le(*b, at + 20);
  const uint32_t loop_end = bytes_u32le(*b, at + 24);
  s.volume = uint8_t(std::min<int32_t>(bytes_u8(*b, at + 28), 64));
  const uint8_t flags = bytes_u8(*b, at + 31);
  // The relative note and finetune come from the speed as read, while c4_speed keeps the same
  // field capped at 0xFFFFF.
  sample_speed_set(&s, bytes_u32le(*b, at + 32));
  s.c4_speed = std::min<uint32_t>(bytes_u32le(*b, at + 32), 0xFFFFF);
  // A loop is set only when flag bit 0 is on and the end lies past the begin; otherwise the loop
  // fields stay as they were.
  if ((flags & 1) != 0 && loop_end > loop_begin) {
    s.loop_mode = kLoopForward;
    s.loop_start = loop_begin;
    s.loop_length = loop_end - loop_begin;
  }
  // A nonzero byte at offset 30 sets the length to 0 before the data is stored, and a repair note
  // names the sample.
  if (bytes_u8(*b, at + 30) != 0) {
    bytes_repair_note(b, "sample %d: packed data is not played", i + 1);
    s.length = 0;
  }
  // A stereo sample holds its left half first: that half is played.
  return sample_data_store(b, &s, data_at, SampleEncoding{(flags & 4) != 0, unsigned_samples},
                           i + 1);
}

// Gives each song channel its starting pan and marks the song as using channel pans. Without the
// table, a channel goes right (0xCC) when its setting's low seven bits are below 16 and bit 3 is
// set, otherwise left (0x33). A table entry with bit 0x20 replaces that with its low nibble times
// 17, so 0xF gives 255. With master volume bit 7 clear, every channel sits at 128. channel_count
// is at most 32 here, so the settings index stays in range.
void channel_pans_set(Song& song, const ModuleBytes& b, const S3mHeader& h, int64_t pan_at) {
  song.channel_pan_set = 1;
  const bool stereo = (h.master_volume & 0x80) != 0;
  for (int32_t c = 0; c < song.channel_count; ++c) {
    const uint8_t setting = h.channel_settings[c];
    int32_t pan = (setting & 0x7F) < 16 && (setting & 8) != 0 ? 0xCC : 0x33;
    const uint8_t entry = bytes_u8(b, pan_at + c);
    if (h.pan_table && (entry & 0x20) != 0) pan = (entry & 0x0F) * 17;
    song.channel_pan[c] = uint8_t(stereo ? pan : 128);
  }
}

}  // namespace

// Only five bytes are compared; no other header field is checked.
bool s3m_detect(const ModuleBytes& b) {
  return bytes_u8(b, 0x1D) == 16 && bytes_u8(b, 44) == 'S' && bytes_u8(b, 45) == 'C' &&
         bytes_u8(b, 46) == 'R' && bytes_u8(b, 47) == 'M';
}

bool s3m_load(Song* song_pointer, ModuleBytes* b, const char** error) {
  Song& song = *song_pointer;
  if (b->data.size() < size_t(kHeader)) {
    *error = "an S3M file shorter than its header";
    return false;
  }
  const S3mHeader h = header_read(*b);
  // Each count is a 16-bit field, and a count above 256 refuses the file before anything is
  // allocated.
  if (h.orders > 256 || h.instruments > 256 || h.patterns > 256) {
    *error = "more than 256 orders, instruments or patterns";
    return false;
  }
  song.format = kFormatS3m;
  tracker_name(h, song.tracker, sizeof song.tracker);
  song.tick_function = song_tick;
  song.flags = 0;  // Amiga periods
  song.default_global_volume = uint8_t(std::min<int32_t>(h.global_volume, 64));
  // A speed of 0 or 255 falls back to 6, and a tempo below 33 falls back to 125.
  song.default_speed = int16_t(h.speed == 0 || h.speed == 255 ? 6 : h.speed);
  song.default_bpm = int16_t(h.tempo < 33 ? 125 : h.tempo);
  // Bit 7 of the master volume is the stereo flag, which channel_pans_set reads again from the
  // header; only the low seven bits are kept as the level.
  song.master_volume = h.master_volume & 0x7F;
  // Fast slides are on when header flag 0x40 is set or the tracker version is exactly 0x1300.
  // replay_profile_for_format picks the profile from this value.
  song.fast_slides = (h.flags & 0x40) != 0 || h.tracker_version == 0x1300 ? 1 : 0;

  int32_t channels = 0;
  // The count runs to the last setting below 0x80 and includes disabled channels before it:
  // settings enabled at 0, 1 and 5 give six channels. With none enabled, the song still gets one
  // channel.
  for (int32_t c = 0; c < kFileChannels; ++c) {
    if (h.channel_settings[c] < 0x80) channels = c + 1;
  }
  song.channel_count = int16_t(std::max(channels, 1));

  int32_t file_to_song[256] = {};
  marked_orders_read(song, b, kHeader, h.orders, file_to_song);
  song.restart_position = 0;
  // After the order list come the instrument parapointers, then the pattern parapointers, then the
  // pan table, two bytes per pointer. With 10 orders, 3 instruments and 4 patterns, they start at
  // 0x6A, 0x70 and 0x78.
  const int64_t instruments_at = kHeader + h.orders;
  const int64_t patterns_at = instruments_at + 2 * int64_t{h.instruments};
  const int64_t pan_at = patterns_at + 2 * int64_t{h.patterns};

  // pattern_count is the larger of the header's count and one past the highest pattern the order
  // list names, so every order entry has a pattern. Patterns past the header's count are never
  // unpacked and stay empty.
  song.order_pattern_count = 1 + *std::max_element(song.order, song.order + song.song_length);
  song.pattern_count = std::max(h.patterns, song.order_pattern_count);
  song.patterns = static_cast<Pattern*>(std::calloc(size_t(song.pattern_count), sizeof(Pattern)));
  if (!song.patterns) {
    *error = "out of memory";
    return false;
  }
  // Impulse Tracker (3), Schism Tracker (4), OpenMPT (5) and the like play S6x.
  const bool fine_delay_played = (h.tracker_version >> 12) >= 3;
  // One buffer of 64 rows by the song's channels is reused for every pattern, which is why it is
  // cleared at the start of each pass.
  std::vector<PatternCell> cells(size_t(kRows) * size_t(song.channel_count));
  for (int32_t p = 0; p < song.pattern_count; ++p) {
    std::fill(cells.begin(), cells.end(), PatternCell{});
    // A pattern pointer of 0 leaves the pattern empty. When unpacking hits the file's end, the
    // rows read so far are kept, the rest stay empty, and a repair note records it.
    const int64_t at = 16 * int64_t{bytes_u16le(*b, patterns_at + 2 * p)};
    if (p < h.patterns && at != 0 &&
        !pattern_unpack(*b, at, song.channel_count, fine_delay_played, cells.data()))
      bytes_repair_note(b, "the file ends in pattern %d: the rest reads as empty", p);
    if (!pattern_cells_keep(&song.patterns[p], cells.data(), kRows, song.channel_count)) {
      *error = "out of memory";
      return false;
    }
  }
  // Runs once every pattern's cells exist, with file_to_song as marked_orders_read filled it, so
  // jumps in all patterns are renumbered.
  position_jumps_renumber(song, file_to_song, h.orders, kEffectPositionJump);

  // Only the first 99 instruments are loaded, matching what a cell can name. With a count of 0, no
  // array is allocated.
  song.instrument_count = int16_t(std::min(h.instruments, kMaxS3mInstruments));
  if (song.instrument_count > 0) {
    song.instruments =
        static_cast<Instrument*>(std::calloc(size_t(song.instrument_count), sizeof(Instrument)));
    if (!song.instruments) {
      *error = "out of memory";
      return false;
    }
  }
  for (int32_t i = 0; i < song.instrument_count; ++i) {
    const int64_t at = 16 * int64_t{bytes_u16le(*b, instruments_at + 2 * i)};
    if (!instrument_read(song, b, i, at, h.unsigned_samples)) {
      *error = "out of memory";
      return false;
    }
  }
  // Pans are set last, once channel_count is known.
  channel_pans_set(song, *b, h, pan_at);
  return true;
}
