// Playback control and the sequencer: starting, stopping, the walk through the
// order list, the published position, and malformed songs that must play
// without reading outside their records.
#include <gtest/gtest.h>

#include <vector>

#include "tests/player/replay_fixture.h"

namespace {

using Rows = std::vector<std::pair<int, int>>;

// Walks the global song list from its first link back round to the head and counts links at the
// song's own address, so the check fails both when the song is absent and when it is linked twice.
bool song_listed(const Song* song) {
  int count = 0;
  for (ListLink* link = g_song_list.next; link != &g_song_list; link = link->next) {
    if (link == reinterpret_cast<const ListLink*>(song)) ++count;
  }
  return count == 1;
}

class PlaybackTest : public ReplayTest {};

// Each call takes a null song: play and stop report failure, the time reads 0, and the position
// has row 0 and no loop.
TEST_F(PlaybackTest, NullSongs) {
  EXPECT_FALSE(song_play(nullptr));
  EXPECT_FALSE(song_stop(nullptr));
  EXPECT_EQ(song_time_ms(nullptr), 0);
  const SongPosition p = song_position(nullptr);
  EXPECT_EQ(p.row, 0);
  EXPECT_FALSE(p.looped);
}

// A stop on a song never played succeeds without touching its row, its self-pointing link or its
// empty channel table.
TEST_F(PlaybackTest, StopWithoutPlayChangesNothing) {
  song_.row = 5;
  EXPECT_TRUE(song_stop(&song_));
  EXPECT_EQ(song_.row, 5);
  EXPECT_EQ(song_.next, &song_);
  EXPECT_EQ(song_.channels, nullptr);
}

TEST_F(PlaybackTest, PlayResetsBindsAndListsOnce) {
  song_.row = 9;
  song_.order_position = 3;
  song_.looped = 1;
  song_.time_seconds = 4.0f;
  // The reset fields take their start values and the tempo comes from the header: 125 bpm at 44100
  // Hz is 882 samples per tick, and channel i is bound to voice i.
  play();
  EXPECT_EQ(song_.playing, 1);
  EXPECT_TRUE(song_listed(&song_));
  EXPECT_EQ(song_.row, 0);
  EXPECT_EQ(song_.order_position, 0);
  EXPECT_EQ(song_.looped, 0);
  EXPECT_EQ(song_.next_row, -1);
  EXPECT_EQ(song_.speed, 6);
  EXPECT_EQ(song_.global_volume, 64);
  EXPECT_EQ(song_.samples_per_tick, 882);
  EXPECT_EQ(song_time_ms(&song_), 0);
  for (int i = 0; i < kChannels; ++i) {
    EXPECT_EQ(channel(i).voice, &voices_[i]);
    EXPECT_EQ(channel(i).voice_index, i);
  }
  // Playing again restarts: the voices stop, the channels are new.
  cell(0, 0, 2) = note_cell(kC4, 1);
  // The first tick plays row 0, so instrument 1's note on channel 2 starts samples_[0].
  tick();
  EXPECT_EQ(voice(2).sample, &samples_[0]);
  channel(2).porta_up_speed = 9;
  // A second play while the song is already listed must not link it twice, which song_listed would
  // catch.
  play();
  EXPECT_TRUE(song_listed(&song_));
  EXPECT_EQ(voice(2).sample, nullptr);
  EXPECT_EQ(channel(2).porta_up_speed, 0);
  // Stopping unlinks and keeps the position and time.
  tick();
  // The time is set by hand to show that stop keeps it: 1.5 s reads back as 1500 ms.
  song_.time_seconds = 1.5f;
  EXPECT_TRUE(song_stop(&song_));
  EXPECT_FALSE(song_listed(&song_));
  EXPECT_EQ(song_.playing, 0);
  EXPECT_EQ(song_.channels, nullptr);
  EXPECT_EQ(voice(2).sample, nullptr);
  EXPECT_EQ(song_time_ms(&song_), 1500);
}

TEST_F(PlaybackTest, StartHookSeesTheResetBeforeTempoAndChannels) {
  // These are static so the capture-free lambda can write them; their start values differ from the
  // expected ones, so a hook that is never called fails the test.
  static int32_t seen_row = -9;
  static bool seen_channels = true;
  song_.row = 7;
  song_.channels = nullptr;
  song_.start_hook = [](Song* s) {
    seen_row = s->row;
    seen_channels = s->channels != nullptr;
  };
  play();
  EXPECT_EQ(seen_row, 0);
  EXPECT_FALSE(seen_channels);
}

TEST_F(PlaybackTest, OrderListWrapsToRestartAndSetsLooped) {
  set_patterns(2, 2);
  set_order({0, 1});
  // The wrap at the end of the order list goes to position 1, not 0, and sets looped.
  song_.restart_position = 1;
  play();
  const Rows rows = play_rows(6);
  EXPECT_EQ(rows, (Rows{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 0}, {1, 1}}));
  EXPECT_EQ(song_.looped, 1);
  const SongPosition p = song_position(&song_);
  EXPECT_TRUE(p.looped);
  EXPECT_EQ(p.pattern, 1);
}

TEST_F(PlaybackTest, FirstTickPlaysRowZeroAndRowsLastSpeedTicks) {
  // At speed 3, play binds no sample yet. Tick 1 plays row 0 and aims at row 1, ticks 2 and 3
  // bring the counter back to 0, and tick 4 plays row 1.
  song_.default_speed = 3;
  cell(0, 0, 0) = note_cell(kC4, 1);
  play();
  EXPECT_EQ(voice(0).sample, nullptr);
  tick();
  EXPECT_EQ(voice(0).sample, &samples_[0]);
  EXPECT_EQ(song_position(&song_).row, 0);
  EXPECT_EQ(song_.next_row, 1);
  EXPECT_EQ(song_.next_order_position, -1);
  ticks(2);
  EXPECT_EQ(song_.tick, 0);
  tick();
  EXPECT_EQ(song_position(&song_).row, 1);
}

TEST_F(PlaybackTest, PositionIsPublishedPerRow) {
  set_order({2, 0});
  // Pattern 2 is cut to 3 rows, so order position 0 lasts three rows before position 1 plays
  // pattern 0.
  set_pattern_rows(2, 3);
  play();
  EXPECT_EQ(song_position(&song_).row, 0);
  struct Step {
    int order, pattern, row;
  };
  const Step steps[] = {{0, 2, 0}, {0, 2, 1}, {0, 2, 2}, {1, 0, 0}, {1, 0, 1}};
  for (const Step& s : steps) {
    tick();
    const SongPosition p = song_position(&song_);
    EXPECT_EQ(p.order_position, s.order);
    EXPECT_EQ(p.pattern, s.pattern);
    EXPECT_EQ(p.row, s.row);
    EXPECT_FALSE(p.looped);
    // Five more ticks finish each row at speed 6.
    ticks(5);
    EXPECT_EQ(song_position(&song_).row, s.row);  // ticks publish nothing
  }
}

TEST_F(PlaybackTest, ChannelCountLimits) {
  // 257 channels are refused before channels are made or the song is listed.
  song_.channel_count = 257;
  EXPECT_FALSE(song_play(&song_));
  EXPECT_EQ(song_.channels, nullptr);
  EXPECT_FALSE(song_listed(&song_));
  song_.channel_count = -1;
  EXPECT_FALSE(song_play(&song_));
  // 256 channels bind all voices; no pattern holds them here, so rows are skipped.
  song_.channel_count = 256;
  song_.patterns = nullptr;
  play();
  EXPECT_EQ(song_.channels[255].voice, &voices_[255]);
  ticks(20);
  // Zero channels still plays and ticks.
  song_.channel_count = 0;
  play();
  ticks(20);
}

TEST_F(PlaybackTest, TempoZeroFromTheHeaderPlaysAt125) {
  // A tempo of 0 or below in the header falls back to 125 bpm, which is 882 samples per tick.
  song_.default_bpm = 0;
  play();
  EXPECT_EQ(song_.bpm, 125);
  EXPECT_EQ(song_.samples_per_tick, 882);
  song_.default_bpm = -5;
  play();
  EXPECT_EQ(song_.samples_per_tick, 882);
}

TEST_F(PlaybackTest, BreakBeyondTheNextPatternsEndPlaysItsFirstRow) {
  set_order({0, 1});
  set_pattern_rows(1, 16);
  // Parameter 0x20 names a row past the end of pattern 1's 16 rows, so the break lands on row 0 of
  // the next order entry, which plays the note.
  cell(0, 0, 0) = effect_cell(13, 0x20);
  cell(1, 0, 0) = note_cell(kC4, 1);
  play();
  EXPECT_EQ(play_rows(3), (Rows{{0, 0}, {1, 0}, {1, 1}}));
  EXPECT_EQ(voice(0).sample, &samples_[0]);
}

TEST_F(PlaybackTest, MissingPatternsAndRestartOutsideTheOrderList) {
  struct Case {
    const char* name;
    std::vector<uint8_t> order;
    int16_t restart;
    Rows rows;
  };
  // An order entry for a missing pattern plays as one empty row, (1, 0) here, before the list
  // wraps; a restart position outside the one-entry list wraps to 0.
  const Case cases[] = {
      {"order entry beyond the patterns", {1, 9}, 0, {{0, 0}, {0, 1}, {1, 0}, {0, 0}}},
      {"restart past the end", {1}, 7, {{0, 0}, {0, 1}, {0, 0}}},
      {"negative restart", {1}, -3, {{0, 0}, {0, 1}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_patterns(2, 2);
    set_order(c.order);
    song_.restart_position = c.restart;
    cell(1, 0, 0) = note_cell(kC4, 1);
    play();
    EXPECT_EQ(play_rows(static_cast<int>(c.rows.size())), c.rows);
  }
  // The missing pattern reports no pattern number.
  set_order({9});
  play();
  tick();
  EXPECT_EQ(song_position(&song_).pattern, -1);
  ticks(100);
  // No patterns at all, and a song length of 0.
  song_.patterns = nullptr;
  song_.pattern_count = 0;
  song_.song_length = 0;
  play();
  ticks(100);
  EXPECT_EQ(song_.order_position, 0);
}

TEST_F(PlaybackTest, OutOfRangeNotesInstrumentsAndSlots) {
  // The keymap is read at note minus 1: note 11 reads entry 10, which is slot 40, and note 12
  // reads entry 11, which is slot 3, set to null. Both end on the dummy sample.
  instruments_[0].keymap[10] = 40;  // slot beyond 16
  instruments_[0].samples[3] = nullptr;
  instruments_[0].keymap[11] = 3;    // null slot
  cell(0, 0, 0) = note_cell(97, 1);  // not stored by the loader; no note
  cell(0, 0, 1) = note_cell(200, 1);
  cell(0, 0, 2) = note_cell(11, 1);           // keymap slot 40
  cell(0, 0, 3) = note_cell(12, 1);           // null slot
  cell(0, 1, 0) = note_cell(kC4, 9);          // instrument beyond the count
  cell(0, 1, 1) = note_cell(96, 1, 0, 0x37);  // arpeggio past the top note
  // Flags 0 clears the linear periods set in SetUp, so these notes use the other period mode.
  song_.flags = 0;
  play();
  tick();
  EXPECT_EQ(channel(0).note, 0);
  EXPECT_EQ(channel(1).note, 0);
  EXPECT_EQ(voice(0).sample, nullptr);  // no note: no restart
  EXPECT_EQ(voice(2).sample, &g_dummy_sample);
  EXPECT_EQ(voice(3).sample, &g_dummy_sample);
  ticks(5);
  // Row 1 starts on the seventh tick. Instrument 9 lies beyond the two instruments, is stored
  // 0-based as 8 and sounds the dummy sample.
  tick();
  EXPECT_EQ(channel(0).instrument, 8);
  EXPECT_EQ(voice(0).sample, &g_dummy_sample);
  ticks(5);
}

TEST_F(PlaybackTest, MalformedEnvelopesAndLoops) {
  Instrument& ins = instruments_[0];
  for (int i = 0; i < kEnvelopePoints; ++i) {
    ins.volume_envelope[i] = {static_cast<uint16_t>(40 - 2 * i), 60000};
    ins.panning_envelope[i] = {static_cast<uint16_t>(i), 200};
  }
  // Point counts beyond kEnvelopePoints, sustain and loop points outside them, a panning loop
  // ending before it starts, and type, vibrato type and depth fields at 7, 9 and 255; after 2000
  // ticks the volume envelope must still lie in 0 to 64.
  ins.volume_points = 200;
  ins.panning_points = 255;
  ins.volume_type = 7;
  ins.panning_type = 7;
  ins.volume_sustain = 250;
  ins.volume_loop_start = 19;
  ins.volume_loop_end = 40;
  ins.panning_loop_start = 30;
  ins.panning_loop_end = 19;
  ins.vibrato_type = 9;
  ins.vibrato_depth = 255;
  ins.vibrato_rate = 255;
  cell(0, 0, 0) = note_cell(kC4, 1, 21, 0xFF);
  cell(0, 1, 0) = note_cell(kCellKeyOff, 0, 21, 3);
  cell(0, 2, 0) = {0, 0, 0, 14, 0x60};
  cell(0, 3, 0) = {0, 0, 0, 14, 0x6F};
  play();
  ticks(2000);
  EXPECT_GE(channel(0).volume_env.value, 0);
  EXPECT_LE(channel(0).volume_env.value, 64);
}

TEST_F(PlaybackTest, LongSlidesStayDefined) {
  // Portamento down and fine slides without end, for a long time.
  cell(0, 0, 0) = note_cell(kC4, 1, 2, 0xFF);
  cell(0, 0, 1) = note_cell(kC4, 1, 33, 0x1F);
  cell(0, 0, 2) = note_cell(kC4, 1, 14, 0x1F);
  for (int r = 1; r < kRows; ++r) {
    cell(0, r, 0) = effect_cell(2, 0);
    cell(0, r, 1) = effect_cell(33, 0x10);
    cell(0, r, 2) = effect_cell(14, 0x1F);
  }
  // Speed 31 stretches each row to 31 ticks, so the 200000 ticks run the slides of the 64 rows
  // again and again as the one-entry order list wraps.
  song_.default_speed = 31;
  // Linear periods come first, then the other mode; each pass restarts with play.
  for (const uint16_t flags : {uint16_t{1}, uint16_t{0}}) {
    song_.flags = flags;
    play();
    ticks(200000);
    EXPECT_LE(channel(0).period, kPeriodLimit);
    EXPECT_GE(channel(1).period, -kPeriodLimit);
    EXPECT_GE(voice_hz(voice(0)), 100);
  }
}

}  // namespace
