// Channel operations on one channel at a time: periods, envelopes, the volume
// column, vibrato, auto-vibrato, tremor, and what reaches the voice.
#include <gtest/gtest.h>

#include <vector>

#include "tests/player/replay_fixture.h"

namespace {

TEST(AmigaPeriod, KnownNotesAndFinetuneEnds) {
  // Note 0 lies 48 notes, four octaves, below note 48, and each octave down doubles the period:
  // 1712 × 16 = 27392.
  EXPECT_EQ(amiga_period(48, 0), 1712);
  EXPECT_EQ(amiga_period(0, 0), 27392);
  // The full negative finetune reaches the period of the semitone below.
  for (int note = 1; note < 96; ++note) {
    EXPECT_EQ(amiga_period(note, -128), amiga_period(note - 1, 0)) << "note " << note;
    // Periods also fall strictly as the note rises.
    EXPECT_LT(amiga_period(note, 0), amiga_period(note - 1, 0));
  }
  // Notes far beyond the table of a valid module give tiny periods, no fault.
  EXPECT_GE(amiga_period(255 + 15, 127), 0);
}

TEST(PeriodFrequency, LinearAndAmigaScales) {
  struct Case {
    int32_t period, offset;
    bool linear;
    int32_t hz;
  };
  // On the linear scale 768 period units make one octave: 4608 gives 8363 Hz, and 3840 = 4608 −
  // 768 gives twice that. The offset is subtracted from a linear period but added to an Amiga one,
  // so 1712 + 1712 halves 8362 to 4181.
  const Case cases[] = {
      {4608, 0, true, 8363},
      {3840, 0, true, 16726},
      {1712, 0, false, 8362},
      {4608 - 768, 0, true, 16726},
      {4608, 768, true, 16726},           // a positive offset raises it
      {1712, 1712, false, 4181},          // ...and lowers an Amiga one
      {-(1 << 24), 0, true, 1000000000},  // far out: capped, defined
  };
  for (const Case& c : cases) {
    EXPECT_EQ(period_frequency(c.period, c.offset, c.linear), c.hz)
        << c.period << " + " << c.offset << (c.linear ? " linear" : " amiga");
  }
}

// Returns a channel reset from a sample at volume 64 and centre pan. Its flags are cleared so that
// a test sees only the flags its own calls set.
Channel fresh_channel() {
  Channel c{};
  Sample s{};
  s.volume = 64;
  s.pan = 128;
  channel_reset(&c, &s);
  c.update_flags = 0;
  return c;
}

struct EnvelopeCase {
  const char* name;
  std::vector<EnvelopePoint> points;
  // The cases pair type 3 with a sustain, type 5 with a loop and type 7 with both. Sustain and
  // loop ends are point indices.
  uint8_t type, sustain, loop_start, loop_end;
  int release_after;  // steps before key_off is set; -1 never
  std::vector<int32_t> values;
};

// Two points 4 ticks apart, falling from 64 to 32, lose 8 a step and then hold at 32. In the loop
// case the jump back happens on reaching point 2, so that point's value 32 never appears: 0, 32,
// 64, 48, then 0 again.
TEST(EnvelopeStep, SegmentsSustainAndLoops) {
  const EnvelopeCase cases[] = {
      {"two points", {{0, 64}, {4, 32}}, 1, 0, 0, 0, -1, {64, 56, 48, 40, 32, 32, 32}},
      {"sustain held until key-off",
       {{0, 64}, {2, 32}, {4, 0}},
       3,
       1,
       0,
       0,
       5,
       {64, 48, 32, 32, 32, 32, 16, 0, 0}},
      {"loop ending on the last point keeps looping",
       {{0, 0}, {2, 64}, {4, 32}},
       5,
       0,
       0,
       2,
       -1,
       {0, 32, 64, 48, 0, 32, 64, 48, 0}},
      {"a sustain on the loop end is passed by the jump",
       {{0, 0}, {2, 64}, {4, 32}},
       7,
       2,
       0,
       2,
       -1,
       {0, 32, 64, 48, 0, 32, 64}},
      {"sustain on the first point holds from the start",
       {{0, 16}, {2, 64}},
       3,
       0,
       0,
       0,
       3,
       {16, 16, 16, 16, 40, 64, 64}},
  };
  for (const EnvelopeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EnvelopePoint points[kEnvelopePoints] = {};
    for (size_t i = 0; i < c.points.size(); ++i) points[i] = c.points[i];
    Channel ch = fresh_channel();
    std::vector<int32_t> got;
    for (size_t step = 0; step < c.values.size(); ++step) {
      // The release is set before the step, yet that step still gives the held value: in the
      // sustain case step 5 reads 32 and step 6 reads 16.
      if (static_cast<int>(step) == c.release_after) ch.key_off = 1;
      // Cleared on each step so the check below sees only this call's flag.
      ch.update_flags = 0;
      // A finished envelope is not stepped again; its last value is recorded as it stands.
      if (!ch.volume_env.finished) {
        envelope_step(&ch, &ch.volume_env, points, static_cast<int32_t>(c.points.size()), c.type,
                      c.sustain, c.loop_start, c.loop_end, kUpdateVolume);
        EXPECT_EQ(ch.update_flags, kUpdateVolume);
      }
      got.push_back(ch.volume_env.value);
    }
    EXPECT_EQ(got, c.values);
  }
}

// Point count 255 exceeds the array, the sustain is 200, the loop runs 30 to 250, every value is
// 65535, and odd points sit at x 3, behind their neighbours. Over 5000 steps, or until the
// envelope finishes, the value must stay within 0..64.
TEST(EnvelopeStep, MalformedCountsAndValuesStayInside) {
  // More points than the array holds, loop ends outside the points, values
  // above 64 and x values that run backwards.
  EnvelopePoint points[kEnvelopePoints] = {};
  for (int i = 0; i < kEnvelopePoints; ++i) {
    points[i] = {static_cast<uint16_t>(i % 2 == 0 ? 10 * i : 3), static_cast<uint16_t>(65535)};
  }
  Channel ch = fresh_channel();
  for (int step = 0; step < 5000 && !ch.volume_env.finished; ++step) {
    envelope_step(&ch, &ch.volume_env, points, 255, 7, 200, 30, 250, kUpdateVolume);
    ASSERT_GE(ch.volume_env.value, 0);
    ASSERT_LE(ch.volume_env.value, 64);
  }
}

// At t 5, halfway from 64 to 0, the value is 32; at t 15, halfway from 0 to 40, it is 20. point is
// the index of the segment's end point. Past the last x it becomes the count, 3, with finished set
// and the last value, 40, kept.
TEST(EnvelopePosition, EffectLLandsBetweenPoints) {
  EnvelopePoint points[kEnvelopePoints] = {{0, 64}, {10, 0}, {20, 40}};
  struct Case {
    int32_t t;
    int32_t value, point, tick;
    uint8_t finished;
  };
  const Case cases[] = {
      {0, 64, 1, 0, 0},    // on the first point
      {5, 32, 1, 5, 0},    // half way down the first segment
      {15, 20, 2, 15, 0},  // half way up the second
      {20, 40, 2, 20, 0},  // on the last point: not yet finished
      {200, 40, 3, 0, 1},  // past it
  };
  for (const Case& c : cases) {
    EnvelopeState s{};
    envelope_set_position(&s, points, 3, c.t);
    EXPECT_EQ(s.value, c.value) << "t " << c.t;
    EXPECT_EQ(s.point, c.point) << "t " << c.t;
    EXPECT_EQ(s.finished, c.finished) << "t " << c.t;
    if (!c.finished) {
      EXPECT_EQ(s.tick, c.tick) << "t " << c.t;
    }
  }
  // A full array of points: the search never reads past it.
  EnvelopePoint full[kEnvelopePoints];
  for (int i = 0; i < kEnvelopePoints; ++i) full[i] = {static_cast<uint16_t>(i), 10};
  EnvelopeState s{};
  envelope_set_position(&s, full, kEnvelopePoints, 255);
  EXPECT_EQ(s.finished, 1);
  EXPECT_EQ(s.value, 10);
}

// From volume 40, 0x1v sets v (0x30 gives 32), 0x6x and 0x8x subtract x (0x6F gives 25), and 0x7x
// and 0x9x add it (0x7F gives 55). 0xCx sets pan 16x (0xC4 gives 64), and 0xDx and 0xEx slide the
// pan from 250, with 0xE8 stopping at 255. 0x05, 0x55 (volume 69) and 0xA3 change neither volume
// nor pan.
TEST(VolumeColumn, RowTimeMeanings) {
  struct Case {
    uint8_t v;
    int32_t volume, pan;  // after, from volume 40 and pan 250
    uint8_t flags;        // bits set, from 0x08 (restart) on entry
  };
  const Case cases[] = {
      // a volume set is a step: kUpdateQuickRamp
      {0x10, 0, 250, 0x4A},  {0x50, 64, 250, 0x4A}, {0x30, 32, 250, 0x4A},
      {0x65, 35, 250, 0x0A}, {0x6F, 25, 250, 0x0A}, {0x75, 45, 250, 0x0A},
      {0x7F, 55, 250, 0x0A}, {0x85, 35, 250, 0x0A}, {0x9F, 55, 250, 0x0A},
      {0xC4, 40, 64, 0x0C},  {0xD5, 40, 245, 0x0C}, {0xE8, 40, 255, 0x0C},
      {0x05, 40, 250, 0x08}, {0x55, 40, 250, 0x08}, {0xA3, 40, 250, 0x08},
      {0xF2, 40, 250, 0x00},  // tone portamento: no restart
      {0xF0, 40, 250, 0x00},  // ... also without a speed of its own
  };
  for (const Case& c : cases) {
    Channel ch{};
    ch.volume = 40;
    ch.pan = 250;
    ch.note_period = 1234;
    ch.porta_speed = 7;
    ch.update_flags = kUpdateRestart;
    channel_volume_column(&ch, c.v);
    EXPECT_EQ(ch.volume, c.volume) << std::hex << int{c.v};
    EXPECT_EQ(ch.pan, c.pan) << std::hex << int{c.v};
    EXPECT_EQ(ch.update_flags, c.flags) << std::hex << int{c.v};
  }
  Channel ch{};
  ch.note_period = 1234;
  ch.porta_speed = 7;
  channel_volume_column(&ch, 0xF2);
  // 0xF2 sets 2 × 16 = 32 and aims at the row's note_period; 0xF0 has no speed digit and keeps 32.
  EXPECT_EQ(ch.porta_speed, 32);
  EXPECT_EQ(ch.porta_target, 1234);
  channel_volume_column(&ch, 0xF0);
  EXPECT_EQ(ch.porta_speed, 32);
  // 0xAx sets the vibrato speed and 0xBx sets its depth.
  channel_volume_column(&ch, 0xA3);
  channel_volume_column(&ch, 0xB9);
  EXPECT_EQ(ch.vibrato_speed, 3);
  EXPECT_EQ(ch.vibrato_depth, 9);
}

TEST(ChannelVibrato, Waveforms) {
  struct Case {
    uint8_t waveform, depth;
    int8_t position;
    int32_t offset;
  };
  // Positive positions lower the period and negative ones raise it. The square at depth 8 gives
  // ∓60, and the sine at depth 15 peaks at ∓116 a quarter cycle in (position ±16) and is 0 at
  // position 0.
  const Case cases[] = {
      {2, 8, 0, -60},    {2, 8, -1, 60},    {3, 8, 31, -60},  // square
      {0, 15, 16, -116}, {0, 15, -16, 116}, {0, 15, 0, 0},    // sine
      {1, 8, 8, -16},    {1, 8, -8, 12},                      // ramp
      {0x06, 8, 0, -60},                                      // only the low two bits pick
  };
  for (const Case& c : cases) {
    Channel ch{};
    ch.waveform = c.waveform;
    ch.vibrato_depth = c.depth;
    ch.vibrato_position = c.position;
    channel_vibrato(&ch);
    EXPECT_EQ(ch.period_offset, c.offset)
        << "waveform " << int{c.waveform} << " position " << int{c.position};
    EXPECT_EQ(ch.update_flags, kUpdateFrequency);
  }
  // The position wraps within -32..31.
  Channel ch{};
  ch.vibrato_speed = 15;
  ch.vibrato_position = 30;
  // 30 + 15 = 45 passes 31, so it wraps to 45 − 64 = −19.
  channel_vibrato_advance(&ch);
  EXPECT_EQ(ch.vibrato_position, 45 - 64);
}

TEST(ChannelAutoVibrato, TypesAndSweep) {
  struct Case {
    uint8_t type;
    int32_t position;
    int32_t offset;  // depth 64, no sweep
  };
  // At depth 64, type 0 gives 63 a quarter of the way round (position 64 of 256). Type 1 gives +64
  // or −64 depending on the half, types 2 and 3 give ±32 with opposite signs, and any type above 3
  // gives 0.
  const Case cases[] = {
      {0, 64, 63},  {0, 0, 0},   {1, 10, 64},   {1, 200, -64}, {2, 0, 0},    {2, 64, -32},
      {2, 192, 32}, {3, 64, 32}, {3, 192, -32}, {4, 64, 0},    {255, 64, 0},  // types above 3 give
                                                                              // no vibrato
  };
  for (const Case& c : cases) {
    Instrument ins{};
    ins.vibrato_type = c.type;
    ins.vibrato_depth = 64;
    ins.vibrato_rate = 10;
    Channel ch{};
    ch.auto_vibrato_position = c.position;
    channel_auto_vibrato(&ch, &ins);
    EXPECT_EQ(ch.period_offset, c.offset) << "type " << int{c.type} << " at " << c.position;
    EXPECT_EQ(ch.update_flags, kUpdateFrequency);
    // The position advances by the rate, 10, modulo 256, whatever the type.
    EXPECT_EQ(ch.auto_vibrato_position, (c.position + 10) % 256);
  }
  // A sweep of 4 grows the depth linearly from nothing.
  Instrument ins{};
  ins.vibrato_type = 1;
  ins.vibrato_depth = 64;
  // With no rate the position stays at 0, where type 1 gives its full depth. The sweep adds 64 / 4
  // = 16 per call, from 0 on the first call to 64 on the fifth, and then holds.
  ins.vibrato_sweep = 4;
  Channel ch{};
  std::vector<int32_t> offsets;
  for (int i = 0; i < 6; ++i) {
    // Reset before each call so that each reading holds that call's offset alone.
    ch.period_offset = 0;
    channel_auto_vibrato(&ch, &ins);
    offsets.push_back(ch.period_offset);
  }
  EXPECT_EQ(offsets, (std::vector<int32_t>{0, 16, 32, 48, 64, 64}));
  // Depth 0 still pushes the frequency.
  Instrument none{};
  Channel quiet{};
  channel_auto_vibrato(&quiet, &none);
  EXPECT_EQ(quiet.update_flags, kUpdateFrequency);
}

TEST(ChannelTremor, TwoOnThreeOff) {
  Channel ch{};
  ch.volume = 50;
  ch.tremor_on = 2;
  ch.tremor_off = 3;
  std::vector<int32_t> heard;
  // On for 2 calls and off for 3, the pattern repeats every 5 calls, and off calls sound at volume
  // 0.
  for (int i = 0; i < 10; ++i) {
    ch.volume_offset = 0;
    channel_tremor(&ch);
    heard.push_back(ch.volume + ch.volume_offset);
  }
  EXPECT_EQ(heard, (std::vector<int32_t>{50, 50, 0, 0, 0, 50, 50, 0, 0, 0}));
}

TEST(ChannelToneporta, StopsOnTheTarget) {
  Channel ch{};
  ch.period = 1000;
  ch.porta_target = 1010;
  ch.porta_speed = 2;
  // Speed 2 moves the period 8 units a call: 1000 goes to 1008, and then 1016 is held at the
  // target 1010. Downward, 1010 goes to 1002, and then 994 is held at 1000.
  channel_tone_porta(&ch);
  EXPECT_EQ(ch.period, 1008);
  channel_tone_porta(&ch);
  EXPECT_EQ(ch.period, 1010);
  ch.porta_target = 1000;
  channel_tone_porta(&ch);
  EXPECT_EQ(ch.period, 1002);
  channel_tone_porta(&ch);
  EXPECT_EQ(ch.period, 1000);
  EXPECT_EQ(ch.update_flags, kUpdateFrequency);
}

TEST(ChannelReset, SampleDefaultsAndClampedVolume) {
  Channel ch{};
  ch.key_off = 1;
  ch.fadeout_volume = 3;
  ch.vibrato_position = 9;
  ch.waveform = 4;  // keeps the vibrato position
  ch.volume_env.fixed_value = 77;
  Sample s{};
  s.volume = 200;  // above 64 only in a malformed file
  s.pan = 30;
  channel_reset(&ch, &s);
  // The volume is clamped to 64; the pan comes from the sample.
  EXPECT_EQ(ch.volume, 64);
  EXPECT_EQ(ch.pan, 30);
  // The volume envelope starts at its full 64 and the panning envelope at its middle, 32, while
  // fixed_value is left as it was.
  EXPECT_EQ(ch.volume_env.value, 64);
  EXPECT_EQ(ch.volume_env.fixed_value, 77);
  EXPECT_EQ(ch.panning_env.value, 32);
  EXPECT_EQ(ch.key_off, 0);
  EXPECT_EQ(ch.fadeout_volume, 65536);
  EXPECT_EQ(ch.vibrato_position, 9);
  EXPECT_EQ(ch.update_flags, kUpdateVolume | kUpdatePan | kUpdateQuickRamp);
  // With waveform 3 instead of 4, the reset sets the vibrato position back to 0.
  ch.waveform = 3;
  channel_reset(&ch, &s);
  EXPECT_EQ(ch.vibrato_position, 0);
}

// What channel_update_voice hands to the voice.
class UpdateVoiceTest : public ReplayTest {
 protected:
  void SetUp() override {
    ReplayTest::SetUp();
    play();
  }
  // Channel 1, which drives voice 1, as the voice_index check below shows.
  Channel& ch() { return channel(1); }
};

TEST_F(UpdateVoiceTest, FullLevelAndFrequencies) {
  Channel& c = ch();
  channel_reset(&c, &samples_[0]);
  c.volume = 64;
  c.pan = 128;
  c.period = 4608;
  // All four flags are set at once, so a single call sends volume, pan, frequency and the sample.
  c.update_flags = kUpdateVolume | kUpdatePan | kUpdateFrequency | kUpdateRestart;
  channel_update_voice(&c, &samples_[0], &song_);
  EXPECT_EQ(voice(1).volume, 127);
  EXPECT_EQ(voice(1).pan, 128);
  EXPECT_EQ(voice_hz(voice(1)), 8363);
  EXPECT_EQ(voice(1).sample, &samples_[0]);
  EXPECT_EQ(c.voice_index, 1);

  struct Case {
    uint16_t flags;
    int32_t period, offset, hz;
  };
  // song_.flags 1 selects the linear scale: 3840 gives 16726 Hz, and an offset of 64 raises 4608's
  // 8363 Hz to about 8860. With flags 0, 1712 is read as an Amiga period.
  const Case cases[] = {{1, 3840, 0, 16726}, {1, 4608, 64, 8860}, {0, 1712, 0, 8362}};
  for (const Case& k : cases) {
    song_.flags = k.flags;
    c.period = k.period;
    c.period_offset = k.offset;
    c.update_flags = kUpdateFrequency;
    channel_update_voice(&c, &samples_[0], &song_);
    EXPECT_NEAR(voice_hz(voice(1)), k.hz, 1) << k.period;
  }
  // A period that sums to 0 leaves the frequency alone.
  const uint32_t step = voice(1).step_fraction;
  // 100 − 100 = 0 gives a period with no frequency, so the step set before must stay unchanged.
  c.period = 100;
  c.period_offset = -100;
  c.update_flags = kUpdateFrequency;
  channel_update_voice(&c, &samples_[0], &song_);
  EXPECT_EQ(voice(1).step_fraction, step);
}

TEST_F(UpdateVoiceTest, PanEnvelopeAndThePan256Case) {
  struct Case {
    int32_t pan, envelope, sent;
  };
  // room = (128 - |pan - 128|) / 32, sent = room * (envelope - 32) + pan
  const Case cases[] = {{0, 64, 0},     {255, 0, 255}, {128, 0, 0},
                        {100, 64, 196}, {200, 0, 168}, {128, 32, 128}};
  // Pan 100 has room (128 − 28) / 32 = 3, so envelope 64 sends 3 × 32 + 100 = 196. Pan 200 has
  // room 1, so envelope 0 sends 200 − 32 = 168. Pan 128 has room 4, so envelope 0 sends 0.
  for (const Case& k : cases) {
    ch().pan = k.pan;
    ch().panning_env.value = k.envelope;
    ch().update_flags = kUpdatePan;
    channel_update_voice(&ch(), &samples_[0], &song_);
    EXPECT_EQ(voice(1).pan, k.sent) << "pan " << k.pan << " envelope " << k.envelope;
  }
  // Pan 128 at the envelope's top is sent as 256: with the levels the replay
  // makes, the left side is silent.
  ch().pan = 128;
  ch().panning_env.value = 64;
  ch().volume = 64;
  ch().volume_env.value = 64;
  ch().fadeout_volume = 65536;
  ch().update_flags = kUpdatePan | kUpdateVolume;
  channel_update_voice(&ch(), &samples_[0], &song_);
  EXPECT_EQ(voice(1).left_volume, 0);
  EXPECT_EQ(voice(1).right_volume, 127);
}

TEST_F(UpdateVoiceTest, StopClearsTheOffset) {
  voice(1).start_offset = 500;
  voice(1).sample = &samples_[0];
  // A stop clears both the sample and the pending start offset.
  ch().update_flags = kUpdateStop;
  channel_update_voice(&ch(), &samples_[0], &song_);
  EXPECT_EQ(voice(1).sample, nullptr);
  EXPECT_EQ(voice(1).start_offset, 0u);
}

}  // namespace
