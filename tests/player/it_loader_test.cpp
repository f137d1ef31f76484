// The IT loader, its decompression and the IT replay's new note actions, on
// small modules built here byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "player/classic_effects.h"
#include "player/it_loader.h"
#include "player/it_replay.h"
#include "player/it_song.h"
#include "player/player.h"
#include "player/voice.h"
#include "tests/player/load_test_support.h"
#include "tests/player/mod_s3m_fixtures.h"

namespace {

using namespace mod_s3m_fixture;

struct LoadedSong {
  Song* song;
  explicit LoadedSong(Song* s) : song(s) {}
  ~LoadedSong() { song_free(song); }
  LoadedSong(const LoadedSong&) = delete;
  LoadedSong& operator=(const LoadedSong&) = delete;
  Song* operator->() const { return song; }
};

// Bits written lowest first, as the compressed form stores them.
struct BitWriter {
  std::vector<uint8_t> bytes;
  int32_t bit = 0;
  void put(uint32_t value, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
      if (bit == 0) bytes.push_back(0);
      bytes.back() = uint8_t(bytes.back() | (((value >> k) & 1) << bit));
      bit = (bit + 1) & 7;
    }
  }
};

// One compressed 8-bit block: 1 in 9 bits, a change to 3 bits, then -1 and
// 1. Deltas 1, -1, 1: the 2.14 form plays 1, 0, 1, the 2.15 form (deltas of
// deltas) 1, 1, 2.
std::vector<uint8_t> compressed_block() {
  BitWriter w;
  w.put(1, 9);
  w.put(0x100 | 2, 9);  // width (2 + 1) = 3
  w.put(7, 3);          // -1
  w.put(1, 3);          // 1
  std::vector<uint8_t> block(2 + w.bytes.size());
  block[0] = uint8_t(w.bytes.size());
  for (size_t k = 0; k < w.bytes.size(); ++k) block[2 + k] = w.bytes[k];
  return block;
}

struct ItFixture {
  uint8_t new_note_action = kItNnaContinue;
  uint16_t flags = 0x0D;                      // stereo, instruments, linear slides
  uint8_t sample_flags = 0x01 | 0x10 | 0x20;  // data, loop, sustain loop
  // Pattern 0, channel 0: a note on rows 0 and 1 (packed with the masks'
  // memory: row 1 repeats row 0's note, instrument and volume).
  bool second_note = true;
};

constexpr size_t kInstrumentAt = 0x100;
constexpr size_t kSample1At = 0x400;
constexpr size_t kSample2At = 0x450;
constexpr size_t kPatternAt = 0x500;
constexpr size_t kMessageAt = 0x600;
constexpr size_t kData1At = 0x700;
constexpr size_t kData2At = 0x800;

std::vector<uint8_t> it_bytes(const ItFixture& f) {
  std::vector<uint8_t> b(0x900);
  put_text(b, 0, "IMPM");
  put_text(b, 4, "fixture");
  put_u16le(b, 0x20, 4);  // orders
  put_u16le(b, 0x22, 1);
  put_u16le(b, 0x24, 2);
  put_u16le(b, 0x26, 1);
  put_u16le(b, 0x28, 0x0214);
  put_u16le(b, 0x2A, 0x0214);
  put_u16le(b, 0x2C, f.flags);
  put_u16le(b, 0x2E, 1);  // a message
  b[0x30] = 128;
  b[0x31] = 48;
  b[0x32] = 3;  // speed
  b[0x33] = 125;
  b[0x34] = 128;
  put_u16le(b, 0x36, 11);
  put_u32le(b, 0x38, kMessageAt);
  for (size_t c = 0; c < 64; ++c) {
    b[0x40 + c] = 32;
    b[0x80 + c] = 64;
  }
  const uint8_t orders[4] = {0, 254, 0, 255};
  std::memcpy(b.data() + 0xC0, orders, 4);
  put_u32le(b, 0xC4, kInstrumentAt);
  put_u32le(b, 0xC8, kSample1At);
  put_u32le(b, 0xCC, kSample2At);
  put_u32le(b, 0xD0, kPatternAt);

  // The instrument: its NNA, fadeout 64, a volume envelope of 3 points with
  // a sustain point, every note on sample 1 one octave up.
  const size_t i = kInstrumentAt;
  put_text(b, i, "IMPI");
  b[i + 0x11] = f.new_note_action;
  b[i + 0x12] = kItDctOff;
  put_u16le(b, i + 0x14, 64);
  b[i + 0x17] = 60;
  b[i + 0x18] = 128;
  b[i + 0x19] = 0x80 | 32;
  put_text(b, i + 0x20, "instrument one");
  for (size_t n = 0; n < 120; ++n) {
    b[i + 0x40 + 2 * n] = uint8_t(n + 12 < 120 ? n + 12 : n);
    b[i + 0x41 + 2 * n] = 1;
  }
  const size_t env = i + 0x130;
  b[env] = kItEnvelopeOn | kItEnvelopeSustain;
  b[env + 1] = 3;
  b[env + 4] = 1;
  b[env + 5] = 1;
  const uint8_t values[3] = {64, 32, 0};
  const uint16_t ticks[3] = {0, 10, 20};
  for (size_t k = 0; k < 3; ++k) {
    b[env + 6 + 3 * k] = values[k];
    put_u16le(b, env + 7 + 3 * k, ticks[k]);
  }

  // Sample 1: 16 frames of 8-bit signed data, looped 4..12, sustained 8..16.
  const size_t s = kSample1At;
  put_text(b, s, "IMPS");
  b[s + 0x11] = 64;
  b[s + 0x12] = f.sample_flags;
  b[s + 0x13] = 40;
  put_text(b, s + 0x14, "sample one");
  b[s + 0x2E] = 1;  // signed
  put_u32le(b, s + 0x30, 16);
  put_u32le(b, s + 0x34, 4);
  put_u32le(b, s + 0x38, 12);
  put_u32le(b, s + 0x3C, 22050);
  put_u32le(b, s + 0x40, 8);
  put_u32le(b, s + 0x44, 16);
  put_u32le(b, s + 0x48, kData1At);
  for (size_t k = 0; k < 16; ++k) b[kData1At + k] = uint8_t(k * 8);

  // Sample 2: 3 frames compressed in the 2.15 form.
  const size_t t = kSample2At;
  put_text(b, t, "IMPS");
  b[t + 0x11] = 64;
  b[t + 0x12] = 0x01 | 0x08;
  b[t + 0x13] = 64;
  b[t + 0x2E] = 1 | 4;
  put_u32le(b, t + 0x30, 3);
  put_u32le(b, t + 0x3C, 8363);
  put_u32le(b, t + 0x48, kData2At);
  const std::vector<uint8_t> block = compressed_block();
  std::memcpy(b.data() + kData2At, block.data(), block.size());

  // Pattern 0: 4 rows.
  // Row 0: C-5, instrument 1, volume 30, S00; row 1 the same from the masks'
  // memory, or nothing.
  std::vector<uint8_t> packed = {0x81, 0x0F, 60, 1, 30, 19, 0x00, 0x00, 0x00, 0x00, 0x00};
  if (f.second_note) packed = {0x81, 0x0F, 60, 1, 30, 19, 0x00, 0x00, 0x81, 0x70, 0x00, 0x00, 0x00};
  put_u16le(b, kPatternAt, uint32_t(packed.size()));
  put_u16le(b, kPatternAt + 2, 4);
  std::memcpy(b.data() + kPatternAt + 8, packed.data(), packed.size());
  put_text(b, kMessageAt, "two\rlines!");
  return b;
}

TEST(ItLoader, ReadsHeaderOrdersInstrumentsSamplesAndPatterns) {
  LoadedSong song(song_load_bytes(it_bytes(ItFixture{})));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  EXPECT_EQ(song_check(*song.song), "");
  EXPECT_EQ(song->format, kFormatIt);
  EXPECT_STREQ(song->tracker, "Impulse Tracker 2.14");
  EXPECT_EQ(song->channel_count, 1);
  EXPECT_EQ(song->song_length, 2);  // the marker dropped, the list ended at 255
  EXPECT_EQ(song->default_speed, 3);
  EXPECT_EQ(song->default_global_volume, 128);
  EXPECT_EQ(replay_profile_for_format(song.song), &kReplayImpulseTracker);
  const ItModule& it = *song->it;
  EXPECT_EQ(it.message, "two\nlines!\n");
  EXPECT_EQ(it.mix_volume, 48);
  ASSERT_EQ(it.instruments.size(), 1u);
  const ItInstrument& ins = it.instruments[0];
  EXPECT_EQ(ins.name, "instrument one");
  EXPECT_EQ(ins.new_note_action, kItNnaContinue);
  EXPECT_EQ(ins.fadeout, 64);
  EXPECT_EQ(ins.note_map[60], 72);
  EXPECT_EQ(ins.sample_map[60], 1);
  EXPECT_EQ(ins.volume.points, 3);
  EXPECT_EQ(ins.volume.tick[2], 20);
  EXPECT_EQ(ins.volume.value[1], 32);
  EXPECT_EQ(ins.volume.sustain_start, 1);
  ASSERT_EQ(it.samples.size(), 2u);
  const ItSample& s = it.samples[0];
  EXPECT_EQ(s.c5_speed, 22050u);
  EXPECT_EQ(s.volume, 40);
  ASSERT_NE(s.sound, nullptr);
  EXPECT_EQ(s.sound->length, 16u);
  EXPECT_EQ(s.sound->loop_start, 4u);
  EXPECT_EQ(s.sound->loop_length, 8u);
  EXPECT_EQ(s.sound->data[3], 24 * 256);
  ASSERT_NE(s.sustained, nullptr);
  EXPECT_EQ(s.sustained->loop_start, 8u);
  EXPECT_EQ(s.sustained->loop_length, 8u);
  // Row 1 takes its note, instrument and volume from the masks' memory.
  const PatternCell* cells = song->patterns[0].cells;
  ASSERT_EQ(song->patterns[0].rows, 4);
  for (int32_t row : {0, 1}) {
    EXPECT_EQ(cells[row].note, 61) << row;
    EXPECT_EQ(cells[row].instrument, 1) << row;
    EXPECT_EQ(cells[row].volume_column, 31) << row;
  }
  EXPECT_EQ(cells[0].effect, 19);
  EXPECT_EQ(cells[1].effect, 0);
  EXPECT_EQ(cells[2].note, 0);
}

TEST(ItLoader, DecompressesBothCompressedForms) {
  const std::vector<uint8_t> block = compressed_block();
  for (const bool it215 : {false, true}) {
    int16_t out[3] = {};
    const int64_t used = it_decompress(block.data(), int64_t(block.size()), out, 3, false, it215);
    EXPECT_EQ(used, int64_t(block.size())) << it215;
    const int16_t expected[2][3] = {{256, 0, 256}, {256, 256, 512}};
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(out[k], expected[it215][k]) << it215 << " " << k;
  }
  // A block cut short is refused rather than read past.
  int16_t out[3] = {};
  EXPECT_LT(it_decompress(block.data(), 3, out, 3, false, false), 0);
  // The loader stores the 2.15 sample as it decodes.
  LoadedSong song(song_load_bytes(it_bytes(ItFixture{})));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  const Sample* sound = song->it->samples[1].sound;
  ASSERT_EQ(sound->length, 3u);
  EXPECT_EQ(sound->data[2], 512);
}

struct RefusalCase {
  const char* name;
  size_t at;  // where the value goes; the file is cut to `cut` bytes when set
  uint32_t value;
  size_t cut;
  const char* error;  // null: loads, with what the file lacks read as empty
};

TEST(ItLoader, RefusesTruncatedAndHostileHeaders) {
  const RefusalCase cases[] = {
      {"shorter than its header", 0, 0, 0xBF, "an IT file shorter than its header"},
      {"too many orders", 0x20, 300, 0, "more than 256 orders or patterns"},
      {"too many patterns", 0x26, 257, 0, "more than 256 orders or patterns"},
      {"too many instruments", 0x22, 100, 0, "more than 99 instruments or samples"},
      {"too many samples", 0x24, 200, 0, "more than 99 instruments or samples"},
      {"instrument past the end", 0xC4, 0x7FFFFFF0, 0, nullptr},
      {"sample past the end", 0xC8, 0xFFFFFFF0, 0, nullptr},
      {"pattern past the end", 0xD0, 0x10000000, 0, nullptr},
      {"sample data past the end", kSample1At + 0x48, 0x10000000, 0, nullptr},
      {"huge sample length", kSample1At + 0x30, 0xFFFFFFFF, 0, nullptr},
      {"compressed sample past the memory bound", kSample2At + 0x30, 1u << 26, 0,
       "the module would take more memory than its file size allows"},
      {"cut in the pattern", 0, 0, kPatternAt + 10, nullptr},
      {"envelope of 200 points", kInstrumentAt + 0x131, 200, 0, nullptr},
  };
  for (const RefusalCase& c : cases) {
    std::vector<uint8_t> bytes = it_bytes(ItFixture{});
    if (c.cut != 0) {
      bytes.resize(c.cut);
    } else if (c.at == 0x20 || c.at == 0x22 || c.at == 0x24 || c.at == 0x26) {
      put_u16le(bytes, c.at, c.value);
    } else if (c.at == kInstrumentAt + 0x131) {
      bytes[c.at] = uint8_t(c.value);
    } else {
      put_u32le(bytes, c.at, c.value);
    }
    Song* song = song_load_bytes(bytes);
    if (c.error != nullptr) {
      EXPECT_EQ(song, nullptr) << c.name;
      EXPECT_STREQ(song_load_error(), c.error) << c.name;
    } else {
      ASSERT_NE(song, nullptr) << c.name << ": " << song_load_error();
      EXPECT_EQ(song_check(*song), "") << c.name;
    }
    song_free(song);
  }
}

// The fixture's two notes on channel 0 under a new note action, ticked to
// row 1's third tick: where the first note has gone.
int32_t background_voices_after_second_note(uint8_t action) {
  ItFixture f;
  f.new_note_action = action;
  Song* song = song_load_bytes(it_bytes(f));
  if (song == nullptr) return -1;
  song_set_replay_profile(song, replay_profile_for_format(song));
  song_play(song);
  for (int32_t tick = 0; tick < 6; ++tick) song_tick(song);
  int32_t sounding = 0;
  for (int32_t v = song->channel_count; v < kVoiceCount; ++v) {
    const Voice& voice = g_voices[v];
    if (voice.sample != nullptr && voice.volume > 0) {
      EXPECT_EQ(voice_channel(&voice), 0);  // it belongs to its channel, for mutes and stems
      ++sounding;
    }
  }
  song_free(song);
  return sounding;
}

TEST(ItReplay, NewNoteActionsKeepOrEndTheOldNote) {
  ASSERT_TRUE(player_open_offline(44100));
  EXPECT_EQ(background_voices_after_second_note(kItNnaContinue), 1);
  EXPECT_EQ(background_voices_after_second_note(kItNnaNoteOff), 1);   // released, fading
  EXPECT_EQ(background_voices_after_second_note(kItNnaNoteFade), 1);  // fading by 64 a tick
  EXPECT_EQ(background_voices_after_second_note(kItNnaCut), 0);
  player_close();
}

}  // namespace
