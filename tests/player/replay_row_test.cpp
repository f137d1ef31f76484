// Rows and ticks of small songs: notes, instruments, effects and what reaches
// the voices, tick by tick.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/player/replay_fixture.h"

namespace {

using Rows = std::vector<std::pair<int, int>>;

// A voice restart puts the play position back to its start: mark the voice
// before a tick and see whether the mark survives.
constexpr uint32_t kMark = 777;

// Adds a second sample that differs from the first in volume and pan, a restart probe and a helper
// that turns a channel volume into the voice level it should produce.
class RowTest : public ReplayTest {
 protected:
  void SetUp() override {
    ReplayTest::SetUp();
    // Instrument 2's sample gets volume 20 and pan 200, against the 48 and 100 the tests expect
    // from sample 1, so a check on volume or pan shows which sample a channel took its defaults
    // from.
    samples_[1].volume = 20;
    samples_[1].pan = 200;
  }
  // Runs one tick and tells whether voice k restarted during it.
  bool tick_restarts(int k) {
    // This relies on tick() moving no play position by itself; a restart writes the start
    // position, 0 or a sample offset, over the mark.
    voice(k).position = kMark;
    tick();
    return voice(k).position != kMark;
  }
  // The voice level of a channel volume at full envelope, fade and global volume.
  static int32_t level(int64_t volume) {
    // Multiplies in 64 bits by full envelope 64, full fadeout 65536, full global volume 64 and the
    // scale 255, then shifts right by 35 and truncates: level(48) is 95.625, so 95.
    return static_cast<int32_t>(volume * 64 * 65536 * 64 * 255 >> 35);
  }
};

// An effect 3 beside a note only aims the slide: the target becomes 3840 (7680 - 64 * 60). The
// channel keeps note 48, instrument index 0, period 4608 and the playing voice, which does not
// restart.
TEST_F(RowTest, TonePortamentoRowKeepsNoteAndInstrument) {
  cell(0, 0, 0) = note_cell(kC4, 1, 0, 0, 0x30);
  cell(0, 1, 0) = note_cell(kC4 + 12, 2, 3, 0x10);
  play();
  ticks(6);
  EXPECT_EQ(channel(0).volume, 32);
  voice(0).position = kMark;
  tick();  // row 1
  EXPECT_EQ(channel(0).note, 48);
  EXPECT_EQ(channel(0).instrument, 0);
  EXPECT_EQ(channel(0).period, 4608);
  EXPECT_EQ(channel(0).porta_target, 3840);
  // Volume and pan come from the sample of the old instrument and note.
  EXPECT_EQ(channel(0).volume, 48);
  EXPECT_EQ(channel(0).pan, 100);
  EXPECT_EQ(voice(0).position, kMark);
  EXPECT_EQ(voice(0).sample, &samples_[0]);
  tick();
  // Parameter 0x10 slides 4 period units per step, so 64 a tick, starting on the tick after the
  // row's.
  EXPECT_EQ(channel(0).period, 4608 - 64);
}

// The volume column's F3 stores speed 3 * 16 = 48 but puts the period on the target 3840 at once,
// without a restart. The frequency doubles to 16726 Hz, and later ticks leave the period there.
TEST_F(RowTest, VolumeColumnPortamentoTakesTheNoteAtOnce) {
  cell(0, 0, 0) = note_cell(kC4, 1);
  cell(0, 1, 0) = note_cell(kC4 + 12, 0, 0, 0, 0xF3);
  play();
  ticks(6);
  voice(0).position = kMark;
  tick();
  EXPECT_EQ(channel(0).note, 60);
  EXPECT_EQ(channel(0).period, 3840);
  EXPECT_EQ(channel(0).porta_target, 3840);
  EXPECT_EQ(channel(0).porta_speed, 48);
  EXPECT_EQ(voice(0).position, kMark);
  EXPECT_EQ(voice_hz(voice(0)), 16726);
  ticks(5);
  EXPECT_EQ(channel(0).period, 3840);
}

// Row 1's key-off, on an instrument without a volume envelope, sets key_off and drops the voice
// from level(48) to 0 on that row's own tick.
TEST_F(RowTest, KeyOffWithoutEnvelopeCutsAtOnce) {
  cell(0, 0, 0) = note_cell(kC4, 1);
  cell(0, 1, 0) = note_cell(kCellKeyOff, 0);
  play();
  tick();
  EXPECT_EQ(voice(0).volume, level(48));
  ticks(5);
  tick();
  EXPECT_EQ(channel(0).key_off, 1);
  EXPECT_EQ(voice(0).volume, 0);
}

// volume_type 3 with its sustain on point 0 holds the envelope at 64 until the K00 on row 1. From
// the release tick itself, fadeout_volume loses 4096 a tick, and the voice level uses the reduced
// 61440.
TEST_F(RowTest, KeyOffWithEnvelopeLeavesSustainAndFades) {
  Instrument& ins = instruments_[0];
  ins.volume_envelope[0] = {0, 64};
  ins.volume_envelope[1] = {10, 0};
  ins.volume_points = 2;
  ins.volume_sustain = 0;
  ins.volume_type = 3;
  ins.fadeout = 4096;
  cell(0, 0, 0) = note_cell(kC4, 1);
  cell(0, 1, 0) = effect_cell(20, 0);  // K00
  play();
  ticks(6);
  EXPECT_EQ(channel(0).volume_env.value, 64);  // held on the sustain point
  EXPECT_EQ(channel(0).fadeout_volume, 65536);
  tick();
  EXPECT_EQ(channel(0).key_off, 1);
  EXPECT_EQ(channel(0).fadeout_volume, 65536 - 4096);
  EXPECT_EQ(voice(0).volume, static_cast<int32_t>(int64_t{48} * 64 * 61440 * 64 * 255 >> 35));
  tick();
  // Released, the envelope moves on from point 0 towards (10, 0): one tick in it reads 64 - 6.4 =
  // 57.6, truncated to 57.
  EXPECT_EQ(channel(0).volume_env.value, 57);
  EXPECT_EQ(channel(0).fadeout_volume, 65536 - 2 * 4096);
}

TEST_F(RowTest, EnvelopePositionEffect) {
  Instrument& ins = instruments_[0];
  ins.volume_envelope[0] = {0, 64};
  ins.volume_envelope[1] = {10, 0};
  ins.volume_points = 2;
  ins.volume_type = 1;
  cell(0, 0, 0) = note_cell(kC4, 1, 21, 5);  // L05
  play();
  tick();
  // The envelope stepped once from the note, then L moved it to tick 5.
  EXPECT_EQ(channel(0).volume_env.value, 32);
  EXPECT_EQ(channel(0).volume_env.tick, 5);
  // The next tick reads envelope tick 6: 64 - 6 * 6.4 = 25.6, truncated to 25.
  tick();
  EXPECT_EQ(channel(0).volume_env.value, 25);
}

// The cells go into row 0 of order position 0 on channels 0, 1 and on; order and row give where
// the second played row must be.
struct JumpCase {
  const char* name;
  std::vector<PatternCell> row0;  // channels 0.. of order position 0, row 0
  int order, row;                 // where play goes next
};

TEST_F(RowTest, PositionJumpAndPatternBreak) {
  // D's parameter reads as decimal digits: 0x25 goes to row 25 of the next position and 0x70 to
  // row 0. A B on a later channel than a D leaves only the B's position with row 0, while a D
  // after a B keeps both. B past the last position, or to its own, plays position 0, row 0, and no
  // case counts as a loop.
  const JumpCase cases[] = {
      {"D 0x25", {effect_cell(13, 0x25)}, 1, 25},
      {"D 0x70", {effect_cell(13, 0x70)}, 1, 0},
      {"B then D", {effect_cell(11, 3), effect_cell(13, 0x10)}, 3, 10},
      {"D then B", {effect_cell(13, 0x10), effect_cell(11, 2)}, 2, 0},
      {"B past the end", {effect_cell(11, 9)}, 0, 0},
      {"B to itself", {effect_cell(11, 0)}, 0, 0},
  };
  for (const JumpCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_patterns(4, kRows);
    set_order({0, 1, 2, 3});
    for (size_t k = 0; k < c.row0.size(); ++k) cell(0, 0, static_cast<int>(k)) = c.row0[k];
    play();
    const Rows rows = play_rows(2);
    EXPECT_EQ(rows[1], std::make_pair(c.order, c.row));
    EXPECT_EQ(song_.looped, 0);
  }
}

// Pattern 1's D05 on the last order position goes to position 0, row 5, not to restart_position 1.
// Neither looped nor song_position reports a loop.
TEST_F(RowTest, BreakPastTheLastPositionGoesToZeroWithoutLooping) {
  set_order({0, 1});
  song_.restart_position = 1;
  cell(1, 3, 0) = effect_cell(13, 0x05);
  cell(0, 0, 1) = effect_cell(11, 1);
  play();
  const Rows rows = play_rows(6);
  EXPECT_EQ(rows, (Rows{{0, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {0, 5}}));
  EXPECT_EQ(song_.looped, 0);
  EXPECT_FALSE(song_position(&song_).looped);
}

TEST_F(RowTest, SpeedAndTempo) {
  struct Case {
    uint8_t parameter;
    int32_t speed, bpm, samples_per_tick;
  };
  // F below 32 sets the speed, 0 and 31 included; 32 and above set the tempo and leave speed 6.
  // The expected tick lengths agree with 44100 * 5 / (2 * bpm), truncated: 882 at 125, 3445 at 32
  // and 432 at 255.
  const Case cases[] = {
      {0, 0, 125, 882}, {31, 31, 125, 882}, {32, 6, 32, 3445}, {255, 6, 255, 432}};
  for (const Case& c : cases) {
    cell(0, 0, 2) = effect_cell(15, c.parameter);
    play();
    tick();
    EXPECT_EQ(song_.speed, c.speed) << int{c.parameter};
    EXPECT_EQ(song_.bpm, c.bpm) << int{c.parameter};
    EXPECT_EQ(song_.samples_per_tick, c.samples_per_tick) << int{c.parameter};
  }
  // Speed 0: every tick starts a row.
  cell(0, 0, 2) = effect_cell(15, 0);
  play();
  EXPECT_EQ(play_rows(3), (Rows{{0, 0}, {0, 1}, {0, 2}}));
  // song_.tick stays 0 because each tick is the first of a new row.
  EXPECT_EQ(song_.tick, 0);
}

TEST_F(RowTest, RowTimeVolumeAndPanEffects) {
  struct Case {
    const char* name;
    PatternCell cell;
    int32_t volume, pan;
  };
  // C clamps 0x50 to 64, 8 sets the pan to its byte, and E87 sets 7 * 16 = 112. EAF and EBF move
  // 48 by 15. In the last case the volume column gives 0x4A - 0x10 = 58, and EAF's 73 stops at 64.
  const Case cases[] = {
      {"C 0x50", note_cell(kC4, 1, 12, 0x50), 64, 100},
      {"C 0x20", note_cell(kC4, 1, 12, 0x20), 32, 100},
      {"8 0xFA", note_cell(kC4, 1, 8, 0xFA), 48, 250},
      {"E8 7", note_cell(kC4, 1, 14, 0x87), 48, 112},
      {"EA 0xF", note_cell(kC4, 1, 14, 0xAF), 63, 100},
      {"EB 0xF", note_cell(kC4, 1, 14, 0xBF), 33, 100},
      {"EA up to the limit", note_cell(kC4, 1, 14, 0xAF, 0x4A), 64, 100},
  };
  for (const Case& c : cases) {
    cell(0, 0, 0) = c.cell;
    play();
    tick();
    EXPECT_EQ(channel(0).volume, c.volume) << c.name;
    EXPECT_EQ(channel(0).pan, c.pan) << c.name;
  }
}

TEST_F(RowTest, SampleOffset) {
  // Offset 0x10 is 4096 values, past the 2000-value sample: the voice stops.
  cell(0, 0, 0) = note_cell(kC4, 1, 9, 0x10);
  play();
  // A sample is placed on the voice first, so the nullptr below shows the offset stopped a voice
  // rather than none having started.
  voice(0).sample = &samples_[1];
  tick();
  EXPECT_EQ(voice(0).sample, nullptr);
  EXPECT_EQ(voice(0).start_offset, 0u);
  // A looped sample whose loop ends at 2000 stops the same way.
  samples_[0].loop_start = 1000;
  samples_[0].loop_length = 1000;
  samples_[0].loop_mode = 2;
  play();
  tick();
  EXPECT_EQ(voice(0).sample, nullptr);
  // Offset 0x07 starts the note at value 1792.
  cell(0, 0, 0) = note_cell(kC4, 1, 9, 0x07);
  play();
  tick();
  EXPECT_EQ(voice(0).sample, &samples_[0]);
  EXPECT_EQ(voice(0).position, 1792u);
  // Without a note the offset waits for the next restart; 9 00 reuses it.
  cell(0, 1, 0) = effect_cell(9, 0x05);
  cell(0, 2, 0) = note_cell(kC4, 1, 9, 0);
  ticks(5);
  tick();
  // Each parameter step counts 256 values, so 0x05 stores 1280 on row 1's first tick.
  EXPECT_EQ(voice(0).start_offset, 1280u);
  ticks(5);
  tick();
  EXPECT_EQ(voice(0).position, 1280u);
}

// Both effects sit on channel 1. E60 on row 8 marks the loop start and E62 on row 15 jumps back
// twice, so rows 8 to 15 play three times before row 16.
TEST_F(RowTest, PatternLoopPlaysRowsThreeTimes) {
  cell(0, 8, 1) = effect_cell(14, 0x60);
  cell(0, 15, 1) = effect_cell(14, 0x62);
  play();
  Rows expected;
  for (int r = 0; r < 8; ++r) expected.emplace_back(0, r);
  for (int pass = 0; pass < 3; ++pass) {
    for (int r = 8; r <= 15; ++r) expected.emplace_back(0, r);
  }
  expected.emplace_back(0, 16);
  EXPECT_EQ(play_rows(static_cast<int>(expected.size())), expected);
}

TEST_F(RowTest, PatternLoopBackToRowZeroStaysInside) {
  // E60 on row 0: the loop jump sets row -1 for the rest of the row's ticks.
  cell(0, 0, 0) = effect_cell(14, 0x60);
  cell(0, 1, 0) = effect_cell(14, 0x61);
  play();
  EXPECT_EQ(play_rows(5), (Rows{{0, 0}, {0, 1}, {0, 0}, {0, 1}, {0, 2}}));
}

// E58 beside a note writes 8 into the sample's own finetune after that note's period is set. Row 0
// keeps 4608, and row 1's notes of the same sample on both channels get 4604.
TEST_F(RowTest, FinetuneChangesLaterNotes) {
  cell(0, 0, 0) = note_cell(kC4, 1, 14, 0x58);
  cell(0, 1, 1) = note_cell(kC4, 1);
  cell(0, 1, 0) = note_cell(kC4, 1);
  play();
  tick();
  EXPECT_EQ(channel(0).note_period, 4608);
  EXPECT_EQ(samples_[0].finetune, 8);
  ticks(5);
  tick();
  EXPECT_EQ(channel(0).note_period, 4604);
  EXPECT_EQ(channel(1).note_period, 4604);
}

// start_tick is the tick on which the delayed note restarts the voice. volume is the channel
// volume from then on: instrument 2's sample volume 20, or 48 from volume column 0x40. On the
// row's tick the channel keeps volume 32, period 4608 and pan 100, and until the start tick the
// voice keeps its level, pan and 8363 Hz.
TEST_F(RowTest, NoteDelay) {
  struct Case {
    const char* name;
    uint8_t parameter, volume_column;
    int start_tick;  // 0: never
    int32_t volume;  // from the start tick on
  };
  const Case cases[] = {
      {"ED3", 0xD3, 0, 3, 20},
      {"ED3 with a volume", 0xD3, 0x40, 3, 48},
      {"ED0 never starts", 0xD0, 0, 0, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cell(0, 0, 0) = note_cell(kC4, 1, 0, 0, 0x30);
    cell(0, 1, 0) = note_cell(kC4 + 12, 2, 14, c.parameter, c.volume_column);
    play();
    ticks(6);
    const int32_t old_volume = voice(0).volume;
    const int32_t old_pan = voice(0).pan;
    EXPECT_FALSE(tick_restarts(0));
    EXPECT_EQ(channel(0).volume, 32);
    EXPECT_EQ(channel(0).period, 4608);
    EXPECT_EQ(channel(0).pan, 100);
    for (int t = 1; t < 6; ++t) {
      const bool restarted = tick_restarts(0);
      EXPECT_EQ(restarted, t == c.start_tick) << "tick " << t;
      if (c.start_tick != 0 && t >= c.start_tick) {
        EXPECT_EQ(channel(0).volume, c.volume) << "tick " << t;
        EXPECT_EQ(channel(0).period, 3840) << "tick " << t;
        EXPECT_EQ(voice(0).sample, &samples_[1]);
        EXPECT_EQ(voice(0).pan, 200);
      } else {
        EXPECT_EQ(voice(0).volume, old_volume) << "tick " << t;
        EXPECT_EQ(voice(0).pan, old_pan) << "tick " << t;
        EXPECT_EQ(voice_hz(voice(0)), 8363) << "tick " << t;
      }
    }
  }
}

// Arpeggio 37 adds 0, 3 and 7 semitones in turn, counted from the row's tick, at 64 period units
// each, so 192 and 448. The frequency becomes 8363 * 2^(448 / 768).
TEST_F(RowTest, ArpeggioOffsetsByTick) {
  cell(0, 0, 0) = note_cell(kC4, 1, 0, 0x37);
  // An arpeggio with parameter 0 on row 1 holds the offset at 0 on every tick.
  cell(0, 1, 0) = effect_cell(0, 0);
  play();
  std::vector<int32_t> offsets;
  for (int t = 0; t < 6; ++t) {
    tick();
    offsets.push_back(channel(0).period_offset);
  }
  EXPECT_EQ(offsets, (std::vector<int32_t>{0, 192, 448, 0, 192, 448}));
  EXPECT_EQ(voice_hz(voice(0)),
            static_cast<int32_t>(8363 * std::pow(2.0, 448 * double{1.0f / 768})));
  for (int t = 0; t < 6; ++t) {
    tick();
    EXPECT_EQ(channel(0).period_offset, 0);
  }
  // Amiga periods: the offset is the difference of the two periods.
  song_.flags = 0;
  play();
  ticks(2);
  // Tick 1 carries +3 semitones, so the sounding period is that of note 48 + 3 = 51.
  EXPECT_EQ(channel(0).period + channel(0).period_offset, amiga_period(51, 0));
}

// The note starts at period 1600, and 0x40 slides 256 a tick on ticks 1 to 5, down to 320. Row 1's
// 1 00 reuses 0x40: 320 goes to 64 and then stops at 56 rather than going below it.
TEST_F(RowTest, PortamentoUpStopsAt56) {
  cell(0, 0, 0) = note_cell(96, 1, 1, 0x40);
  cell(0, 1, 0) = effect_cell(1, 0);
  play();
  std::vector<int32_t> periods;
  for (int t = 0; t < 12; ++t) {
    tick();
    periods.push_back(channel(0).period);
  }
  EXPECT_EQ(periods,
            (std::vector<int32_t>{1600, 1344, 1088, 832, 576, 320, 320, 64, 56, 56, 56, 56}));
}

TEST_F(RowTest, PortamentoDownAndFineSlides) {
  struct Case {
    const char* name;
    uint8_t effect, parameter;
    int32_t row_period, tick_period;  // after the row, after tick 1
  };
  // A slide by 0x10 moves 64 a tick, only after the row. E1x and E2x move x * 4 once on the row,
  // X1x and X2x move x once, and X3x changes nothing.
  const Case cases[] = {
      {"2 0x10", 2, 0x10, 4608, 4672}, {"E1 3", 14, 0x13, 4596, 4596},
      {"E2 3", 14, 0x23, 4620, 4620},  {"X1 5", 33, 0x15, 4603, 4603},
      {"X2 5", 33, 0x25, 4613, 4613},  {"X3 5 does nothing", 33, 0x35, 4608, 4608},
  };
  for (const Case& c : cases) {
    cell(0, 0, 0) = note_cell(kC4, 1, c.effect, c.parameter);
    play();
    tick();
    EXPECT_EQ(channel(0).period, c.row_period) << c.name;
    tick();
    EXPECT_EQ(channel(0).period, c.tick_period) << c.name;
  }
}

TEST_F(RowTest, RetriggerAndNoteCut) {
  struct Case {
    const char* name;
    PatternCell cell;
    std::vector<bool> restarts;    // ticks 1..5
    std::vector<int32_t> volumes;  // channel volume after ticks 1..5
  };
  // E9x restarts on tick x, and E90 never does; ECx silences on tick x, and EC0 never does. Rxy
  // restarts every y ticks counted from the row and applies x then: 6 takes 48 to 32 and then 21
  // (two thirds, truncated), 0 leaves it, and F doubles 48 to 96, which stops at 64.
  const Case cases[] = {
      {"E93",
       note_cell(kC4, 1, 14, 0x93),
       {false, false, true, false, false},
       {48, 48, 48, 48, 48}},
      {"E90",
       note_cell(kC4, 1, 14, 0x90),
       {false, false, false, false, false},
       {48, 48, 48, 48, 48}},
      {"EC2", note_cell(kC4, 1, 14, 0xC2), {false, false, false, false, false}, {48, 0, 0, 0, 0}},
      {"EC0",
       note_cell(kC4, 1, 14, 0xC0),
       {false, false, false, false, false},
       {48, 48, 48, 48, 48}},
      {"R 0x62",
       note_cell(kC4, 1, 27, 0x62),
       {false, true, false, true, false},
       {48, 32, 32, 21, 21}},
      {"R 0x02",
       note_cell(kC4, 1, 27, 0x02),
       {false, true, false, true, false},
       {48, 48, 48, 48, 48}},
      {"R 0xF3",
       note_cell(kC4, 1, 27, 0xF3),
       {false, false, true, false, false},
       {48, 48, 64, 64, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cell(0, 0, 0) = c.cell;
    play();
    // The note itself restarts the voice on the row's tick.
    EXPECT_TRUE(tick_restarts(0));
    std::vector<bool> restarts;
    std::vector<int32_t> volumes;
    for (int t = 1; t < 6; ++t) {
      restarts.push_back(tick_restarts(0));
      volumes.push_back(channel(0).volume);
    }
    EXPECT_EQ(restarts, c.restarts);
    EXPECT_EQ(volumes, c.volumes);
  }
  // EC2 silences the voice itself.
  cell(0, 0, 0) = note_cell(kC4, 1, 14, 0xC2);
  play();
  ticks(3);
  EXPECT_EQ(voice(0).volume, 0);
}

// Each code runs against a bare Song with one channel and one pattern holding a single R x2 cell;
// the global voices and mix rate are swapped in for the call and put back. Tick 2 is an interval
// tick: codes 1 to 5 subtract 1 to 16, 9 to D add them, 6 and 7 take two thirds and half, and E
// and F take one and a half and double, up to 64.
TEST(RetrigTable, EveryCode) {
  // From volume 40 on tick 2 of R x2.
  const int32_t expected[16] = {40, 39, 38, 36, 32, 24, 26, 20, 40, 41, 42, 44, 48, 56, 60, 64};
  for (int code = 0; code < 16; ++code) {
    std::vector<Voice> voices(kVoiceCount);
    for (Voice& v : voices) v.filter_cutoff = -1;
    Voice* saved = g_voices;
    const int32_t saved_rate = g_mix_rate;
    g_voices = voices.data();
    g_mix_rate = 44100;
    Song song{};
    Pattern pattern{1, nullptr};
    PatternCell row[1] = {{0, 0, 0, 27, static_cast<uint8_t>(code << 4 | 2)}};
    pattern.cells = row;
    Channel channel{};
    channel.voice = &voices[0];
    channel.volume = 40;
    channel.volume_env.value = 64;
    channel.retrig_volume = static_cast<uint8_t>(code);
    channel.retrig_interval = 2;
    song.patterns = &pattern;
    song.pattern_count = 1;
    song.channel_count = 1;
    song.channels = &channel;
    song.tick = 2;
    song_process_tick(&song);
    EXPECT_EQ(channel.volume, expected[code]) << "code " << code;
    // Code 8 leaves the volume at 40 yet still flags a volume update; only code 0 raises no flag.
    EXPECT_EQ((channel.update_flags & kUpdateVolume) != 0, code != 0) << "code " << code;
    g_voices = saved;
    g_mix_rate = saved_rate;
  }
}

TEST_F(RowTest, TickSlides) {
  struct Case {
    const char* name;
    PatternCell row0, row1;
    bool pan;                     // follow the pan instead of the volume
    std::vector<int32_t> values;  // after row 1, then ticks 1..5 of it
  };
  // Values start with row 1's own tick. Volume column slides already act on that tick, while A and
  // P begin on tick 1. Volumes stay in 0..64 and pans in 0..255.
  const Case cases[] = {
      {"volume column 0x65 from 40",
       note_cell(kC4, 1, 0, 0, 0x38),
       {0, 0, 0x65, 0, 0},
       false,
       {35, 30, 25, 20, 15, 10}},
      {"volume column 0x75 up to 64",
       note_cell(kC4, 1, 0, 0, 0x48),
       {0, 0, 0x75, 0, 0},
       false,
       {61, 64, 64, 64, 64, 64}},
      {"A 0x0F", note_cell(kC4, 1), effect_cell(10, 0x0F), false, {48, 33, 18, 3, 0, 0}},
      {"A 0x21", note_cell(kC4, 1), effect_cell(10, 0x21), false, {48, 50, 52, 54, 56, 58}},
      {"P 0x20 from 250",
       note_cell(kC4, 1, 8, 0xFA),
       effect_cell(25, 0x20),
       true,
       {250, 252, 254, 255, 255, 255}},
      {"P 0x03 from 7", note_cell(kC4, 1, 8, 7), effect_cell(25, 0x03), true, {7, 4, 1, 0, 0, 0}},
      {"volume column 0xE8 from 250",
       note_cell(kC4, 1, 8, 0xFA),
       {0, 0, 0xE8, 0, 0},
       true,
       {255, 255, 255, 255, 255, 255}},
      {"volume column 0xD8 from 20",
       note_cell(kC4, 1, 8, 20),
       {0, 0, 0xD8, 0, 0},
       true,
       {12, 4, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cell(0, 0, 0) = c.row0;
    cell(0, 1, 0) = c.row1;
    play();
    ticks(6);
    std::vector<int32_t> values;
    for (int t = 0; t < 6; ++t) {
      tick();
      values.push_back(c.pan ? channel(0).pan : channel(0).volume);
    }
    EXPECT_EQ(values, c.values);
  }
}

TEST_F(RowTest, GlobalVolume) {
  // G 0x0A sets 10 on the row, and H 0x0F takes 15 a tick from tick 1, stopping at 0.
  cell(0, 0, 0) = note_cell(kC4, 1, 16, 0x0A);
  cell(0, 0, 1) = effect_cell(17, 0x0F);
  play();
  tick();
  EXPECT_EQ(song_.global_volume, 10);
  tick();
  EXPECT_EQ(song_.global_volume, 0);
  ticks(4);
  EXPECT_EQ(song_.global_volume, 0);
  // G clamps at 64; three channels with H slide three times per tick.
  cell(0, 0, 0) = effect_cell(16, 0x50);
  cell(0, 0, 1) = effect_cell(17, 0x01);
  cell(0, 0, 2) = effect_cell(17, 0);
  cell(0, 0, 3) = effect_cell(17, 0);
  play();
  tick();
  EXPECT_EQ(song_.global_volume, 64);
  tick();
  // 64 - 3 = 61 means the H00 on channels 2 and 3 also slide by 1, the amount channel 1 set on
  // that row.
  EXPECT_EQ(song_.global_volume, 61);
}

// EE2 repeats row 0 twice more: the pattern delay counts 2 * 6 = 12 extra ticks, 18 in all. A01
// slides on each tick but the first, giving 48 - 17 = 31, and play then moves to row 1.
TEST_F(RowTest, SlidesContinueThroughAPatternDelay) {
  cell(0, 0, 0) = note_cell(kC4, 1, 10, 0x01);
  cell(0, 0, 1) = effect_cell(14, 0xE2);
  play();
  tick();
  EXPECT_EQ(song_.pattern_delay, 12);
  int ticks_in_row = 1;
  while (song_.tick != 0) {
    tick();
    ++ticks_in_row;
  }
  EXPECT_EQ(ticks_in_row, 18);
  EXPECT_EQ(channel(0).volume, 48 - 17);
  EXPECT_EQ(song_.next_row, 1);
}

TEST_F(RowTest, VibratoRowAndTicks) {
  cell(0, 0, 0) = note_cell(kC4, 1, 4, 0x48);
  cell(0, 1, 0) = effect_cell(4, 0);
  play();
  std::vector<int32_t> offsets;
  for (int t = 0; t < 8; ++t) {
    tick();
    offsets.push_back(channel(0).period_offset);
  }
  // Sine, depth 8, speed 4: the row shows position 0, each tick then moves on.
  EXPECT_EQ(offsets[0], 0);
  EXPECT_EQ(channel(0).vibrato_speed, 4);
  EXPECT_EQ(channel(0).vibrato_depth, 8);
  EXPECT_LT(offsets[2], offsets[1]);
  // The vibrato position moves only on ticks after each row's first: five of row 0 and one of row
  // 1, so 6 * 4 = 24. Row 1's 4 00 keeps speed 4 and depth 8.
  EXPECT_EQ(channel(0).vibrato_position, 24);  // 6 ticks of 4
}

TEST_F(RowTest, TremorOnRowsAndTicks) {
  cell(0, 0, 0) = note_cell(kC4, 1, 29, 0x12);  // on 2, off 3
  cell(0, 1, 0) = effect_cell(29, 0);
  play();
  std::vector<int32_t> heard;
  for (int t = 0; t < 12; ++t) {
    tick();
    heard.push_back(voice(0).volume != 0);
  }
  // The cycle of 2 + 3 = 5 ticks runs on across row 1's first tick, where T00 keeps it, so ticks 5
  // and 10 open new cycles.
  EXPECT_EQ(heard, (std::vector<int32_t>{1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1}));
}

// With linear periods, C-4 plays at 8363 Hz. With flags 0, the Amiga period of the same note is
// 1712 and sounds one Hz lower; an octave up halves it to 856, which plays at 16725 Hz.
TEST_F(RowTest, LinearAndAmigaFrequencies) {
  cell(0, 0, 0) = note_cell(kC4, 1);
  play();
  tick();
  EXPECT_EQ(voice_hz(voice(0)), 8363);
  song_.flags = 0;
  play();
  tick();
  EXPECT_EQ(channel(0).period, 1712);
  EXPECT_EQ(voice_hz(voice(0)), 8362);
  cell(0, 0, 0) = note_cell(kC4 + 12, 1);
  play();
  tick();
  EXPECT_EQ(channel(0).period, 856);
  EXPECT_EQ(voice_hz(voice(0)), 16725);
}

TEST_F(RowTest, EnvelopesRunOnTicks) {
  Instrument& ins = instruments_[0];
  ins.volume_envelope[0] = {0, 0};
  ins.volume_envelope[1] = {2, 64};
  ins.volume_envelope[2] = {4, 32};
  ins.volume_points = 3;
  ins.volume_loop_start = 0;
  ins.volume_loop_end = 2;
  ins.volume_type = 5;
  ins.panning_envelope[0] = {0, 32};
  ins.panning_envelope[1] = {4, 64};
  ins.panning_points = 2;
  ins.panning_type = 1;
  cell(0, 0, 0) = note_cell(kC4, 1);
  play();
  std::vector<int32_t> volume, pan;
  for (int t = 0; t < 9; ++t) {
    tick();
    volume.push_back(channel(0).volume_env.value);
    pan.push_back(channel(0).panning_env.value);
  }
  // The volume envelope climbs 32 a tick to 64 at tick 2 and falls to 48. On reaching loop end
  // point 2 it goes back to point 0 and reads 0, so it repeats every four ticks. The panning
  // envelope climbs 8 a tick to 64 and holds at its last point.
  EXPECT_EQ(volume, (std::vector<int32_t>{0, 32, 64, 48, 0, 32, 64, 48, 0}));
  EXPECT_EQ(pan, (std::vector<int32_t>{32, 40, 48, 56, 64, 64, 64, 64, 64}));
  EXPECT_EQ(voice(0).pan, 100 + 3 * 32);
}

}  // namespace
