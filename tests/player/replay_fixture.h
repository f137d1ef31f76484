/*
 * Builds, for each test, a four-channel song of four empty 64-row patterns with a one-entry order
 * list and two instruments, each holding one looping 16-bit sample whose values are all 1000.
 * SetUp points the player's global voice table and mix rate at the fixture's own, and TearDown
 * stops the song before it restores them. Tests write cells, call play(), drive the sequencer with
 * tick(), ticks() or play_rows(), and then read the channels and voices.
 */
#pragma once
// A small song built from records, played tick by tick against a voice table
// of the test's own: what the replay pushes to the voices can be read back.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "player/channel.h"
#include "player/player.h"
#include "player/song.h"
#include "player/voice.h"

class ReplayTest : public ::testing::Test {
 protected:
  static constexpr int kChannels = 4;
  static constexpr int kRows = 64;
  static constexpr int kSampleValues = 2000;

  void SetUp() override {
    // These are saved so TearDown can put the globals back, because voices_ dies with the fixture
    // and a pointer left in g_voices would dangle.
    saved_voices_ = g_voices;
    saved_rate_ = g_mix_rate;
    voices_.assign(kVoiceCount, Voice{});
    for (int i = 0; i < kVoiceCount; ++i) {
      voices_[i].index = i;
      voices_[i].filter_cutoff = -1;
    }
    g_voices = voices_.data();
    g_mix_rate = 44100;

    // A song whose link points at itself is in no list; the playback tests check that a stop
    // without a play leaves it that way.
    song_.next = &song_;
    song_.prev = &song_;
    song_.channel_count = kChannels;
    song_.flags = 1;  // linear periods
    song_.default_speed = 6;
    song_.default_bpm = 125;
    song_.default_global_volume = 64;
    song_.tick_function = song_tick;
    set_patterns(4, kRows);
    set_order({0});

    for (int i = 0; i < 2; ++i) {
      data_[i].assign(kSampleValues + 8, 1000);
      Sample& s = samples_[i];
      s.data = data_[i].data();
      s.length = kSampleValues;
      s.loop_start = 0;
      s.loop_length = kSampleValues;
      s.loop_mode = 1;
      s.bits = 16;
      s.volume = 48;
      s.pan = 100;
      s.saved_value = static_cast<int32_t>(0x80000000u);
      Instrument& ins = instruments_[i];
      ins.sample_count = 1;
      // Every slot starts at the dummy sample and only slot 0 gets the real one, so a keymap entry
      // naming any other slot reaches the dummy rather than null.
      for (Sample*& slot : ins.samples) slot = &g_dummy_sample;
      ins.samples[0] = &samples_[i];
    }
    song_.instruments = instruments_.data();
    song_.instrument_count = 2;
  }

  void TearDown() override {
    // Stopping first lets the player silence the fixture's voices while g_voices still points at
    // them.
    song_stop(&song_);
    g_voices = saved_voices_;
    g_mix_rate = saved_rate_;
  }

  // count patterns of `rows` empty rows each.
  void set_patterns(int count, int rows) {
    cells_.assign(count, {});
    patterns_.assign(count, Pattern{});
    for (int p = 0; p < count; ++p) set_pattern_rows(p, rows);
    song_.patterns = patterns_.data();
    song_.pattern_count = count;
  }
  void set_pattern_rows(int pattern, int rows) {
    // Cells are row-major with kChannels per row, the layout cell() indexes. Reassigning the
    // vector may move its data, so the pattern's pointer is set afresh.
    cells_[pattern].assign(static_cast<size_t>(rows) * kChannels, PatternCell{});
    patterns_[pattern].rows = rows;
    patterns_[pattern].cells = cells_[pattern].data();
  }
  void set_order(const std::vector<uint8_t>& order) {
    for (size_t i = 0; i < order.size(); ++i) song_.order[i] = order[i];
    song_.song_length = static_cast<int16_t>(order.size());
  }

  PatternCell& cell(int pattern, int row, int channel) {
    // For example, row 3, channel 2 is element 3 * 4 + 2 = 14.
    return cells_[pattern][static_cast<size_t>(row) * kChannels + channel];
  }

  void play() { ASSERT_TRUE(song_play(&song_)); }
  void tick() { song_tick(&song_); }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) tick();
  }
  // Plays n whole rows; returns the (order position, row) of each as the
  // sequencer published it at the row's start.
  std::vector<std::pair<int, int>> play_rows(int n) {
    std::vector<std::pair<int, int>> rows;
    for (int i = 0; i < n; ++i) {
      // Each row must begin on tick 0; the first tick plays the row and publishes the position
      // read next.
      EXPECT_EQ(song_.tick, 0);
      tick();
      const SongPosition at = song_position(&song_);
      rows.emplace_back(at.order_position, at.row);
      // This ticks on until the counter wraps back to 0, five more ticks at speed 6; the guard
      // caps a counter that never wraps.
      for (int guard = 0; song_.tick != 0 && guard < 10000; ++guard) tick();
    }
    return rows;
  }

  Channel& channel(int k) { return song_.channels[k]; }
  Voice& voice(int k) { return g_voices[k]; }

  // The rate the voice was given, recovered from its 32.32 step.
  static int32_t voice_hz(const Voice& v) {
    // The fraction times 44100 is shifted down by 32 with rounding up and added to the whole step
    // times 44100: a step of 1 with a fraction of 2^31 gives 44100 + 22050 = 66150 Hz.
    const uint64_t fraction = (uint64_t{v.step_fraction} * 44100 + 0xFFFFFFFFu) >> 32;
    return static_cast<int32_t>(uint64_t{v.step} * 44100 + fraction);
  }

  Song song_{};
  std::vector<Pattern> patterns_;
  std::vector<std::vector<PatternCell>> cells_;
  std::array<Instrument, 2> instruments_{};
  std::array<Sample, 2> samples_{};
  std::array<std::vector<int16_t>, 2> data_;
  std::vector<Voice> voices_;
  Voice* saved_voices_ = nullptr;
  int32_t saved_rate_ = 0;
};

// Cell shorthands.
constexpr uint8_t kC4 = 49;  // cell note of C-4 (0-based note 48)
inline PatternCell note_cell(uint8_t note, uint8_t instrument, uint8_t effect = 0,
                             uint8_t parameter = 0, uint8_t volume_column = 0) {
  return {note, instrument, volume_column, effect, parameter};
}
inline PatternCell effect_cell(uint8_t effect, uint8_t parameter) {
  return {0, 0, 0, effect, parameter};
}
