// The MOD and S3M loaders on small modules built here byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "player/classic_effects.h"
#include "player/module_loader.h"
#include "player/player.h"
#include "tests/player/load_test_support.h"

namespace {

struct LoadedSong {
  Song* song;
  explicit LoadedSong(Song* s) : song(s) {}
  ~LoadedSong() { song_free(song); }
  LoadedSong(const LoadedSong&) = delete;
  LoadedSong& operator=(const LoadedSong&) = delete;
  Song* operator->() const { return song; }
};

void put_u16be(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
void put_u16le(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put_u32le(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put_u16le(b, at, v & 0xFFFF);
  put_u16le(b, at + 2, v >> 16);
}
void put_text(std::vector<uint8_t>& b, size_t at, const char* text) {
  std::memcpy(b.data() + at, text, std::strlen(text));
}

// ---- MOD fixtures ----

struct ModSpec {
  const char* signature = "M.K.";  // null: the 15-sample form
  int32_t channels = 4;
  int32_t patterns = 1;
  uint32_t sample_bytes = 32;  // sample 1's length; the others are empty
  uint32_t loop_start = 0;     // bytes
  uint32_t loop_length = 0;    // bytes; 2 or less: no loop
  uint8_t volume = 48;
  uint8_t finetune = 0;
  bool flt8 = false;
};

constexpr size_t kModCells = 1084;

// Pattern p's cell (row, channel) in the file; FLT8 keeps two 4-channel
// halves one after the other.
size_t mod_cell_at(const ModSpec& m, size_t patterns_at, int32_t p, int32_t row, int32_t c) {
  const size_t pattern_bytes = size_t(64 * m.channels * 4);
  if (m.flt8)
    return patterns_at + pattern_bytes * size_t(p) + size_t(c / 4) * pattern_bytes / 2 +
           size_t(row * 4 + c % 4) * 4;
  return patterns_at + pattern_bytes * size_t(p) + size_t(row * m.channels + c) * 4;
}

std::vector<uint8_t> mod_bytes(const ModSpec& m) {
  const int32_t samples = m.signature ? 31 : 15;
  const size_t patterns_at = m.signature ? kModCells : 600;
  const size_t orders_at = m.signature ? 950 : 470;
  std::vector<uint8_t> b(patterns_at + size_t(m.patterns * 64 * m.channels * 4) + m.sample_bytes);
  put_text(b, 0, "fixture");
  put_text(b, 20, "sample one");
  put_u16be(b, 20 + 22, m.sample_bytes / 2);
  b[20 + 24] = m.finetune;
  b[20 + 25] = m.volume;
  put_u16be(b, 20 + 26, m.signature ? m.loop_start / 2 : m.loop_start);
  put_u16be(b, 20 + 28, m.loop_length / 2);
  for (int32_t i = 1; i < samples; ++i) put_u16be(b, size_t(20 + 30 * i + 28), 1);
  b[orders_at] = uint8_t(m.patterns);
  b[orders_at + 1] = 127;
  for (int32_t p = 0; p < m.patterns; ++p)
    b[orders_at + 2 + size_t(p)] = uint8_t(m.flt8 ? 2 * p : p);
  if (m.signature) std::memcpy(b.data() + 1080, m.signature, 4);
  // Row 0, channel 0: C-2 (period 428) with sample 1 and A04; the last
  // channel of row 1: sample 1 alone.
  const size_t first = mod_cell_at(m, patterns_at, 0, 0, 0);
  b[first] = 0x01;
  b[first + 1] = 0xAC;  // 428
  b[first + 2] = 0x1A;  // sample 1, effect A
  b[first + 3] = 0x04;
  const size_t last = mod_cell_at(m, patterns_at, 0, 1, m.channels - 1);
  b[last + 2] = 0x10;
  // The sample: a ramp of signed bytes.
  const size_t data = b.size() - m.sample_bytes;
  for (uint32_t k = 0; k < m.sample_bytes; ++k) b[data + k] = uint8_t(int8_t(k * 3 - 40));
  return b;
}

struct SignatureCase {
  const char* signature;
  int32_t channels;
  const char* tracker;
};

TEST(ModLoader, SignaturesNameTheChannelCount) {
  const SignatureCase cases[] = {
      {"M.K.", 4, "ProTracker"},     {"M!K!", 4, "ProTracker"},     {"4CHN", 4, "FastTracker"},
      {"FLT4", 4, "StarTrekker"},    {"6CHN", 6, "FastTracker"},    {"8CHN", 8, "FastTracker"},
      {"12CH", 12, "FastTracker 2"}, {"32CH", 32, "FastTracker 2"}, {"16CN", 16, "TakeTracker"},
      {"CD81", 8, "Oktalyzer"},      {"OKTA", 8, "Oktalyzer"},
  };
  for (const SignatureCase& c : cases) {
    ModSpec m;
    m.signature = c.signature;
    m.channels = c.channels;
    LoadedSong song(song_load_bytes(mod_bytes(m)));
    ASSERT_NE(song.song, nullptr) << c.signature << ": " << song_load_error();
    EXPECT_EQ(song->format, kFormatMod) << c.signature;
    EXPECT_EQ(song->channel_count, c.channels) << c.signature;
    EXPECT_STREQ(song->tracker, c.tracker) << c.signature;
    EXPECT_EQ(song->instrument_count, 31) << c.signature;
    EXPECT_EQ(song_check(*song.song), "") << c.signature;
    // Row 1's last channel names sample 1.
    EXPECT_EQ(song->patterns[0].cells[c.channels + c.channels - 1].instrument, 1) << c.signature;
  }
}

TEST(ModLoader, ReadsCellsSamplesAndTheAmigaSides) {
  ModSpec m;
  m.sample_bytes = 40;
  m.loop_start = 8;
  m.loop_length = 16;
  m.finetune = 0x0F;  // -1
  LoadedSong song(song_load_bytes(mod_bytes(m)));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  EXPECT_EQ(song->song_length, 1);
  EXPECT_EQ(song->default_speed, 6);
  EXPECT_EQ(song->default_bpm, 125);
  EXPECT_FALSE(song_linear_periods(song.song));
  const PatternCell& cell = song->patterns[0].cells[0];
  EXPECT_EQ(cell.note, 49);  // C-2 (428) plays as the table's C-4
  EXPECT_EQ(cell.instrument, 1);
  EXPECT_EQ(cell.effect, kEffectVolumeSlide);
  EXPECT_EQ(cell.parameter, 4);
  const Sample& s = *song->instruments[0].samples[0];
  EXPECT_EQ(s.length, 40u);
  EXPECT_EQ(s.loop_mode, kLoopForward);
  EXPECT_EQ(s.loop_start, 8u);
  EXPECT_EQ(s.loop_length, 16u);
  EXPECT_EQ(s.volume, 48);
  EXPECT_EQ(s.finetune, -16);
  EXPECT_EQ(s.data[1], int16_t(uint16_t(uint8_t(int8_t(3 - 40)) << 8)));
  EXPECT_EQ(s.data[24], s.data[8]);  // the loop-end patch
  // Left, right, right, left.
  EXPECT_EQ(song->channel_pan_set, 1);
  EXPECT_LT(song->channel_pan[0], 128);
  EXPECT_GT(song->channel_pan[1], 128);
  EXPECT_GT(song->channel_pan[2], 128);
  EXPECT_LT(song->channel_pan[3], 128);
  EXPECT_EQ(replay_profile_for_format(song.song)->name, std::string("protracker"));
}

TEST(ModLoader, Flt8TakesItsHalvesFromTwoPatterns) {
  ModSpec m;
  m.signature = "FLT8";
  m.channels = 8;
  m.flt8 = true;
  LoadedSong song(song_load_bytes(mod_bytes(m)));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  EXPECT_EQ(song->channel_count, 8);
  EXPECT_EQ(song->order[0], 0);
  EXPECT_EQ(song->patterns[0].cells[0].note, 49);
  EXPECT_EQ(song->patterns[0].cells[8 + 7].instrument, 1);  // row 1, channel 8
}

TEST(ModLoader, TheFifteenSampleFormLoadsAndNonModulesAreRefused) {
  ModSpec old;
  old.signature = nullptr;
  old.loop_start = 8;  // bytes in this form: only the loop is played
  old.loop_length = 16;
  {
    LoadedSong song(song_load_bytes(mod_bytes(old)));
    ASSERT_NE(song.song, nullptr) << song_load_error();
    EXPECT_EQ(song->instrument_count, 15);
    EXPECT_STREQ(song->tracker, "Soundtracker");
    const Sample& s = *song->instruments[0].samples[0];
    EXPECT_EQ(s.length, 24u);
    EXPECT_EQ(s.loop_start, 0u);
    EXPECT_EQ(s.loop_length, 16u);
  }
  // What is not plausibly a module of any format is refused, naming them.
  std::vector<uint8_t> text(4000);
  for (size_t k = 0; k < text.size(); ++k)
    text[k] = uint8_t("Lorem ipsum dolor sit amet. "[k % 28]);
  std::vector<uint8_t> volume_too_loud = mod_bytes(old);
  volume_too_loud[20 + 25] = 65;
  std::vector<uint8_t> order_past_63 = mod_bytes(old);
  order_past_63[472 + 5] = 64;
  std::vector<uint8_t> unsigned_31 = mod_bytes(ModSpec{});
  std::memcpy(unsigned_31.data() + 1080, "\0\0\0\0", 4);
  for (const std::vector<uint8_t>* bytes :
       {&text, &volume_too_loud, &order_past_63, &unsigned_31}) {
    Song* song = song_load_bytes(*bytes);
    EXPECT_EQ(song, nullptr);
    song_free(song);
    EXPECT_STREQ(song_load_error(), "not an XM, MOD or S3M module");
  }
}

TEST(ModLoader, CutFilesAreRepairedAndSaySo) {
  ModSpec m;
  m.sample_bytes = 100;
  std::vector<uint8_t> bytes = mod_bytes(m);
  bytes.resize(bytes.size() - 60);  // 40 of the sample's bytes are left
  {
    LoadedSong song(song_load_bytes(bytes));
    ASSERT_NE(song.song, nullptr) << song_load_error();
    EXPECT_EQ(song->instruments[0].samples[0]->length, 40u);
    EXPECT_NE(std::string(song_load_repairs()).find("sample 1: cut to the 40 values"),
              std::string::npos)
        << song_load_repairs();
    EXPECT_EQ(song_check(*song.song), "");
  }
  bytes.resize(kModCells + 100);  // inside the first pattern
  LoadedSong song(song_load_bytes(bytes));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  EXPECT_NE(std::string(song_load_repairs()).find("the file ends in pattern 0"), std::string::npos)
      << song_load_repairs();
  EXPECT_EQ(song->instruments[0].samples[0]->data, nullptr);
  EXPECT_EQ(song_check(*song.song), "");
}

// ---- S3M fixtures ----

struct S3mInstrument {
  uint8_t type = 1;  // 1 PCM, 2 and up AdLib
  std::vector<uint8_t> data = {0x80, 0xC0, 0x40, 0x00};
  uint8_t flags = 0;  // 1 loop, 4 16-bit
  uint32_t c4_speed = 8363;
};

struct S3mSpec {
  std::vector<uint8_t> orders = {0, 255};
  std::vector<S3mInstrument> instruments = {S3mInstrument{}};
  uint16_t sample_form = 2;      // 1 signed, 2 unsigned
  uint8_t master_volume = 0xB0;  // bit 7: stereo
  std::vector<uint8_t> channel_settings = {0, 8, 1};
  // Pattern 0's first rows, packed, each without the 0 that ends it.
  std::vector<std::vector<uint8_t>> packed_rows;
};

std::vector<uint8_t> s3m_bytes(const S3mSpec& m) {
  std::vector<uint8_t> b(0x60, 0);
  put_text(b, 0, "s3m fixture");
  b[0x1C] = 0x1A;
  b[0x1D] = 16;
  put_u16le(b, 0x20, uint32_t(m.orders.size()));
  put_u16le(b, 0x22, uint32_t(m.instruments.size()));
  put_u16le(b, 0x24, 1);
  put_u16le(b, 0x28, 0x1320);
  put_u16le(b, 0x2A, m.sample_form);
  put_text(b, 0x2C, "SCRM");
  b[0x30] = 48;
  b[0x31] = 4;
  b[0x32] = 150;
  b[0x33] = m.master_volume;
  for (size_t c = 0; c < 32; ++c)
    b[0x40 + c] = c < m.channel_settings.size() ? m.channel_settings[c] : 255;
  b.insert(b.end(), m.orders.begin(), m.orders.end());
  const size_t pointers = b.size();
  b.resize(pointers + 2 * m.instruments.size() + 2);
  auto paragraph = [&b]() {
    b.resize((b.size() + 15) / 16 * 16);
    return uint32_t(b.size() / 16);
  };
  std::vector<size_t> headers;
  for (size_t i = 0; i < m.instruments.size(); ++i) {
    put_u16le(b, pointers + 2 * i, paragraph());
    headers.push_back(b.size());
    b.resize(b.size() + 80);
    const S3mInstrument& ins = m.instruments[i];
    b[headers[i]] = ins.type;
    const uint32_t values = uint32_t(ins.data.size()) / ((ins.flags & 4) ? 2 : 1);
    put_u32le(b, headers[i] + 16, values);
    put_u32le(b, headers[i] + 20, 1);
    put_u32le(b, headers[i] + 24, values);
    b[headers[i] + 28] = 40;
    b[headers[i] + 31] = ins.flags;
    put_u32le(b, headers[i] + 32, ins.c4_speed);
    put_text(b, headers[i] + 76, ins.type == 1 ? "SCRS" : "SCRI");
  }
  put_u16le(b, pointers + 2 * m.instruments.size(), paragraph());
  std::vector<uint8_t> rows;
  for (size_t r = 0; r < 64; ++r) {
    if (r < m.packed_rows.size())
      rows.insert(rows.end(), m.packed_rows[r].begin(), m.packed_rows[r].end());
    rows.push_back(0);
  }
  const size_t pattern = b.size();
  b.resize(pattern + 2);
  put_u16le(b, pattern, uint32_t(rows.size() + 2));
  b.insert(b.end(), rows.begin(), rows.end());
  for (size_t i = 0; i < m.instruments.size(); ++i) {
    const uint32_t at = paragraph();
    b[headers[i] + 13] = uint8_t(at >> 16);
    put_u16le(b, headers[i] + 14, at & 0xFFFF);
    b.insert(b.end(), m.instruments[i].data.begin(), m.instruments[i].data.end());
  }
  return b;
}

TEST(S3mLoader, ReadsHeaderOrdersAndPatterns) {
  S3mSpec m;
  m.orders = {254, 0, 254, 0, 255, 0};
  // Row 0: channel 1 C-5, instrument 1, volume 20, effect B04 (order 4 of
  // the file: past its end marker); channel 2 a note cut; row 1 ends at once.
  m.packed_rows = {{0x20 | 0x40 | 0x80 | 1, 0x50, 1, 20, 2, 4, 0x20 | 2, 254, 0}};
  LoadedSong song(song_load_bytes(s3m_bytes(m)));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  EXPECT_EQ(song->format, kFormatS3m);
  EXPECT_STREQ(song->tracker, "Scream Tracker 3.20");
  EXPECT_EQ(song->song_length, 2);  // the markers skipped, the end at 255
  EXPECT_EQ(song->order[0], 0);
  EXPECT_EQ(song->order[1], 0);
  EXPECT_EQ(song->channel_count, 3);
  EXPECT_EQ(song->default_speed, 4);
  EXPECT_EQ(song->default_bpm, 150);
  EXPECT_EQ(song->default_global_volume, 48);
  EXPECT_EQ(song->master_volume, 0x30);
  const PatternCell& cell = song->patterns[0].cells[1];
  EXPECT_EQ(cell.note, 12 * 5 + 1);
  EXPECT_EQ(cell.instrument, 1);
  EXPECT_EQ(cell.volume_column, 0x10 + 20);
  EXPECT_EQ(cell.effect, kEffectPositionJump);
  EXPECT_EQ(cell.parameter, 2);  // the file's position 4 is past the song's 2
  EXPECT_EQ(song->patterns[0].cells[2].note, kCellKeyOff);
  // Left, right, left by the channel settings.
  EXPECT_LT(song->channel_pan[0], 128);
  EXPECT_GT(song->channel_pan[1], 128);
  EXPECT_LT(song->channel_pan[2], 128);
  EXPECT_EQ(song_check(*song.song), "");
  EXPECT_EQ(replay_profile_for_format(song.song)->name, std::string("st3"));
}

TEST(S3mLoader, SamplesSignedOrUnsignedAndSixteenBit) {
  struct Case {
    uint16_t form;
    uint8_t flags;
    std::vector<uint8_t> data;
    std::vector<int16_t> values;
  };
  const Case cases[] = {
      {2, 0, {0x80, 0xC0, 0x00}, {0, 0x4000, -0x8000}},
      {1, 0, {0x00, 0x40, 0x80}, {0, 0x4000, -0x8000}},
      {2, 4, {0x00, 0x80, 0x34, 0xC2}, {0, 0x4234}},
      {1, 4, {0x00, 0x00, 0x34, 0x42}, {0, 0x4234}},
  };
  for (const Case& c : cases) {
    S3mSpec m;
    m.sample_form = c.form;
    m.instruments[0].data = c.data;
    m.instruments[0].flags = c.flags;
    LoadedSong song(song_load_bytes(s3m_bytes(m)));
    ASSERT_NE(song.song, nullptr) << song_load_error();
    const Sample& s = *song->instruments[0].samples[0];
    ASSERT_EQ(s.length, c.values.size());
    for (size_t k = 0; k < c.values.size(); ++k)
      EXPECT_EQ(s.data[k], c.values[k])
          << "form " << c.form << " flags " << int(c.flags) << " value " << k;
  }
}

TEST(S3mLoader, AdlibInstrumentsLoadSilentAndMonoCentresTheChannels) {
  S3mSpec m;
  S3mInstrument adlib;
  adlib.type = 2;
  adlib.data.clear();
  m.instruments.push_back(adlib);
  m.master_volume = 0x30;  // mono
  LoadedSong song(song_load_bytes(s3m_bytes(m)));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  EXPECT_EQ(song->instrument_count, 2);
  EXPECT_EQ(song->adlib_instruments, 1);
  EXPECT_EQ(song->instruments[1].samples[0]->data, nullptr);
  for (int32_t c = 0; c < song->channel_count; ++c) EXPECT_EQ(song->channel_pan[c], 128);
  EXPECT_EQ(song_check(*song.song), "");
}

TEST(S3mLoader, CutFilesAreRepairedAndShortOnesRefused) {
  std::vector<uint8_t> bytes = s3m_bytes(S3mSpec{});
  bytes.resize(bytes.size() - 2);  // half of the sample
  {
    LoadedSong song(song_load_bytes(bytes));
    ASSERT_NE(song.song, nullptr) << song_load_error();
    EXPECT_EQ(song->instruments[0].samples[0]->length, 2u);
    EXPECT_NE(std::string(song_load_repairs()).find("sample 1: cut"), std::string::npos);
  }
  bytes.resize(0x50);
  Song* song = song_load_bytes(bytes);
  EXPECT_EQ(song, nullptr);
  song_free(song);
  EXPECT_STREQ(song_load_error(), "an S3M file shorter than its header");
}

}  // namespace
