// The XM loader on small modules built by the XM writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "player/player.h"
#include "tests/player/load_test_support.h"
#include "tools/common/xm_writer.h"

namespace {

// Frees a loaded song when the test ends.
struct LoadedSong {
  // The destructor runs even when an ASSERT returns early with a null song, and song_free accepts
  // null, as the last test checks.
  Song* song;
  explicit LoadedSong(Song* s) : song(s) {}
  ~LoadedSong() { song_free(song); }
  // Lets a test write song->field to read the Song's members directly.
  Song* operator->() const { return song; }
};

// Builds a module with one empty 64-row pattern over the given channels, default 4, and no
// instruments; the tests change fields from there.
XmModuleLayout module_with_pattern(int32_t channels = 4) {
  XmModuleLayout m;
  m.channel_count = uint16_t(channels);
  m.patterns.push_back(xm_pattern(64, channels));
  return m;
}

XmSampleLayout sample_of(std::vector<int16_t> values, bool sixteen_bit = false) {
  XmSampleLayout s;
  s.values = std::move(values);
  s.sixteen_bit = sixteen_bit;
  return s;
}

// A module with one instrument holding the given samples.
XmModuleLayout module_with_samples(std::vector<XmSampleLayout> samples) {
  XmModuleLayout m = module_with_pattern();
  XmInstrumentLayout ins;
  ins.samples = std::move(samples);
  m.instruments.push_back(ins);
  return m;
}

// Gives count values k * step - 16000, each distinct, so a value's position can be checked. For
// example, ramp(300, 101) ends at 299 * 101 - 16000 = 14199, which still fits in 16 bits.
std::vector<int16_t> ramp(int32_t count, int32_t step) {
  std::vector<int16_t> values(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) values[size_t(k)] = int16_t(k * step - 16000);
  return values;
}

TEST(XmLoader, ReadsTheHeader) {
  XmModuleLayout m = module_with_pattern(6);
  // Pattern 1 has 32 rows, so the check on patterns[1] shows each pattern keeps its own row count.
  m.patterns.push_back(xm_pattern(32, 6));
  m.order = {1, 0, 1};
  m.restart_position = 2;
  m.speed = 3;
  m.bpm = 140;
  m.flags = 0;
  m.instruments.resize(2);
  // song_load_bytes loads from the bytes the XM writer produced, with no file involved.
  LoadedSong song(song_load_bytes(xm_write(m)));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  EXPECT_STREQ(song_load_error(), "");
  // A song loaded alone links to itself both ways.
  EXPECT_EQ(song->next, song.song);
  EXPECT_EQ(song->prev, song.song);
  EXPECT_EQ(song->song_length, 3);
  EXPECT_EQ(song->restart_position, 2);
  EXPECT_EQ(song->channel_count, 6);
  // order_pattern_count is one past the highest pattern the order names, so order {1, 0, 1} gives
  // 2.
  EXPECT_EQ(song->order_pattern_count, 2);
  EXPECT_EQ(song->pattern_count, 2);
  EXPECT_EQ(song->instrument_count, 2);
  EXPECT_EQ(song->flags, 0);
  EXPECT_EQ(song->default_speed, 3);
  EXPECT_EQ(song->default_bpm, 140);
  EXPECT_EQ(song->order[0], 1);
  EXPECT_EQ(song->order[2], 1);
  // The module sets no global volume, and the loaded song starts at 64.
  EXPECT_EQ(song->default_global_volume, 64);
  EXPECT_EQ(song->tick_function, &song_tick);
  EXPECT_EQ(song->patterns[1].rows, 32);
  // Loading allocates no channels, so the pointer stays null.
  EXPECT_EQ(song->channels, nullptr);
  EXPECT_EQ(song_check(*song.song), "");
}

TEST(XmLoader, RefusesAWrongSignature) {
  // Each signature differs from the valid one by one change: the last character, the case of a
  // letter, or a shifted start. Each is refused as no known format.
  for (const char* signature : {"Extended Module:_", "Extended module: ", "xtended Module: E"}) {
    XmModuleLayout m = module_with_pattern();
    m.signature = signature;
    EXPECT_EQ(song_load_bytes(xm_write(m)), nullptr) << signature;
    EXPECT_STREQ(song_load_error(), "not an XM, MOD, S3M or IT module");
  }
  // Empty input is refused with the same message.
  EXPECT_EQ(song_load_bytes({}), nullptr);
  EXPECT_STREQ(song_load_error(), "not an XM, MOD, S3M or IT module");
}

TEST(XmLoader, DecodesCellsOfBothPackings) {
  XmModuleLayout m = module_with_pattern(2);
  const int ch = 2;
  XmPatternLayout& p = m.patterns[0];
  xm_cell(p, ch, 0, 0) = {49, 3, 0x40, 0x0F, 0x06};  // all five: written unpacked
  xm_cell(p, ch, 0, 1) = {97, 0, 0, 0, 0};           // key off
  xm_cell(p, ch, 1, 0) = {12, 129, 0, 0, 0};         // instrument above 128
  xm_cell(p, ch, 1, 1) = {0, 0, 0, 0x0C, 0x20};      // effect and parameter only
  xm_cell(p, ch, 2, 0) = {98, 1, 0, 36, 0x55};       // note above 97, effect above 35
  xm_cell(p, ch, 63, 1) = {96, 128, 0x10, 35, 0xFF};
  LoadedSong song(song_load_bytes(xm_write(m)));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  struct Expected {
    int row, channel;
    PatternCell cell;
  };
  // Key off, 97, loads as note 255. Instrument 129 drops to 0 while its note stays. Note 98 drops
  // to 0, and effect 36 clears both effect and parameter, while instrument 1 stays. Row 63 keeps
  // 96, 128 and effect 35, the highest values accepted. Row 62, never written, is all zero.
  const Expected expected[] = {
      {0, 0, {49, 3, 0x40, 0x0F, 0x06}}, {0, 1, {255, 0, 0, 0, 0}},
      {1, 0, {12, 0, 0, 0, 0}},          {1, 1, {0, 0, 0, 0x0C, 0x20}},
      {2, 0, {0, 1, 0, 0, 0}},           {63, 1, {96, 128, 0x10, 35, 0xFF}},
      {62, 1, {0, 0, 0, 0, 0}},
  };
  for (const Expected& e : expected) {
    // Cells are stored row by row: index row * channels + channel.
    const PatternCell& c = song->patterns[0].cells[e.row * ch + e.channel];
    EXPECT_EQ(std::memcmp(&c, &e.cell, sizeof c), 0) << "row " << e.row << " channel " << e.channel;
  }
}

TEST(XmLoader, OrderNamingMissingPatternsGetsEmptyPatterns) {
  XmModuleLayout m;
  m.channel_count = 2;
  // The file holds patterns 0 to 6.
  for (int k = 0; k < 7; ++k) m.patterns.push_back(xm_pattern(16, 2));
  m.order = {0, 9, 3};
  m.order.resize(20, 200);  // beyond song_length: not looked at
  m.song_length = 3;
  LoadedSong song(song_load_bytes(xm_write(m)));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  // The order names pattern 9, so the count becomes 10, and patterns 7, 8 and 9 are made empty
  // with 64 rows. The 200 entries past song_length do not count.
  EXPECT_EQ(song->order_pattern_count, 10);
  EXPECT_EQ(song->pattern_count, 10);
  for (int p = 7; p < 10; ++p) {
    EXPECT_EQ(song->patterns[p].rows, 64);
    ASSERT_NE(song->patterns[p].cells, nullptr);
    // Cell 64 * 2 - 1 = 127, the last one, shows that the whole block exists and is empty.
    EXPECT_EQ(song->patterns[p].cells[64 * 2 - 1].note, 0);
  }
  EXPECT_EQ(song_check(*song.song), "");
}

TEST(XmLoader, RepairsWhatTheReplayCouldNotWalk) {
  struct Case {
    const char* name;
    int32_t song_length;
    uint16_t restart;
    int32_t first_rows;
    uint16_t bpm;
    int16_t want_length, want_restart, want_bpm;
    int32_t want_rows;
  };
  // Length 0 becomes 1, and length 300 becomes 256. A restart equal to the length, or 0x8000
  // (negative when read as a signed 16-bit value), becomes 0. A pattern of 0 rows gets 64 rows.
  // Tempo 0 becomes 125.
  const Case cases[] = {
      {"song length 0", 0, 0, 16, 125, 1, 0, 125, 16},
      {"song length above 256", 300, 0, 16, 125, 256, 0, 125, 16},
      {"restart at the length", 2, 2, 16, 125, 2, 0, 125, 16},
      {"restart negative", 2, 0x8000, 16, 125, 2, 0, 125, 16},
      {"pattern of 0 rows", 1, 0, 0, 125, 1, 0, 125, 64},
      {"tempo 0", 1, 0, 16, 0, 1, 0, 125, 16},
  };
  for (const Case& c : cases) {
    XmModuleLayout m;
    m.channel_count = 3;
    XmPatternLayout p = xm_pattern(c.first_rows, 3);
    // A 0-row pattern is written with no packed data.
    p.empty_packed = c.first_rows == 0;
    m.patterns.push_back(p);
    m.order = {0, 0};
    m.song_length = c.song_length;
    m.restart_position = c.restart;
    m.bpm = c.bpm;
    LoadedSong song(song_load_bytes(xm_write(m)));
    // Every one of these is repaired, not refused, and the repaired song must still pass
    // song_check.
    ASSERT_NE(song.song, nullptr) << c.name << ": " << song_load_error();
    EXPECT_EQ(song->song_length, c.want_length) << c.name;
    EXPECT_EQ(song->restart_position, c.want_restart) << c.name;
    EXPECT_EQ(song->default_bpm, c.want_bpm) << c.name;
    EXPECT_EQ(song->patterns[0].rows, c.want_rows) << c.name;
    EXPECT_EQ(song_check(*song.song), "") << c.name;
  }
}

TEST(XmLoader, RefusesSizesBeyondLimitsOrFile) {
  struct Case {
    const char* reason;
    XmModuleLayout module;
  };
  std::vector<Case> cases;
  auto add = [&](const char* reason, auto change) {
    // Each case starts from a module with one instrument holding a 100-value sample and changes
    // one thing, so only that limit is crossed.
    XmModuleLayout m = module_with_samples({sample_of(ramp(100, 1))});
    change(m);
    cases.push_back({reason, m});
  };
  add("a channel count outside 1..256", [](XmModuleLayout& m) { m.channel_count = 0; });
  add("a channel count outside 1..256", [](XmModuleLayout& m) { m.channel_count = 257; });
  // The header's pattern count is set above 256 regardless of the patterns actually written.
  add("more than 256 patterns", [](XmModuleLayout& m) { m.pattern_count = 257; });
  add("a pattern has more than 256 rows",
      [](XmModuleLayout& m) { m.patterns[0] = xm_pattern(257, m.channel_count); });
  constexpr char kOverBudget[] = "the module would take more memory than its file size allows";
  add(kOverBudget, [](XmModuleLayout& m) {
    // 256 patterns of 65536 cells, each a note and one-byte empty cells:
    // 84 MB of cells from 16.8 MB (the packed size is cut to 16 bits, and
    // the cells are read whatever it says).
    m.channel_count = 256;
    XmPatternLayout p = xm_pattern(256, 1);
    // 0x81 followed by note 49 fills the first cell in two bytes, and the remaining 65535 bytes of
    // 0x80 fill the other 65535 cells: 65536 cells in 65537 bytes. A 16-bit size field reads this
    // as 1.
    p.raw_packed.assign(65537, 0x80);
    p.raw_packed[0] = 0x81;
    p.raw_packed[1] = 49;
    m.patterns.assign(256, p);
    m.instruments.clear();
  });
  add("a pattern has more than 256 rows", [](XmModuleLayout& m) {
    m.version = 0x0103;  // rows in 16 bits, as in 1.04
    m.patterns[0] = xm_pattern(300, m.channel_count);
  });
  for (Case& c : cases) {
    // Each refusal returns null and leaves its reason as the load error.
    EXPECT_EQ(song_load_bytes(xm_write(c.module)), nullptr) << c.reason;
    EXPECT_STREQ(song_load_error(), c.reason);
  }
}

TEST(XmLoader, PatternsWithNothingInThemShareTheEmptyBlock) {
  for (const uint16_t version : {uint16_t{0x0104}, uint16_t{0x0102}}) {
    XmModuleLayout m;
    m.version = version;
    m.channel_count = 256;
    // Four patterns: 256 rows with no packed data, 0 rows with none, 255 rows of empty cells, and
    // 16 rows with one note in the last channel.
    XmPatternLayout no_data = xm_pattern(256, 256);
    no_data.empty_packed = true;
    XmPatternLayout no_rows = xm_pattern(0, 256);
    no_rows.empty_packed = true;
    XmPatternLayout one_note = xm_pattern(16, 256);
    xm_cell(one_note, 256, 15, 255) = {49, 1, 0, 0, 0};
    // Every cell written, each as the one byte of an empty packed cell.
    m.patterns = {no_data, no_rows, xm_pattern(255, 256), one_note};
    // The order names pattern 5, so patterns 4 and 5 are made with 64 rows, giving 6 in all.
    m.order = {0, 1, 2, 3, 5};
    LoadedSong song(song_load_bytes(xm_write(m)));
    ASSERT_NE(song.song, nullptr) << song_load_error();
    // Empty and missing patterns are not reported as repairs.
    EXPECT_STREQ(song_load_repairs(), "") << version;
    // 1.02 keeps rows - 1 in a byte: 0 rows reads as 256.
    const int32_t want_rows[] = {256, version == 0x0102 ? 256 : 64, 255, 16, 64, 64};
    ASSERT_EQ(song->pattern_count, 6);
    for (int32_t p = 0; p < 6; ++p) {
      EXPECT_EQ(song->patterns[p].rows, want_rows[p]) << version << " pattern " << p;
      // Every pattern except 3, the only one holding a note, points at the shared
      // g_empty_pattern_cells rather than at cells of its own.
      EXPECT_EQ(song->patterns[p].cells == g_empty_pattern_cells, p != 3)
          << version << " pattern " << p;
    }
    EXPECT_EQ(song->patterns[3].cells[15 * 256 + 255].note, 49);
    EXPECT_EQ(song_check(*song.song), "");
  }
  // The block stays empty: nothing wrote into it.
  for (const PatternCell& cell : g_empty_pattern_cells) {
    ASSERT_EQ(cell.note | cell.instrument | cell.volume_column | cell.effect | cell.parameter, 0);
  }
}

TEST(XmLoader, RepairsWhatTheFileLacks) {
  struct Case {
    const char* name;
    XmModuleLayout module;
    size_t cut;                      // bytes taken off the end of the file
    std::vector<std::string> lines;  // of song_load_repairs, in order
    uint32_t length, loop_start, loop_length;
    uint8_t loop_mode;  // of instrument 1, sample 1
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, size_t cut, std::vector<std::string> lines, uint32_t length,
                 uint32_t loop_start, uint32_t loop_length, uint8_t loop_mode, auto change) {
    // Each case holds one 16-bit sample of 300 values (600 bytes), last in the file, so a cut from
    // the end takes sample bytes first.
    XmModuleLayout m = module_with_samples({sample_of(ramp(300, 101), true)});
    change(m.instruments[0].samples[0], m);
    cases.push_back({name, m, cut, lines, length, loop_start, loop_length, loop_mode});
  };
  const auto nothing = [](XmSampleLayout&, XmModuleLayout&) {};
  const auto looped = [](XmSampleLayout& s, XmModuleLayout&) {
    s.loop_type = 1;
    s.loop_start = 100;
    s.loop_length = 150;
  };
  // Loop type 1 loads as mode 2. Without a loop, the mode is 1, the loop start is 0, and the loop
  // length covers the whole sample.
  add("whole", 0, {}, 300, 100, 150, 2, looped);
  // 550 bytes give 275 values, and the loop ending at 250 still fits.
  add("cut after the loop", 50,
      {"instrument 1, sample 1: cut to the 550 bytes the file holds (600 declared)"}, 275, 100, 150,
      2, looped);
  // 199 bytes remain, reported as 198 because a 16-bit value needs two. That gives 99 values, so
  // the loop starting at 100 is dropped.
  add("cut inside the loop", 401,
      {"instrument 1, sample 1: cut to the 198 bytes the file holds (600 declared)"}, 99, 0, 99, 1,
      looped);
  // 400 bytes give 200 values, so the loop from 100 is cut to end there, 100 values long.
  add("cut before the loop", 200,
      {"instrument 1, sample 1: cut to the 400 bytes the file holds (600 declared)"}, 200, 100, 100,
      2, looped);
  add("cut to nothing", 600,
      {"instrument 1, sample 1: cut to the 0 bytes the file holds (600 declared)"}, 0, 0, 0, 1,
      nothing);
  add("length beyond the file", 0,
      {"instrument 1, sample 1: cut to the 600 bytes the file holds (4294967280 declared)"}, 300, 0,
      300, 1, [](XmSampleLayout& s, XmModuleLayout&) { s.length_bytes = 0xFFFFFFF0; });
  // ADPCM declares 16 table bytes plus half a byte per value, rounded up: (4294967280 + 1) / 2 +
  // 16 = 2147483656. The file holds 16 + 50 = 66 bytes, enough for all 100 values.
  add("ADPCM length beyond the file", 0,
      {"instrument 1, sample 1: cut to the 66 bytes the file holds (2147483656 declared)"}, 100, 0,
      100, 1, [](XmSampleLayout& s, XmModuleLayout&) {
        s = sample_of(ramp(100, 1));
        s.adpcm = true;
        s.length_bytes = 0xFFFFFFF0;
      });
  std::vector<std::string> sixteen;
  for (int j = 1; j <= 16; ++j) {
    sixteen.push_back("instrument 1, sample " + std::to_string(j) +
                      ": cut to the 0 bytes the file holds (1000 declared)");
  }
  // Sixteen samples each declare 1000 bytes and have none written. Each gets its own repair line,
  // in sample order.
  add("sixteen samples without data", 0, sixteen, 0, 0, 0, 1,
      [](XmSampleLayout& s, XmModuleLayout& m) {
        s = sample_of({1, 2, 3});
        s.omit_data = true;
        s.length_bytes = 1000;
        m.instruments[0].samples.assign(16, s);
      });
  for (const Case& c : cases) {
    // Both versions must give the same repairs and the same sample.
    for (const uint16_t version : {uint16_t{0x0104}, uint16_t{0x0103}}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(version));
      XmModuleLayout m = c.module;
      m.version = version;
      std::vector<uint8_t> bytes = xm_write(m);
      // The cut takes bytes off the end, where the sample data lies.
      bytes.resize(bytes.size() - c.cut);
      LoadedSong song(song_load_bytes(bytes));
      ASSERT_NE(song.song, nullptr) << song_load_error();
      std::string want;
      // Each repair line ends with a newline, including the last.
      for (const std::string& line : c.lines) want += line + "\n";
      EXPECT_EQ(song_load_repairs(), want);
      const Sample& s = *song->instruments[0].samples[0];
      EXPECT_EQ(s.length, c.length);
      EXPECT_EQ(s.loop_start, c.loop_start);
      EXPECT_EQ(s.loop_length, c.loop_length);
      EXPECT_EQ(s.loop_mode, c.loop_mode);
      // Data exists exactly when the sample has values.
      EXPECT_EQ(s.data == nullptr, c.length == 0);
      // The values kept are the file's.
      if (c.length > 0 && m.instruments[0].samples[0].sixteen_bit) {
        EXPECT_EQ(s.data[c.length - 1], int16_t((c.length - 1) * 101 - 16000));
      }
      EXPECT_EQ(song_check(*song.song), "");
    }
  }
}

// A stream that stops delivering at a byte (as the file stream does once a
// stop is requested), while its size says more is there.
int32_t g_delivered_until = 0;
// Reads no further than g_delivered_until. At position at, a request for count bytes becomes
// min(count, limit - at), never below 0.
int32_t reads_until_then(void* buffer, int32_t count, void* stream) {
  const int32_t at = memory_stream_tell(stream);
  return memory_stream_read(buffer, std::max(0, std::min(count, g_delivered_until - at)), stream);
}

TEST(XmLoader, AStreamThatStopsDeliveringCutsTheSampleBeingRead) {
  struct Case {
    const char* name;
    bool sixteen_bit, adpcm;
    uint32_t delivered;    // bytes of its data
    uint32_t want_length;  // of its 3 million values
  };
  // 8-bit data gives one value per byte. 16-bit: 2 MiB + 101 bytes give 1 MiB + 50 values, and the
  // odd byte is dropped. ADPCM: after the 16-byte table, each byte gives two values.
  const Case cases[] = {
      {"8-bit", false, false, (2u << 20) + 100, (2u << 20) + 100},
      {"16-bit", true, false, (2u << 20) + 101, (1u << 20) + 50},
      {"ADPCM", false, true, 16 + (1u << 20) + 100, 2 * ((1u << 20) + 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 3,000,000 values take 3,000,000 bytes as 8-bit, 6,000,000 as 16-bit, or 16 + 1,500,000 as
    // ADPCM.
    XmSampleLayout s = sample_of(std::vector<int16_t>(3000000, 0), c.sixteen_bit);
    s.adpcm = c.adpcm;
    s.loop_type = 1;
    s.loop_start = 100;
    s.loop_length = 2900000;
    XmModuleLayout m = module_with_samples({s, sample_of({1, 2, 3})});
    const std::vector<uint8_t> bytes = xm_write(m);
    // The file ends with the second sample's 3 bytes, so the first sample's data starts its own
    // size plus 3 bytes before the end.
    const size_t data_start = bytes.size() - 3 -
                              (c.adpcm         ? 16 + 1500000
                               : c.sixteen_bit ? 6000000
                                               : 3000000);
    g_delivered_until = int32_t(data_start + c.delivered);
    memory_stream_set_data(bytes.data(), int32_t(bytes.size()));
    // Only the read is replaced; open, close, seek and tell stay the memory stream's.
    player_set_stream_callbacks(memory_stream_open, memory_stream_close, reads_until_then,
                                memory_stream_seek, memory_stream_tell);
    LoadedSong song(song_load("module", nullptr));
    ASSERT_NE(song.song, nullptr) << song_load_error();
    const Sample& cut = *song->instruments[0].samples[0];
    EXPECT_EQ(cut.length, c.want_length);
    EXPECT_EQ(cut.loop_start, 100u);
    // The loop is kept but cut to end where the values end.
    EXPECT_EQ(cut.loop_length, c.want_length - 100);
    // Nothing is delivered for the second sample, so it loads empty.
    EXPECT_EQ(song->instruments[0].samples[1]->length, 0u);
    const std::string repairs = song_load_repairs();
    // The cut must be the first line of the repairs, which find reports as position 0.
    EXPECT_EQ(repairs.find("instrument 1, sample 1: cut to the " + std::to_string(c.want_length) +
                           " values read (3000000 expected)\n"),
              0u)
        << repairs;
    EXPECT_EQ(song_check(*song.song), "");
  }
}

// An instrument's slots hold 16 samples; up to 240 more are kept beside them
// for keymaps that name them, and any past 256 are read past. What follows
// is found either way.
TEST(XmLoader, SamplesPast16AreKeptBesideTheSlots) {
  struct Case {
    int32_t file_samples;
    int32_t more_kept;
    const char* repairs;
  };
  // With 17 samples, 1 is kept beside the slots and no repair is reported. With 300, 240 are kept
  // (the 256 - 16 there is room for) and the drop is reported.
  const Case cases[] = {
      {17, 1, ""},
      {300, 240, "instrument 1: 300 samples, the first 256 kept\n"},
  };
  for (const uint16_t version : {uint16_t{0x0104}, uint16_t{0x0102}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(version) + " " + std::to_string(c.file_samples));
      XmModuleLayout m = module_with_pattern();
      m.version = version;
      m.instruments.resize(2);
      // Every sample is first a 10-value 16-bit ramp; the two lines below change the last one and
      // sample 16.
      m.instruments[0].samples.assign(size_t(c.file_samples), sample_of(ramp(10, 1), true));
      m.instruments[0].samples.back() = sample_of(ramp(30, 5), true);  // past 256: read past
      m.instruments[0].samples[16] = sample_of(ramp(1000, 1));         // 8-bit, the largest
      m.instruments[1].samples = {sample_of(ramp(40, 7), true)};
      LoadedSong song(song_load_bytes(xm_write(m)));
      ASSERT_NE(song.song, nullptr) << song_load_error();
      EXPECT_STREQ(song_load_repairs(), c.repairs);
      const Instrument& first = song->instruments[0];
      EXPECT_EQ(first.sample_count, 16);
      // more_samples[0] is file sample 16, the first past the slots.
      ASSERT_EQ(first.more_sample_count, c.more_kept);
      EXPECT_EQ(first.more_samples[0]->length, 1000u);
      // With 17 samples, sample 16 is also the last, so the last kept is the 1000-value one. With
      // 300, the last kept is sample 255, a 10-value one, and the 30-value sample 299 is read
      // past.
      const uint32_t last_kept = c.file_samples <= 256 ? 1000u : 10u;
      EXPECT_EQ(first.more_samples[c.more_kept - 1]->length, last_kept);
      const Instrument& next = song->instruments[1];
      ASSERT_EQ(next.sample_count, 1);
      // Instrument 2 loads with its values intact only if the stream ends exactly after instrument
      // 1's skipped samples.
      EXPECT_EQ(next.samples[0]->length, 40u);
      EXPECT_EQ(next.samples[0]->data[39], 39 * 7 - 16000);
      EXPECT_EQ(song_check(*song.song), "");
    }
  }
}

TEST(XmLoader, InstrumentsPast128AreIgnored) {
  for (const uint16_t version : {uint16_t{0x0104}, uint16_t{0x0102}}) {
    SCOPED_TRACE(version);
    XmModuleLayout m = module_with_pattern();
    // This cell names instrument 128, the highest a cell keeps.
    xm_cell(m.patterns[0], 4, 1, 2) = {50, 128, 0, 0, 0};
    m.version = version;
    m.instruments.resize(200);
    m.instruments[127].samples = {sample_of(ramp(40, 3), true)};
    m.instruments[128].samples = {sample_of(ramp(40, 5), true)};
    m.instruments[199].samples = {sample_of(ramp(40, 7))};
    LoadedSong song(song_load_bytes(xm_write(m)));
    ASSERT_NE(song.song, nullptr) << song_load_error();
    // 200 are declared and 128 kept; instruments 128 to 199 are read past.
    EXPECT_STREQ(song_load_repairs(), "200 instruments declared: those past 128 ignored\n");
    EXPECT_EQ(song->instrument_count, 128);
    const Instrument& last = song->instruments[127];
    ASSERT_EQ(last.sample_count, 1);
    EXPECT_EQ(last.samples[0]->length, 40u);
    // 39 * 3 - 16000 = -15883, the last value of instrument 128 as the file numbers it.
    EXPECT_EQ(last.samples[0]->data[39], 39 * 3 - 16000);
    // The patterns after the headers of the older layout are found.
    EXPECT_EQ(song->patterns[0].cells[1 * 4 + 2].note, 50);
    EXPECT_EQ(song->patterns[0].cells[1 * 4 + 2].instrument, 128);
    EXPECT_EQ(song_check(*song.song), "");
  }
  // The count read as unsigned: 0x8000 is no negative count.
  XmModuleLayout m = module_with_pattern();
  m.instrument_count = 0x8000;
  LoadedSong song(song_load_bytes(xm_write(m)));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  EXPECT_EQ(song->instrument_count, 128);
  EXPECT_NE(std::string(song_load_repairs()).find("32768 instruments declared"), std::string::npos);
  EXPECT_EQ(song_check(*song.song), "");
}

TEST(XmLoader, InstrumentWithoutSamplesSkipsToItsHeaderSize) {
  XmModuleLayout m = module_with_pattern();
  XmInstrumentLayout empty;
  empty.header_size = 100;  // FT2 writes 263; any size is followed
  empty.keymap.fill(5);     // not written: fields after N are absent with no samples
  XmInstrumentLayout two;
  two.samples = {sample_of({1, 2}), sample_of({3, 4})};
  two.keymap.fill(1);
  // 0x9000 doubled is 0x12000, which does not fit in 16 bits.
  two.fadeout = 0x9000;
  m.instruments = {empty, two};
  LoadedSong song(song_load_bytes(xm_write(m)));
  ASSERT_NE(song.song, nullptr) << song_load_error();

  const Instrument& a = song->instruments[0];
  EXPECT_EQ(a.sample_count, 0);
  // Every slot of an instrument without samples points at g_dummy_sample rather than null.
  for (const Sample* s : a.samples) EXPECT_EQ(s, &g_dummy_sample);
  // The keymap and envelope stay zero because nothing past the header size is read.
  for (uint8_t k : a.keymap) EXPECT_EQ(k, 0);
  EXPECT_EQ(a.volume_envelope[0].y, 0);

  const Instrument& b = song->instruments[1];
  EXPECT_EQ(b.sample_count, 2);
  EXPECT_NE(b.samples[0], &g_dummy_sample);
  EXPECT_NE(b.samples[1], &g_dummy_sample);
  // Slots past the samples read also point at the dummy.
  for (int j = 2; j < 16; ++j) EXPECT_EQ(b.samples[j], &g_dummy_sample);
  EXPECT_EQ(b.keymap[95], 1);
  EXPECT_EQ(b.fadeout, 0x2000);  // twice 0x9000, kept to 16 bits
  // The 8-bit value 4 loads scaled by 256, as 1024.
  EXPECT_EQ(b.samples[1]->data[1], 4 << 8);
}

TEST(XmLoader, EnvelopesStayInsideTheirArrays) {
  XmModuleLayout m = module_with_samples({sample_of({1})});
  XmEnvelopeLayout& v = m.instruments[0].volume_envelope;
  v.points = {{0, 64}, {10, 100}, {20, 0}};
  // Three points are given, but 20 are declared, along with sustain 30, loop end 255 and a y of
  // 100.
  v.point_count = 20;
  v.sustain = 30;
  v.loop_start = 1;
  v.loop_end = 255;
  v.type = 7;
  XmEnvelopeLayout& p = m.instruments[0].panning_envelope;
  p.points = {{0, 32}};
  p.type = 1;  // one point: off
  LoadedSong song(song_load_bytes(xm_write(m)));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  const Instrument& ins = song->instruments[0];
  // The count is cut to 12 points, and sustain and loop end to index 11, the last point kept. Loop
  // start 1 is in range and stays.
  EXPECT_EQ(ins.volume_points, 12);
  EXPECT_EQ(ins.volume_sustain, 11);
  EXPECT_EQ(ins.volume_loop_start, 1);
  EXPECT_EQ(ins.volume_loop_end, 11);
  EXPECT_EQ(ins.volume_type, 7);
  EXPECT_EQ(ins.volume_envelope[1].x, 10);
  EXPECT_EQ(ins.volume_envelope[1].y, 64);  // cut to 64
  EXPECT_EQ(ins.panning_points, 1);
  // A one-point envelope is switched off, with type 0.
  EXPECT_EQ(ins.panning_type, 0);
  // Entry 12, past the 12 points kept, stays zero.
  EXPECT_EQ(ins.volume_envelope[12].x, 0);
}

TEST(XmLoader, SampleLoopsAndTheirRepairs) {
  struct Case {
    const char* name;
    bool sixteen_bit;
    uint8_t type;
    uint32_t length_bytes, loop_start_bytes, loop_length_bytes;
    uint8_t mode;
    uint32_t length, loop_start, loop_length;
  };
  // 16-bit byte fields are halved: 2000, 1000 and 400 bytes give 1000, 500 and 200 values. Type 2,
  // or both loop bits, gives mode 4. A zero loop length or no loop bits turns the loop off. A loop
  // of 60 + 60 in 100 values is cut to 40. 50 + 0xFFFFFFF0 wraps past 2^32 and is still cut to 50.
  const Case cases[] = {
      {"16-bit forward loop", true, 1, 2000, 1000, 400, 2, 1000, 500, 200},
      {"both loop bits", false, 3, 100, 10, 20, 4, 100, 10, 20},
      {"ping-pong 16-bit", true, 2, 100, 20, 40, 4, 50, 10, 20},
      {"zero loop length", false, 1, 100, 30, 0, 1, 100, 0, 100},
      {"no loop bits", false, 0, 100, 30, 20, 1, 100, 0, 100},
      {"loop past the end", false, 1, 100, 60, 60, 2, 100, 60, 40},
      {"loop start past the end", false, 2, 100, 150, 10, 1, 100, 0, 100},
      {"fields summing past 2^32", false, 1, 100, 50, 0xFFFFFFF0, 2, 100, 50, 50},
      {"odd 16-bit length", true, 1, 101, 0, 101, 2, 50, 0, 50},
      {"empty looped sample", false, 1, 0, 0, 10, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const uint32_t unit = c.sixteen_bit ? 2 : 1;
    XmSampleLayout s = sample_of(ramp(int32_t(c.length_bytes / unit), 13), c.sixteen_bit);
    s.loop_type = c.type;
    s.loop_start_bytes = c.loop_start_bytes;
    s.loop_length_bytes = c.loop_length_bytes;
    s.length_bytes = c.length_bytes;
    s.volume = 80;
    // An odd byte count cannot come from 16-bit values, so the raw data is written as that many
    // zero bytes.
    if (c.length_bytes % unit) s.raw_data.assign(c.length_bytes, 0);
    LoadedSong song(song_load_bytes(xm_write(module_with_samples({s}))));
    ASSERT_NE(song.song, nullptr) << c.name << ": " << song_load_error();
    const Sample& got = *song->instruments[0].samples[0];
    EXPECT_EQ(got.loop_mode, c.mode) << c.name;
    EXPECT_EQ(got.length, c.length) << c.name;
    EXPECT_EQ(got.loop_start, c.loop_start) << c.name;
    EXPECT_EQ(got.loop_length, c.loop_length) << c.name;
    // Loaded data is 16-bit whatever the file held; an empty sample reports 8.
    EXPECT_EQ(got.bits, c.length ? 16 : 8) << c.name;
    // Volume 80 in the file is held to 64.
    EXPECT_EQ(got.volume, 64) << c.name;
    EXPECT_EQ(got.data == nullptr, c.length == 0) << c.name;
  }
}

TEST(XmLoader, LoopEndPatchCopiesTheNeighbourInterpolationNeeds) {
  struct Case {
    const char* name;
    uint8_t type;
    uint32_t loop_start, loop_length;
    uint32_t source;  // index whose value lands after the loop end
  };
  // With a forward loop, the entry after the loop end copies the loop start. With ping-pong, it
  // copies the last value in the loop, 699. Without a loop, the loop covers the whole sample, and
  // entry 1000, one past the data, holds values[0].
  const Case cases[] = {
      {"forward", 1, 500, 200, 500},
      {"ping-pong", 2, 500, 200, 699},
      {"no loop: the first value after the last", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<int16_t> values = ramp(1000, 29);
    XmSampleLayout s = sample_of(values, true);
    s.loop_type = c.type;
    s.loop_start = c.loop_start;
    s.loop_length = c.loop_length;
    LoadedSong song(song_load_bytes(xm_write(module_with_samples({s}))));
    ASSERT_NE(song.song, nullptr) << song_load_error();
    const Sample& got = *song->instruments[0].samples[0];
    // e is the index just past the loop.
    const uint32_t e = got.loop_start + got.loop_length;
    EXPECT_EQ(got.data[e], values[c.source]) << c.name;
    // saved_value keeps what the patch overwrote, or 0 when e lies past the data.
    EXPECT_EQ(got.saved_value, e < 1000 ? values[e] : 0) << c.name;
    for (uint32_t k = 0; k < 1000; ++k) {
      if (k == e) continue;
      // Only entry e differs from the file's values.
      ASSERT_EQ(got.data[k], values[k]) << c.name << " value " << k;
    }
  }
}

TEST(XmLoader, UndoesTheDeltaCoding) {
  XmSampleLayout eight;
  // Deltas 10, 246, 5 sum in 8 bits to 10, 0 (256 wrapped) and 5, then scale by 256 to 2560, 0 and
  // 1280.
  eight.raw_data = {10, 246, 5};
  // The writer delta-codes these values, and summing them back must wrap in 16 bits, from 32767 to
  // -32768.
  XmSampleLayout sixteen = sample_of({0, 32767, -32768, 5, -1}, true);
  LoadedSong song(song_load_bytes(xm_write(module_with_samples({eight, sixteen}))));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  const Sample& a = *song->instruments[0].samples[0];
  EXPECT_EQ(a.data[0], 2560);
  EXPECT_EQ(a.data[1], 0);
  EXPECT_EQ(a.data[2], 1280);
  const Sample& b = *song->instruments[0].samples[1];
  const int16_t want[] = {0, 32767, -32768, 5, -1};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(b.data[k], want[k]) << k;
}

TEST(XmLoader, UnpacksAdpcmSamples) {
  struct Case {
    const char* name;
    XmSampleLayout sample;
    std::vector<int16_t> want;  // loaded values
  };
  std::vector<Case> cases;
  {
    // Steps 0, 1, 2, 4 ... 64, then -1, -2 ... -128; five values from three
    // bytes, the low nibble first, the sum wrapping at 8 bits.
    XmSampleLayout s;
    s.adpcm = true;
    // After the sixteen step bytes come the nibbles. 7 gives 64; 5 adds 16 for 80; 7 adds 64 for
    // 144, wrapped to -112; F adds -128 for 16; E adds -64 for -48. The high nibble 9 of the last
    // byte is not used.
    s.raw_data = {0,    1,    2,    4,    8,    16,   32,   64,   0xFF, 0xFE,
                  0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80, 0x57, 0xF7, 0x9E};
    s.length_bytes = 5;
    cases.push_back({"odd length, wrapping sum", s, {64, 80, -112, 16, -48}});
  }
  {
    std::vector<int16_t> triangle;
    // 101 values rise by 2 to 100 at value 50 and fall back, staying within 8 bits.
    for (int k = 0; k < 101; ++k) triangle.push_back(int16_t(k < 50 ? 2 * k : 200 - 2 * k));
    XmSampleLayout s = sample_of(triangle);
    s.adpcm = true;
    cases.push_back({"packed by the writer", s, triangle});
  }
  {
    // Half a byte a value: more values than the file has bytes still fit.
    XmSampleLayout s = sample_of(std::vector<int16_t>(5000, 0));
    s.adpcm = true;
    cases.push_back({"longer than the file", s, std::vector<int16_t>(5000, 0)});
  }
  {
    XmSampleLayout s = sample_of({0, 32767, -32768, 5, -1}, true);
    s.adpcm = true;  // the mark on a 16-bit sample: plain deltas
    cases.push_back({"16-bit: the mark is ignored", s, {0, 32767, -32768, 5, -1}});
  }
  for (const Case& c : cases) {
    // The sample after it decodes only if the stream moved past the packing.
    LoadedSong song(song_load_bytes(xm_write(module_with_samples({c.sample, sample_of({1, 2})}))));
    ASSERT_NE(song.song, nullptr) << c.name << ": " << song_load_error();
    const Sample& got = *song->instruments[0].samples[0];
    const bool eight_bit = !c.sample.sixteen_bit;
    // The loaded length counts values, not file bytes.
    ASSERT_EQ(got.length, c.want.size()) << c.name;
    EXPECT_EQ(got.bits, 16) << c.name;
    for (size_t k = 0; k < c.want.size(); ++k) {
      // 8-bit values load scaled by 256; 16-bit values load as they are.
      ASSERT_EQ(got.data[k], eight_bit ? int16_t(c.want[k] * 256) : c.want[k])
          << c.name << " value " << k;
    }
    const Sample& next = *song->instruments[0].samples[1];
    EXPECT_EQ(next.data[0], 1 << 8) << c.name;
    EXPECT_EQ(next.data[1], 2 << 8) << c.name;
  }
}

// One record per call the loader makes to the sample supplier.
struct SupplierCall {
  int32_t byte_count, bits, instrument, sample;
};
std::vector<SupplierCall> g_supplier_calls;

// Writes plain values 1, 2, 3, ... in the file's bit depth.
void supplier(void* buffer, int32_t byte_count, int32_t bits, int32_t instrument, int32_t sample) {
  // byte_count is the sample's plain size in the file's bit depth. For 16 bits, byte_count / 2
  // values are written.
  g_supplier_calls.push_back({byte_count, bits, instrument, sample});
  if (bits == 8) {
    auto* bytes = static_cast<int8_t*>(buffer);
    for (int32_t k = 0; k < byte_count; ++k) bytes[k] = int8_t(k + 1);
  } else {
    auto* values = static_cast<int16_t*>(buffer);
    for (int32_t k = 0; k < byte_count / 2; ++k) values[k] = int16_t(1000 * (k + 1));
  }
}

TEST(XmLoader, SampleLoaderSuppliesPlainValuesAndTheStreamMovesOn) {
  XmModuleLayout m = module_with_pattern();
  XmInstrumentLayout first;
  XmSampleLayout packed = sample_of({0, 2, 4, 6, 8, 10, 12});
  packed.adpcm = true;  // plain 8-bit values supplied; 16 + 4 bytes skipped
  first.samples = {sample_of(ramp(10, 3)), sample_of(ramp(6, 5), true), packed};
  XmInstrumentLayout second;
  second.samples = {sample_of(ramp(4, 7))};
  second.keymap.fill(0);
  second.vibrato_depth = 9;  // read correctly only if the stream skipped the data before
  m.instruments = {first, second};
  g_supplier_calls.clear();
  LoadedSong song(song_load_bytes(xm_write(m), supplier));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  // The song keeps the loader it was given.
  EXPECT_EQ(song->sample_loader, &supplier);
  ASSERT_EQ(g_supplier_calls.size(), 4u);
  // Calls come in file order, with zero-based instrument and sample numbers: 10 bytes of 8-bit
  // data; 6 16-bit values as 12 bytes; the ADPCM sample as its 7 plain 8-bit values; then
  // instrument 2's 4 bytes.
  const SupplierCall want[] = {{10, 8, 0, 0}, {12, 16, 0, 1}, {7, 8, 0, 2}, {4, 8, 1, 0}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(g_supplier_calls[k].byte_count, want[k].byte_count) << k;
    EXPECT_EQ(g_supplier_calls[k].bits, want[k].bits) << k;
    EXPECT_EQ(g_supplier_calls[k].instrument, want[k].instrument) << k;
    EXPECT_EQ(g_supplier_calls[k].sample, want[k].sample) << k;
  }
  EXPECT_EQ(song->instruments[1].vibrato_depth, 9);
  // Not delta-decoded: the values stand as supplied.
  const Sample& eight = *song->instruments[0].samples[0];
  // Supplied 8-bit values are still scaled by 256.
  EXPECT_EQ(eight.data[0], 1 << 8);
  EXPECT_EQ(eight.data[9], 10 << 8);
  EXPECT_EQ(eight.bits, 16);
  const Sample& sixteen = *song->instruments[0].samples[1];
  EXPECT_EQ(sixteen.data[0], 1000);
  EXPECT_EQ(sixteen.data[5], 6000);
  EXPECT_EQ(song->instruments[0].samples[2]->data[6], 7 << 8);
}

// "" when the two songs hold the same module; else the first difference.
std::string song_difference(const Song& a, const Song& b) {
  // Any header field or order entry that differs reports "header".
  if (a.song_length != b.song_length || a.restart_position != b.restart_position ||
      a.channel_count != b.channel_count || a.pattern_count != b.pattern_count ||
      a.order_pattern_count != b.order_pattern_count || a.instrument_count != b.instrument_count ||
      a.flags != b.flags || a.default_speed != b.default_speed || a.default_bpm != b.default_bpm ||
      std::memcmp(a.order, b.order, sizeof a.order) != 0)
    return "header";
  for (int32_t p = 0; p < a.pattern_count; ++p) {
    const Pattern& x = a.patterns[p];
    const Pattern& y = b.patterns[p];
    if (x.rows != y.rows ||
        std::memcmp(x.cells, y.cells, sizeof(PatternCell) * size_t(x.rows) * a.channel_count) != 0)
      return "pattern " + std::to_string(p);
  }
  for (int32_t i = 0; i < a.instrument_count; ++i) {
    const Instrument& x = a.instruments[i];
    const Instrument& y = b.instruments[i];
    const std::string where = "instrument " + std::to_string(i);
    // keymap to fadeout: byte and 16-bit fields without gaps between them.
    const size_t from = offsetof(Instrument, keymap);
    const size_t to = offsetof(Instrument, fadeout) + sizeof x.fadeout;
    if (x.sample_count != y.sample_count ||
        std::memcmp(reinterpret_cast<const char*>(&x) + from,
                    reinterpret_cast<const char*>(&y) + from, to - from) != 0)
      return where;
    // Only the filled slots are compared, so a dummy in a later slot is never read.
    for (int32_t j = 0; j < x.sample_count; ++j) {
      const Sample& s = *x.samples[j];
      const Sample& t = *y.samples[j];
      if (s.length != t.length || s.loop_start != t.loop_start || s.loop_length != t.loop_length ||
          s.volume != t.volume || s.finetune != t.finetune || s.saved_value != t.saved_value ||
          s.pan != t.pan || s.bits != t.bits || s.loop_mode != t.loop_mode ||
          s.relative_note != t.relative_note)
        return where + " sample " + std::to_string(j);
      // length + 1 entries are compared, so the patched entry after the loop end must also match.
      if (s.length > 0 && std::memcmp(s.data, t.data, sizeof(int16_t) * (s.length + 1)) != 0)
        return where + " sample data " + std::to_string(j);
    }
  }
  return "";
}

TEST(XmLoader, OlderLayoutsLoadAsThe104LayoutDoes) {
  XmModuleLayout m;
  m.channel_count = 3;
  m.patterns = {xm_pattern(256, 3), xm_pattern(1, 3), xm_pattern(20, 3)};
  xm_cell(m.patterns[0], 3, 255, 2) = {61, 3, 0x20, 0x0F, 4};
  xm_cell(m.patterns[1], 3, 0, 0) = {97, 0, 0, 0, 0};
  m.patterns[2].empty_packed = true;
  m.order = {1, 0, 2, 4};  // pattern 3 and 4 are not in the file
  XmInstrumentLayout first;
  XmSampleLayout looped = sample_of(ramp(300, 101), true);
  looped.loop_type = 2;
  looped.loop_start = 100;
  looped.loop_length = 150;
  XmSampleLayout packed = sample_of({0, 3, 6, 9, 6, 3, 0, -3, -6, -9, -6});
  packed.adpcm = true;
  first.samples = {sample_of(ramp(200, 11)), looped, packed};
  first.keymap.fill(1);
  first.volume_envelope.points = {{0, 10}, {5, 64}, {9, 0}};
  first.volume_envelope.type = 1;
  XmInstrumentLayout empty;
  // A 29-byte header, with no room for the fields that follow in a full one.
  empty.header_size = 29;
  XmInstrumentLayout last;
  last.header_size = 243;  // as 1.02 writes it
  last.samples = {sample_of({5, -5, 5})};
  last.vibrato_depth = 9;
  m.instruments = {first, empty, last};

  struct Case {
    uint16_t version;
    SampleLoader loader;
  };
  // Each older layout is compared with the 1.04 load of the same module through the same loader:
  // 1.02 and 1.03 without a supplier, and 1.02 with one.
  const Case cases[] = {{0x0102, nullptr}, {0x0103, nullptr}, {0x0102, supplier}};
  for (const Case& c : cases) {
    LoadedSong usual(song_load_bytes(xm_write(m), c.loader));
    ASSERT_NE(usual.song, nullptr) << song_load_error();
    // Only the version differs, so any difference comes from how that layout is read.
    XmModuleLayout older = m;
    older.version = c.version;
    g_supplier_calls.clear();
    LoadedSong song(song_load_bytes(xm_write(older), c.loader));
    ASSERT_NE(song.song, nullptr) << c.version << ": " << song_load_error();
    EXPECT_EQ(song_difference(*song.song, *usual.song), "") << c.version;
    EXPECT_EQ(song_check(*song.song), "") << c.version;
    EXPECT_EQ(song->patterns[0].rows, 256) << c.version;
    EXPECT_EQ(song->patterns[0].cells[255 * 3 + 2].note, 61) << c.version;
    EXPECT_EQ(song->patterns[2].rows, 20) << c.version;
    EXPECT_EQ(song->instruments[2].vibrato_depth, 9) << c.version;
    if (c.loader) {
      // The file has four samples: three in the first instrument and one in the last.
      EXPECT_EQ(g_supplier_calls.size(), 4u) << c.version;
    } else {
      EXPECT_EQ(song->instruments[2].samples[0]->data[1], -5 << 8) << c.version;
      // These check the decoded data of the older layout: -5 scaled, and the ADPCM sample's tenth
      // value, -9.
      EXPECT_EQ(song->instruments[0].samples[2]->data[9], -9 << 8) << c.version;
    }
  }
}

TEST(XmLoader, TruncatedModulesLoadOrAreRefusedWithAReason) {
  XmModuleLayout m = module_with_pattern(3);
  xm_cell(m.patterns[0], 3, 5, 1) = {40, 1, 0x30, 4, 0x44};
  m.order = {0, 1};
  m.patterns.push_back(xm_pattern(8, 3));
  XmInstrumentLayout ins;
  XmSampleLayout looped = sample_of(ramp(300, 101), true);
  looped.loop_type = 2;
  looped.loop_start = 100;
  looped.loop_length = 150;
  XmSampleLayout packed = sample_of(ramp(50, 0));
  packed.adpcm = true;
  ins.samples = {sample_of(ramp(200, 11)), looped, packed};
  ins.volume_envelope.points = {{0, 10}, {5, 64}, {9, 0}};
  ins.volume_envelope.type = 1;
  // Two copies, so the second instrument's samples end the file.
  m.instruments = {ins, ins};
  for (const uint16_t version : {uint16_t{0x0104}, uint16_t{0x0102}}) {
    m.version = version;
    const std::vector<uint8_t> whole = xm_write(m);
    int loaded = 0;
    // Every prefix, from no bytes to the whole file, must either load into a song that passes
    // song_check or be refused with a message.
    for (size_t size = 0; size <= whole.size(); ++size) {
      const std::vector<uint8_t> cut(whole.begin(), whole.begin() + ptrdiff_t(size));
      Song* song = song_load_bytes(cut);
      if (song) {
        ++loaded;
        EXPECT_EQ(song_check(*song), "") << version << " cut at " << size;
        song_free(song);
      } else {
        EXPECT_STRNE(song_load_error(), "") << version << " cut at " << size;
      }
    }
    // Cut inside the sample data, the module still loads with the samples
    // cut where the file ends: the last (41 bytes of ADPCM) is gone, 59 bytes
    // of the 600 of the one before are missing, which keeps 270 values.
    EXPECT_GT(loaded, 0) << version;
    const std::vector<uint8_t> cut(whole.begin(), whole.end() - 100);
    LoadedSong song(song_load_bytes(cut));
    ASSERT_NE(song.song, nullptr) << version << ": " << song_load_error();
    const Sample& looped_cut = *song->instruments[1].samples[1];
    // 541 of the looped sample's 600 bytes remain, rounded down to 540 for whole 16-bit values,
    // and the loop ending at 250 still fits in 270.
    EXPECT_EQ(looped_cut.length, 270u) << version;
    EXPECT_EQ(looped_cut.loop_start, 100u) << version;
    EXPECT_EQ(looped_cut.loop_length, 150u) << version;
    EXPECT_EQ(looped_cut.data[269], int16_t(269 * 101 - 16000)) << version;
    EXPECT_EQ(song->instruments[1].samples[2]->length, 0u) << version;
    // An ADPCM sample with no bytes in the file has no data at all.
    EXPECT_EQ(song->instruments[1].samples[2]->data, nullptr) << version;
    EXPECT_STREQ(song_load_repairs(),
                 "instrument 2, sample 2: cut to the 540 bytes the file holds (600 declared)\n"
                 "instrument 2, sample 3: cut to the 0 bytes the file holds (41 declared)\n")
        << version;
  }
}

TEST(XmLoader, FreeingNullReportsFalse) {
  // song_free reports false for null, and sample_free must return for null without failing.
  EXPECT_FALSE(song_free(nullptr));
  sample_free(nullptr);
}

}  // namespace
