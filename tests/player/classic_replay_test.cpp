// The ProTracker and Scream Tracker 3 replays' quirks, each on a small
// module built for it, played tick by tick without a device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/classic_effects.h"
#include "player/player.h"
#include "tests/player/load_test_support.h"
#include "tests/player/mod_s3m_fixtures.h"

namespace {

using namespace mod_s3m_fixture;

// A module loaded, set to its own tracker's replay and started.
struct PlayedSong {
  Song* song;
  explicit PlayedSong(const std::vector<uint8_t>& bytes) : song(song_load_bytes(bytes)) {
    if (song == nullptr) return;
    song_set_replay_profile(song, replay_profile_for_format(song));
    song_play(song);
  }
  ~PlayedSong() { song_free(song); }
  PlayedSong(const PlayedSong&) = delete;
  PlayedSong& operator=(const PlayedSong&) = delete;
  void ticks(int32_t count) {
    for (int32_t k = 0; k < count; ++k) song_tick(song);
  }
  const Channel& channel(int32_t k) const { return song->channels[k]; }
};

// Rows of one S3M effect on channel 0, the first beside C-4 of instrument 1
// (volume 40, speed 4).
std::vector<uint8_t> s3m_rows(uint8_t letter, uint8_t info, int32_t rows = 1) {
  S3mFixture m;
  m.packed_rows.push_back({0x20 | 0x80, 0x40, 1, letter, info});
  for (int32_t r = 1; r < rows; ++r) m.packed_rows.push_back({0x80, letter, info});
  return s3m_bytes(m);
}

constexpr uint8_t kLetterD = 4, kLetterE = 5, kLetterF = 6;

TEST(ScreamTracker3Replay, VolumeSlidesAndTheirFirstTick) {
  // Speed 4: Dxy slides on ticks 1..3; D0F and DF0 on all four; DxF / DFy
  // once on the first tick.
  struct Case {
    uint8_t info;
    int32_t volume;
  };
  const Case cases[] = {
      {0x03, 40 - 3 * 3}, {0x20, 40 + 3 * 2}, {0x0F, 40 - 4 * 15 < 0 ? 0 : 40 - 4 * 15},
      {0xF0, 64},         {0x2F, 42},         {0xF3, 37},
  };
  for (const Case& c : cases) {
    PlayedSong played(s3m_rows(kLetterD, c.info));
    ASSERT_NE(played.song, nullptr) << song_load_error();
    played.ticks(4);
    EXPECT_EQ(played.channel(0).volume, c.volume) << std::hex << int(c.info);
  }
}

TEST(ScreamTracker3Replay, EffectsShareOneMemory) {
  // D04 on row 0, then E00 on row 1: the porta down takes 4 from D's memory.
  S3mFixture m;
  m.packed_rows = {{0x20 | 0x80, 0x40, 1, kLetterD, 0x04}, {0x80, kLetterE, 0x00}};
  PlayedSong played(s3m_bytes(m));
  ASSERT_NE(played.song, nullptr) << song_load_error();
  played.ticks(4);
  const int32_t period = played.channel(0).period;
  played.ticks(4);
  EXPECT_EQ(played.channel(0).period, period + 3 * 4 * 4);
}

TEST(ScreamTracker3Replay, ArpeggioPlaysFromTheNoteAndOnlyWhereJStands) {
  // Speed 4, C-4 (period 1712). Row 0 D04 fills the shared memory; row 1
  // has no effect: no arpeggio may take the memory there. J0C plays from
  // the note: on tick 2 an octave up (848: 16 x (1712 >> 5)), whatever E08
  // slid before; F01 right after it slides on from the note the arpeggio
  // played last (tick 3: the note itself, 1712, not the 1808 E08 left).
  constexpr uint8_t kJ = 10;
  S3mFixture m;
  m.packed_rows = {{0x20 | 0x80, 0x40, 1, kLetterD, 0x04},
                   {},
                   {0x80, kLetterE, 0x08},
                   {0x80, kJ, 0x0C},
                   {0x80, kLetterF, 0x01}};
  PlayedSong played(s3m_bytes(m));
  ASSERT_NE(played.song, nullptr) << song_load_error();
  played.ticks(4 + 4);
  EXPECT_EQ(played.channel(0).period_offset, 0);
  EXPECT_EQ(played.channel(0).period, 1712);
  played.ticks(4 + 3);  // E08 slides 3 x 32; then J0C up to its third tick
  EXPECT_EQ(played.channel(0).period, 1712 + 96);
  EXPECT_EQ(played.channel(0).period + played.channel(0).period_offset, 848);
  played.ticks(1 + 4);  // F01: three ticks of 4
  EXPECT_EQ(played.channel(0).period, 1712 - 3 * 4);
}

TEST(ScreamTracker3Replay, SlidesUpPastTheHighestPitchCutAndDownStopAtTheLowest) {
  // C-4 is period 1712: F7F slides 508 a tick, past 0 on the second row.
  PlayedSong up(s3m_rows(kLetterF, 0x7F, 2));
  ASSERT_NE(up.song, nullptr) << song_load_error();
  up.ticks(8);
  EXPECT_EQ(up.channel(0).period, 0);
  // E7F for 64 rows: 1712 + 192 x 508 would pass 65535, where it stops.
  PlayedSong down(s3m_rows(kLetterE, 0x7F, 64));
  down.ticks(4 * 64);
  EXPECT_EQ(down.channel(0).period, 65535);
}

// The ticks one pass of the song plays, in its own tracker's replay.
int32_t pass_ticks(const std::vector<uint8_t>& bytes) {
  PlayedSong played(bytes);
  if (played.song == nullptr) return -1;
  song_pass_begin(played.song, 1);
  int32_t ticks = 0;
  for (; ticks < 100000 && !song_pass_state().finished; ++ticks)
    played.song->tick_function(played.song);
  return ticks - 1;  // the last call found the pass ended
}

TEST(ScreamTracker3Replay, RowLengthsAndThePassEnd) {
  // Speed 4. Sxy is letter 19, Cxx 3; a row's entries are channel, letter, info.
  constexpr uint8_t kS = 19, kC = 3;
  struct Case {
    const char* what;
    uint16_t tracker;
    std::vector<std::vector<uint8_t>> rows;
    int32_t ticks;
  };
  const Case cases[] = {
      {"of several SEx the first that is not 0 counts (3 rows), then C00 ends the pass",
       0x1320,
       {{0x80, kS, 0xE0, 0x81, kS, 0xE2, 0x82, kS, 0xE5}, {0x80, kC, 0x00}},
       4 * 3 + 4},
      {"Scream Tracker 3 ignores S6x",
       0x1320,
       {{0x80, kS, 0x62, 0x81, kS, 0x61, 0x82, kS, 0xE1}, {0x80, kC, 0x00}},
       4 * 2 + 4},
      {"Impulse Tracker's S6x add up and lengthen each repeat of the row",
       0x3216,
       {{0x80, kS, 0x62, 0x81, kS, 0x61, 0x82, kS, 0xE1}, {0x80, kC, 0x00}},
       (4 + 3) * 2 + 4},
      {"a wrap of the order list is no end: rows 0, 2, then SB1 back to 0, 2 and on through 63",
       0x1320,
       {{0x80, kC, 0x02}, {}, {0x80, kS, 0xB1}},
       4 * (2 + 2 + 61)},
  };
  for (const Case& c : cases) {
    S3mFixture m;
    m.tracker_version = c.tracker;
    m.packed_rows = c.rows;
    EXPECT_EQ(pass_ticks(s3m_bytes(m)), c.ticks) << c.what;
  }
}

TEST(ScreamTracker3Replay, S8xPansInFifteenths) {
  // S8x is letter 19 with 0x8x: S80 hard left, S8F hard right, S88 136.
  for (const uint8_t x : {uint8_t{0}, uint8_t{8}, uint8_t{15}}) {
    PlayedSong played(s3m_rows(19, uint8_t(0x80 | x)));
    ASSERT_NE(played.song, nullptr) << song_load_error();
    played.ticks(1);
    EXPECT_EQ(played.channel(0).pan, 17 * x);
  }
}

TEST(ProTrackerReplay, PortamentoStopsAtTheAmigaLimits) {
  // 1xx and 2xx for 16 rows from C-2 (428): up stops at 113, down at 856,
  // in the model's units (4 times ProTracker's).
  for (const uint8_t effect : {uint8_t{1}, uint8_t{2}}) {
    ModFixture m;
    for (int32_t r = 0; r < 16; ++r)
      m.cells.push_back({r, 0, uint16_t(r == 0 ? 428 : 0), uint8_t(r == 0 ? 1 : 0), effect, 0x40});
    PlayedSong played(mod_bytes(m));
    ASSERT_NE(played.song, nullptr) << song_load_error();
    played.ticks(6 * 16);
    EXPECT_EQ(played.channel(0).period, effect == 1 ? 4 * 113 : 4 * 856);
  }
}

TEST(ProTrackerReplay, ABreakDropsThePatternDelayOfItsRow) {
  // EE3 beside D00 on row 0 of the first of two orders: row 0 plays its six
  // ticks once, and the next order starts on the seventh tick.
  ModFixture m;
  m.patterns = 2;
  m.cells = {{0, 1, 0, 0, 0xE, 0xE3}, {0, 2, 0, 0, 0xD, 0x00}};
  PlayedSong played(mod_bytes(m));
  ASSERT_NE(played.song, nullptr) << song_load_error();
  played.ticks(7);
  EXPECT_EQ(played.song->order_position, 1);
  EXPECT_EQ(played.song->row, 0);
}

TEST(ProTrackerReplay, NoteCutOfZeroTicksCutsOnTheRow) {
  // EC0 beside a note silences it on the first tick; EC1 on the second.
  for (const uint8_t parameter : {uint8_t{0xC0}, uint8_t{0xC1}}) {
    ModFixture m;
    m.cells = {{0, 0, 428, 1, 0xE, parameter}};
    PlayedSong played(mod_bytes(m));
    ASSERT_NE(played.song, nullptr) << song_load_error();
    played.ticks(1);
    EXPECT_EQ(played.channel(0).volume, parameter == 0xC0 ? 0 : 48);
    played.ticks(1);
    EXPECT_EQ(played.channel(0).volume, 0);
  }
}

TEST(ProTrackerReplay, ChannelsKeepTheirAmigaSides) {
  // A new sample does not move the channel's pan; 8xx does.
  ModFixture m;
  m.cells = {{0, 1, 428, 1, 0, 0}, {1, 2, 428, 1, 8, 0x80}};
  PlayedSong played(mod_bytes(m));
  ASSERT_NE(played.song, nullptr) << song_load_error();
  played.ticks(6);
  EXPECT_LT(played.channel(0).pan, 128);
  EXPECT_GT(played.channel(1).pan, 128);
  played.ticks(6);
  EXPECT_EQ(played.channel(2).pan, 0x80);
}

}  // namespace
