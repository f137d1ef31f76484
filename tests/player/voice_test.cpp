// The voice table's operations: steps from rates, side volumes, start and stop.
#include <gtest/gtest.h>

#include <vector>

#include "player/player.h"
#include "player/voice.h"

namespace {

// A table of voices without opening the player (no device, no thread).
class VoiceTable : public ::testing::Test {
 protected:
  // Saves the global mix rate and fixes it at 44100 so every expected step below is computed
  // against that rate; pointing g_voices at the vector's storage lets voice_start and voice_stop
  // find voices by index, so the table must not be resized while a test runs.
  void SetUp() override {
    saved_rate_ = g_mix_rate;
    g_mix_rate = 44100;
    table_.assign(kVoiceCount, Voice{});
    for (int i = 0; i < kVoiceCount; ++i) {
      table_[i].index = i;
      table_[i].filter_cutoff = -1;
    }
    g_voices = table_.data();
  }
  // Puts back the global state so later suites see a closed player and the rate they started with;
  // the Tempo case expects a rate of 0 before any player_open.
  void TearDown() override {
    g_voices = nullptr;
    g_mix_rate = saved_rate_;
  }
  std::vector<Voice> table_;
  int32_t saved_rate_ = 0;
};

TEST_F(VoiceTable, FrequencyClampsAndExactSteps) {
  struct Case {
    int32_t hz;
    uint32_t step;
    uint32_t step_fraction;
  };
  // The expected fraction for 100 Hz: the step is a 32.32 fixed-point ratio of frequency to mix
  // rate, so (100 << 32) / 44100 truncates to 9739155 with an integer part of 0.
  const uint32_t f100 = static_cast<uint32_t>((uint64_t{100} << 32) / 44100);
  // Frequencies below 100 Hz give the 100 Hz step, and anything above 705600 (16 × 44100) gives a
  // step of exactly 16; 66150 is 1.5 × 44100, so step 1 with fraction 0x80000000.
  const Case cases[] = {
      {100, 0, f100},
      {50, 0, f100},
      {0, 0, f100},
      {-7, 0, f100},
      {44100, 1, 0},
      {88200, 2, 0},
      {22050, 0, 0x80000000u},
      {705600, 16, 0},
      {705601, 16, 0},
      {2000000000, 16, 0},
      {8363, 0, static_cast<uint32_t>((uint64_t{8363} << 32) / 44100)},
      {66150, 1, 0x80000000u},
  };
  // Every case reuses voice 3, overwriting the previous step, and the setter reports success each
  // time.
  for (const Case& c : cases) {
    Voice& v = table_[3];
    EXPECT_TRUE(voice_set_frequency(&v, c.hz));
    EXPECT_EQ(v.step, c.step) << c.hz << " Hz";
    EXPECT_EQ(v.step_fraction, c.step_fraction) << c.hz << " Hz";
  }
}

// Half the mix rate gives a fraction of one half at 48000 too, so the step follows g_mix_rate
// rather than a fixed rate.
TEST_F(VoiceTable, FrequencyAt48000) {
  g_mix_rate = 48000;
  voice_set_frequency(&table_[0], 24000);
  EXPECT_EQ(table_[0].step, 0u);
  EXPECT_EQ(table_[0].step_fraction, 0x80000000u);
}

TEST_F(VoiceTable, SideVolumes) {
  struct Case {
    int32_t volume;
    int32_t pan;
    uint8_t left;
    uint8_t right;
    int32_t stored_volume;
    int32_t stored_pan;
  };
  // The expected sides match left = volume × (255 − pan) / 255 and right = volume × pan / 255,
  // truncated: volume 64 at pan 128 gives 64 × 127 / 255 = 31.87 → 31 and 64 × 128 / 255 = 32.12 →
  // 32.
  const Case cases[] = {
      {255, 128, 127, 128, 255, 128},
      {255, 0, 255, 0, 255, 0},
      {255, 255, 0, 255, 255, 255},
      {64, 128, 31, 32, 64, 128},
      {0, 77, 0, 0, 0, 77},
      // The one value past the top the replay sends: clamped, so the left
      // side does not wrap to 255.
      {255, 256, 0, 255, 255, 255},
      {128, 256, 0, 128, 128, 255},
      // Out of range both ways: clamped to 0..255.
      {300, 128, 127, 128, 255, 128},
      {-5, 128, 0, 0, 0, 128},
      {255, -9, 255, 0, 255, 0},
  };
  for (const Case& c : cases) {
    // Both orders of the setters give the same result once both are set.
    for (bool pan_first : {false, true}) {
      Voice v{};
      if (pan_first) {
        voice_set_pan(&v, c.pan);
        EXPECT_TRUE(voice_set_volume(&v, c.volume));
      } else {
        voice_set_volume(&v, c.volume);
        EXPECT_TRUE(voice_set_pan(&v, c.pan));
      }
      EXPECT_EQ(v.left_volume, c.left) << c.volume << " at pan " << c.pan;
      EXPECT_EQ(v.right_volume, c.right) << c.volume << " at pan " << c.pan;
      EXPECT_EQ(v.volume, c.stored_volume);
      EXPECT_EQ(v.pan, c.stored_pan);
    }
  }
}

// A zero-initialised voice has pan 0, so a volume set first goes wholly left; a later pan
// recomputes both sides from the stored volume.
TEST_F(VoiceTable, VolumeBeforePanUsesTheStoredPan) {
  Voice v{};
  voice_set_volume(&v, 200);  // pan still 0: all of it to the left
  EXPECT_EQ(v.left_volume, 200);
  EXPECT_EQ(v.right_volume, 0);
  voice_set_pan(&v, 255);
  EXPECT_EQ(v.left_volume, 0);
  EXPECT_EQ(v.right_volume, 200);
}

// The setters write only the stored values and side volumes; the current levels and ramp fields
// keep what was there.
TEST_F(VoiceTable, SettersLeaveTheRampAlone) {
  Voice& v = table_[9];
  v.current_left = 17;
  v.ramp_seen_left = 40;
  v.ramp_remaining = 55;
  v.ramp_step_left = 0.25f;
  voice_set_volume(&v, 255);
  voice_set_pan(&v, 30);
  voice_set_frequency(&v, 12345);
  EXPECT_EQ(v.current_left, 17);
  EXPECT_EQ(v.ramp_seen_left, 40);
  EXPECT_EQ(v.ramp_remaining, 55u);
  EXPECT_EQ(v.ramp_step_left, 0.25f);
}

// An offset at or past the loop's end (10 + 20 = 30 here, 40 for the plain sample) starts from
// frame 0, and 0xFFFFFFFF does the same without wrapping.
TEST_F(VoiceTable, StartOffsets) {
  // A forward loop over frames 10..29: the loop ends at frame 30.
  Sample looped{};
  looped.length = 40;
  looped.loop_start = 10;
  looped.loop_length = 20;
  looped.loop_mode = 2;
  // No loop: the loader makes the loop the whole sample.
  Sample plain{};
  plain.length = 40;
  plain.loop_length = 40;
  plain.loop_mode = 1;
  struct Case {
    Sample* sample;
    uint32_t offset;
    uint32_t position;
  };
  const Case cases[] = {
      {&looped, 0, 0},  {&looped, 12, 12}, {&looped, 29, 29}, {&looped, 30, 0},
      {&looped, 35, 0}, {&plain, 39, 39},  {&plain, 40, 0},   {&plain, 0xFFFFFFFFu, 0},
  };
  // The fraction and direction are preset to non-start values so each case shows that voice_start
  // resets them and consumes start_offset.
  for (const Case& c : cases) {
    Voice& v = table_[5];
    v.start_offset = c.offset;
    v.position_fraction = 0x1234;
    v.direction = 2;
    EXPECT_EQ(voice_start(5, c.sample), 5);
    EXPECT_EQ(v.sample, c.sample);
    EXPECT_EQ(v.position, c.position) << "offset " << c.offset;
    EXPECT_EQ(v.position_fraction, 0u);
    EXPECT_EQ(v.start_offset, 0u);
    EXPECT_EQ(v.direction, 1);
  }
}

// A null sample or a closed player returns -1 before anything is written, so the pending start
// offset survives for a later start.
TEST_F(VoiceTable, StartFailuresChangeNothing) {
  Sample s{};
  s.length = s.loop_length = 100;
  Voice& v = table_[7];
  v.start_offset = 50;
  v.position = 3;
  EXPECT_EQ(voice_start(7, nullptr), -1);
  EXPECT_EQ(v.start_offset, 50u);
  EXPECT_EQ(v.position, 3u);
  EXPECT_EQ(v.sample, nullptr);

  g_voices = nullptr;  // the player is not open
  EXPECT_EQ(voice_start(7, &s), -1);
  EXPECT_EQ(v.start_offset, 50u);
  EXPECT_EQ(v.sample, nullptr);
}

// Stopping drops the sample and rewinds the position but keeps every level, step and ramp value,
// compared against a copy taken just before.
TEST_F(VoiceTable, StopKeepsVolumesStepAndRamp) {
  Sample s{};
  s.length = s.loop_length = 100;
  s.loop_mode = 1;
  Voice& v = table_[2];
  voice_start(2, &s);
  voice_set_volume(&v, 200);
  voice_set_pan(&v, 100);
  voice_set_frequency(&v, 22050);
  v.position = 40;
  v.position_fraction = 99;
  v.current_left = 120;
  v.current_right = 80;
  v.ramp_remaining = 12;
  v.ramp_step_left = 0.5f;
  const Voice before = v;

  EXPECT_TRUE(voice_stop(2));
  EXPECT_EQ(v.sample, nullptr);
  EXPECT_EQ(v.position, 0u);
  EXPECT_EQ(v.position_fraction, 0u);
  EXPECT_EQ(v.volume, before.volume);
  EXPECT_EQ(v.pan, before.pan);
  EXPECT_EQ(v.left_volume, before.left_volume);
  EXPECT_EQ(v.right_volume, before.right_volume);
  EXPECT_EQ(v.step, before.step);
  EXPECT_EQ(v.step_fraction, before.step_fraction);
  EXPECT_EQ(v.current_left, 120);
  EXPECT_EQ(v.current_right, 80);
  EXPECT_EQ(v.ramp_remaining, 12u);
  EXPECT_EQ(v.ramp_step_left, 0.5f);
}

}  // namespace
