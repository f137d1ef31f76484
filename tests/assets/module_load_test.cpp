// The embedded module as the player's loader reads it through the memory stream.

#include <gtest/gtest.h>

#include "assets/assets.h"
#include "player/memory_stream.h"
#include "player/player.h"

namespace {

struct Loaded {
  Song* song;
  Loaded() {
    memory_stream_install(asset_module(), asset_module_size());
    song = song_load("module", nullptr);
  }
  ~Loaded() { song_free(song); }
};

}  // namespace

TEST(EmbeddedModule, LoadsWithTheShowsStructure) {
  Loaded loaded;
  const Song* s = loaded.song;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->channel_count, 8);
  EXPECT_EQ(s->song_length, 10);
  EXPECT_EQ(s->restart_position, 0);
  EXPECT_EQ(s->pattern_count, 8);
  EXPECT_EQ(s->instrument_count, 11);
  EXPECT_EQ(s->flags & 1, 1);
  EXPECT_EQ(s->default_speed, 6);
  EXPECT_EQ(s->default_bpm, 125);
  const uint8_t order[9] = {0, 1, 2, 3, 4, 5, 6, 3, 3};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(s->order[i], order[i]) << "order position " << i;
  for (int p = 0; p < 7; ++p) EXPECT_EQ(s->patterns[p].rows, 64) << "pattern " << p;

  int samples = 0;
  int modes = 0;  // bits of the loop modes seen: 1 none, 2 forward, 4 ping-pong
  for (int i = 0; i < 11; ++i) {
    const Instrument& ins = s->instruments[i];
    const bool empty = i == 5 || i == 6 || i == 8;  // instruments 6, 7 and 9
    EXPECT_EQ(ins.sample_count == 0, empty) << "instrument " << i + 1;
    for (int j = 0; j < ins.sample_count; ++j) {
      const Sample* smp = ins.samples[j];
      EXPECT_EQ(smp->bits, 16) << "8-bit data widened by the loader, the bell's as it is";
      EXPECT_LE(uint64_t{smp->loop_start} + smp->loop_length, smp->length);
      EXPECT_LE(smp->volume, 64);
      modes |= smp->loop_mode;
      ++samples;
    }
  }
  EXPECT_EQ(samples, 8);
  EXPECT_EQ(modes, 1 | 2 | 4);
}

TEST(EmbeddedModule, InstrumentsCarryTheirEnvelopes) {
  // The pad sustains and sways on a panning loop; the lead and bass sustain
  // until released and then fade out; the lead and pad have auto-vibrato.
  Loaded loaded;
  ASSERT_NE(loaded.song, nullptr);
  const Instrument* ins = loaded.song->instruments;
  const Instrument& bass = ins[3];
  const Instrument& pad = ins[4];
  const Instrument& lead = ins[7];
  EXPECT_EQ(pad.volume_type, 1 | 2);
  EXPECT_EQ(pad.panning_type, 1 | 4);
  EXPECT_EQ(lead.volume_type, 1 | 2);
  EXPECT_EQ(bass.volume_type, 1 | 2);
  for (const Instrument* i : {&bass, &pad, &lead}) EXPECT_GT(i->fadeout, 0);
  EXPECT_GT(lead.vibrato_depth, 0);
  EXPECT_GT(pad.vibrato_depth, 0);
}
