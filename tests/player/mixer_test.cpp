// The mixer: chunking at loop boundaries and ramp ends, loops, ramps and the
// conversion to 16-bit PCM; and the fast paths held to the reference loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "player/mixer.h"
#include "player/pcm_conversion.h"
#include "player/player.h"
#include "player/voice.h"

namespace {

constexpr float kInv255 = 1.0f / 255.0f;

// Sample data laid out as the loader leaves it: length + 8 values, with the
// value after the loop patched to the loop's first (forward, none) or last
// (ping-pong) value.
struct TestSample {
  std::vector<int16_t> values;
  Sample sample{};

  TestSample(std::vector<int16_t> v, uint8_t mode, uint32_t loop_start, uint32_t loop_length)
      : values(std::move(v)) {
    sample.length = static_cast<uint32_t>(values.size());
    values.resize(values.size() + 8, 0);
    sample.data = values.data();
    sample.loop_mode = mode;
    sample.loop_start = loop_start;
    sample.loop_length = loop_length;
    const uint32_t end = loop_start + loop_length;
    if (mode == 4) {
      values[end] = values[end - 1];
    } else if (end < sample.length + 8) {
      values[end] = values[loop_start];
    }
  }
};

std::vector<int16_t> ramp_values(int n, int16_t first, int16_t delta) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(first + i * delta);
  return v;
}

// One voice in a list of its own, full volume on both sides, no ramp.
struct OneVoice {
  ListLink list{&list, &list};
  Voice voice{};

  explicit OneVoice(Sample* s, uint32_t position = 0, uint32_t step = 1, uint32_t fraction = 0) {
    list_insert_before(reinterpret_cast<ListLink*>(&voice), &list);
    voice.sample = s;
    voice.position = position;
    voice.step = step;
    voice.step_fraction = fraction;
    voice.direction = 1;
    voice.filter_cutoff = -1;
    set_levels(255, 255);
    voice.current_left = voice.ramp_seen_left = 255;
    voice.current_right = voice.ramp_seen_right = 255;
  }
  void set_levels(uint8_t left, uint8_t right) {
    voice.left_volume = left;
    voice.right_volume = right;
  }
};

// The value one frame adds at volume v (0..255) from an interpolated a.
float added(double a, uint8_t v, float old = 0.0f) {
  const double level = static_cast<float>(v * static_cast<double>(kInv255));
  return static_cast<float>(a * level + static_cast<double>(old));
}

class Mixer : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ramp_length = 128;
    g_inv_ramp_length = 1.0f / 128.0f;
  }
  void TearDown() override { player_set_interpolation(Interpolation::linear); }
};

// Volume 255 is a level of exactly 1: at whole positions a voice adds its
// sample values, unchanged, into the block, on every path.
TEST_F(Mixer, FullVolumeAddsSampleValuesUnchanged) {
  const std::vector<int16_t> values = {-32768, -1, 0, 1, 12345, 32767, -20000, 7};
  for (const MixPath path : {MixPath::reference, MixPath::sse2, MixPath::avx2}) {
    if (!mix_path_available(path)) continue;
    SCOPED_TRACE(static_cast<int>(path));
    TestSample s(values, 1, 0, static_cast<uint32_t>(values.size()));
    OneVoice one(&s.sample);
    std::vector<float> out(2 * values.size(), 0.0f);
    mix_voices_path(path, out.data(), &one.list, static_cast<int32_t>(values.size()));
    for (size_t f = 0; f < values.size(); ++f) {
      EXPECT_EQ(out[2 * f], static_cast<float>(values[f])) << "frame " << f;
      EXPECT_EQ(out[2 * f + 1], static_cast<float>(values[f])) << "frame " << f;
    }
  }
}

TEST_F(Mixer, EmptySampleStopsBeforeProducingAnything) {
  Sample empty{};  // all zero, no data: such a sample never loops
  OneVoice one(&empty);
  std::vector<float> out(16, 3.0f);
  mix_voices(out.data(), &one.list, 8);
  for (float f : out) EXPECT_EQ(f, 3.0f);
  EXPECT_EQ(one.voice.sample, nullptr);
  EXPECT_EQ(one.voice.position, 0u);
}

TEST_F(Mixer, NothingForNoFramesOrNoVoices) {
  TestSample s(ramp_values(16, 100, 1), 2, 0, 16);
  OneVoice one(&s.sample, 5);
  std::vector<float> out(8, 1.0f);
  mix_voices(out.data(), &one.list, 0);
  mix_voices(out.data(), &one.list, -3);
  EXPECT_EQ(one.voice.position, 5u);
  ListLink empty{&empty, &empty};
  mix_voices(out.data(), &empty, 4);
  for (float f : out) EXPECT_EQ(f, 1.0f);
}

// Forward loop over frames 2..4, played at step 1.0 for far longer than the
// loop: each chunk ends exactly at the loop end, and the position wraps.
TEST_F(Mixer, ForwardLoopWrapsSeveralTimesInOneCall) {
  TestSample s(ramp_values(8, 10, 10), 2, 2, 3);  // 10 20 30 40 50 ...
  OneVoice one(&s.sample);
  std::vector<float> out(2 * 12, 0.0f);
  mix_voices(out.data(), &one.list, 12);
  const int expected_frames[] = {0, 1, 2, 3, 4, 2, 3, 4, 2, 3, 4, 2};
  for (int f = 0; f < 12; ++f) {
    EXPECT_EQ(out[2 * f], s.values[expected_frames[f]]) << "frame " << f;
    EXPECT_EQ(out[2 * f + 1], s.values[expected_frames[f]]) << "frame " << f;
  }
  EXPECT_EQ(one.voice.position, 3u);
  EXPECT_EQ(one.voice.sample, &s.sample);
}

// A step longer than the loop still lands inside it after one boundary.
TEST_F(Mixer, ForwardLoopShorterThanTheStep) {
  TestSample s(ramp_values(8, 10, 10), 2, 2, 3);
  OneVoice one(&s.sample, 4, 7);
  std::vector<float> out(2 * 3, 0.0f);
  mix_voices(out.data(), &one.list, 3);
  // 4 -> 11 -> wrap to 2 (11 - 3 * 3) -> 9 -> 3 -> 10 -> 4
  EXPECT_EQ(out[0], 50.0f);
  EXPECT_EQ(out[2], 30.0f);
  EXPECT_EQ(out[4], 40.0f);
  EXPECT_EQ(one.voice.position, 4u);
}

// Ping-pong at exactly 1.0 from a whole frame: the end is reached exactly and
// comes back as the end minus 2^-32, moving backward; the next frame reads the
// loop's last frame and the patched copy after it.
TEST_F(Mixer, PingPongAtStepOneFromAWholePosition) {
  TestSample s(ramp_values(8, 10, 10), 4, 2, 3);  // loop 2..4, frame 5 patched to 50
  OneVoice one(&s.sample, 3);
  std::vector<float> out(2 * 2, 0.0f);
  mix_voices(out.data(), &one.list, 2);
  EXPECT_EQ(out[0], 40.0f);
  EXPECT_EQ(out[2], 50.0f);
  EXPECT_EQ(one.voice.position, 4u);
  EXPECT_EQ(one.voice.position_fraction, 0xFFFFFFFFu);
  EXPECT_EQ(one.voice.direction, 2);

  std::vector<float> more(2 * 3, 0.0f);
  mix_voices(more.data(), &one.list, 3);
  const double t = static_cast<double>(0x7FFFFFFF) * std::ldexp(1.0, -31);
  EXPECT_EQ(more[0], 50.0f);  // frames 4 and 5 are both 50
  EXPECT_EQ(more[2], added(40 + t * 10, 255));
  EXPECT_EQ(more[4], added(30 + t * 10, 255));
  // The third frame took it to the start minus 2^-32, which reflects to
  // exactly the start, moving forward.
  EXPECT_EQ(one.voice.position, 2u);
  EXPECT_EQ(one.voice.position_fraction, 0u);
  EXPECT_EQ(one.voice.direction, 1);
}

TEST_F(Mixer, PingPongReflectsAboutTheStartToo) {
  TestSample s(ramp_values(8, 10, 10), 4, 2, 3);
  OneVoice one(&s.sample, 3);
  one.voice.direction = 2;  // moving backward from frame 3
  std::vector<float> out(2 * 1, 0.0f);
  mix_voices(out.data(), &one.list, 1);
  // 3 -> 2 reaches the start exactly: 2B - P - 1 = start - 2^-32, forward.
  EXPECT_EQ(out[0], 40.0f);
  EXPECT_EQ(one.voice.position, 1u);
  EXPECT_EQ(one.voice.position_fraction, 0xFFFFFFFFu);
  EXPECT_EQ(one.voice.direction, 1);
}

// After a reflection about a loop start of frame 0 the position lies 2^-32
// below frame 0; the frame before frame 0 reads as frame 0, and nothing
// outside the sample is read.
TEST_F(Mixer, FrameBeforeFrameZeroReadsFrameZero) {
  TestSample s({1000, 2000, 3000, 4000}, 4, 0, 4);
  OneVoice one(&s.sample, 0, 0, 0x80000000u);  // step 0.5
  one.voice.position_fraction = 0x80000000u;   // at 0.5, moving backward
  one.voice.direction = 2;
  std::vector<float> out(2 * 3, 0.0f);
  mix_voices(out.data(), &one.list, 1);
  EXPECT_EQ(out[0], 1500.0f);
  EXPECT_EQ(one.voice.position, 0xFFFFFFFFu);
  EXPECT_EQ(one.voice.position_fraction, 0xFFFFFFFFu);
  EXPECT_EQ(one.voice.direction, 1);

  for (auto mix : {mix_voices, mix_voices_reference}) {
    OneVoice copy(&s.sample);
    copy.voice = one.voice;
    copy.voice.next = copy.voice.prev = reinterpret_cast<Voice*>(&copy.list);
    copy.list.next = copy.list.prev = reinterpret_cast<ListLink*>(&copy.voice);
    std::vector<float> next(2 * 2, 0.0f);
    mix(next.data(), &copy.list, 2);
    EXPECT_EQ(next[0], 1000.0f);  // frame "-1" and frame 0 are both 1000
    const double t = static_cast<double>(0x3FFFFFFF) * std::ldexp(1.0, -31);
    EXPECT_EQ(next[2], added(1000 + t * 1000, 255));  // at 0.5 - 2^-32
    EXPECT_EQ(copy.voice.position, 0u);
  }
}

// The same with a ramp running, through the ramp's loop.
TEST_F(Mixer, FrameBeforeFrameZeroWhileRamping) {
  TestSample s({1000, 2000, 3000, 4000}, 4, 0, 4);
  OneVoice one(&s.sample, 0xFFFFFFFFu, 0, 0x80000000u);
  one.voice.position_fraction = 0xFFFFFFFFu;
  one.voice.current_left = 0;
  std::vector<float> out(2 * 2, 0.0f);
  mix_voices(out.data(), &one.list, 2);
  EXPECT_EQ(out[0], 0.0f);     // volume 0 on the ramp's first frame
  EXPECT_EQ(out[1], 1000.0f);  // right side does not ramp
  EXPECT_EQ(one.voice.ramp_remaining, 126u);
}

// A sample without a loop played to its end stops mid-stretch; the rest of
// the stretch is left as it was.
TEST_F(Mixer, UnloopedSampleStopsMidStretch) {
  TestSample s({100, 200, 300, 400}, 1, 0, 4);
  OneVoice one(&s.sample, 1);
  std::vector<float> out(2 * 10, 7.0f);
  mix_voices(out.data(), &one.list, 10);
  const float expected[] = {207, 307, 407, 7, 7, 7, 7, 7, 7, 7};
  for (int f = 0; f < 10; ++f) {
    EXPECT_EQ(out[2 * f], expected[f]) << "frame " << f;
    EXPECT_EQ(out[2 * f + 1], expected[f]) << "frame " << f;
  }
  EXPECT_EQ(one.voice.sample, nullptr);
  EXPECT_EQ(one.voice.position, 0u);
  EXPECT_EQ(one.voice.position_fraction, 0u);
}

// A queued sample takes over where the playing one reaches its loop end or
// its end, from its own loop start, on every path; one without a loop (or
// without data) stops the voice there. Moving without mixing ends alike.
TEST_F(Mixer, QueuedSampleTakesOverAtTheBoundary) {
  struct Case {
    const char* what;
    uint8_t mode;  // the playing sample's loop mode, over frames 2..4 of 8
    uint8_t queued_mode;
    bool queued_empty;
    std::vector<int> frames;  // frames played: < 100 the old sample's, else 100 + the new one's
  };
  const Case cases[] = {
      {"a loop, then the new loop", 2, 2, false, {0, 1, 2, 3, 4, 101, 102, 103, 101, 102}},
      {"no loop, then the new loop", 1, 2, false, {0, 1, 2, 3, 4, 5, 6, 7, 101, 102}},
      {"a loop, then a sample without one", 2, 1, false, {0, 1, 2, 3, 4}},
      {"a loop, then an empty sample", 2, 2, true, {0, 1, 2, 3, 4}},
  };
  for (const MixPath path : {MixPath::reference, MixPath::sse2, MixPath::avx2}) {
    if (!mix_path_available(path)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      TestSample old_sample(ramp_values(8, 10, 10), c.mode, c.mode == 2 ? 2 : 0,
                            c.mode == 2 ? 3 : 8);
      TestSample new_sample(ramp_values(6, 1000, 100), c.queued_mode, 1,
                            c.queued_mode == 2 ? 3 : 6);
      Sample empty{};
      OneVoice one(&old_sample.sample);
      one.voice.queued_sample = c.queued_empty ? &empty : &new_sample.sample;
      std::vector<float> out(2 * 10, 0.0f);
      mix_voices_path(path, out.data(), &one.list, 10);
      for (size_t f = 0; f < 10; ++f) {
        float expected = 0.0f;
        if (f < c.frames.size()) {
          const int k = c.frames[f];
          expected = k < 100 ? old_sample.values[k] : new_sample.values[k - 100];
        }
        EXPECT_EQ(out[2 * f], expected) << "frame " << f;
      }
      EXPECT_EQ(one.voice.queued_sample, nullptr);
      OneVoice moved(&old_sample.sample);
      moved.voice.queued_sample = c.queued_empty ? &empty : &new_sample.sample;
      mix_voices_advance(nullptr, &moved.list, 10);
      EXPECT_EQ(moved.voice.sample, one.voice.sample);
      EXPECT_EQ(moved.voice.position, one.voice.position);
    }
  }
}

// Linear interpolation at a quarter frame, and volumes below full scale.
TEST_F(Mixer, InterpolatesAtTheFraction) {
  TestSample s({0, 1000, -1000, 0}, 2, 0, 4);
  OneVoice one(&s.sample, 0, 0, 0x40000000u);  // step 0.25
  one.set_levels(100, 30);
  one.voice.current_left = one.voice.ramp_seen_left = 100;
  one.voice.current_right = one.voice.ramp_seen_right = 30;
  std::vector<float> out(2 * 6, 0.5f);
  mix_voices(out.data(), &one.list, 6);
  const double a[] = {0, 250, 500, 750, 1000, 500};
  for (int f = 0; f < 6; ++f) {
    EXPECT_EQ(out[2 * f], added(a[f], 100, 0.5f)) << "frame " << f;
    EXPECT_EQ(out[2 * f + 1], added(a[f], 30, 0.5f)) << "frame " << f;
  }
}

// A long forward loop of constant 1000 for the ramp tests: no boundary is near.
struct RampFixture {
  TestSample s{std::vector<int16_t>(4000, 1000), 2, 0, 4000};
  OneVoice one{&s.sample};
};

TEST_F(Mixer, RampFromZeroToFullOver128Frames) {
  RampFixture r;
  r.one.voice.current_left = 0;  // left target 255, reached 0
  std::vector<float> out(2 * 200, 0.0f);
  mix_voices(out.data(), &r.one.list, 200);  // in one call: nothing cuts the ramp
  for (int f = 0; f < 128; ++f) {
    EXPECT_EQ(out[2 * f], 1000.0f * static_cast<float>(f) / 128)
        << "frame " << f;  // first frame at volume 0
    EXPECT_EQ(out[2 * f + 1], 1000.0f);
  }
  for (int f = 128; f < 200; ++f) EXPECT_EQ(out[2 * f], 1000.0f) << "frame " << f;
  EXPECT_EQ(r.one.voice.current_left, 255);
  EXPECT_EQ(r.one.voice.ramp_remaining, 0u);
}

TEST_F(Mixer, RampStepIsRoundedToSinglePrecision) {
  struct Case {
    uint8_t from;
    uint8_t to;
  };
  const Case cases[] = {{0, 255}, {255, 0}, {100, 101}, {3, 250}, {200, 17}};
  for (const Case& c : cases) {
    RampFixture r;
    r.one.voice.current_left = c.from;
    r.one.set_levels(c.to, 255);
    std::vector<float> out(2 * 4, 0.0f);
    mix_voices(out.data(), &r.one.list, 4);
    const float step = static_cast<float>((c.to - c.from) * static_cast<double>(kInv255) *
                                          static_cast<double>(1.0f / 128.0f));
    EXPECT_EQ(r.one.voice.ramp_step_left, step) << int{c.from} << " -> " << int{c.to};
    if (c.from == 0 && c.to == 255) {
      EXPECT_EQ(step, 0.0078125f);
    }
    EXPECT_EQ(r.one.voice.ramp_step_right, 0.0f);
    EXPECT_EQ(r.one.voice.ramp_remaining, 124u);
    // Every ramp reaches its target after 128 frames.
    std::vector<float> rest(2 * 124, 0.0f);
    mix_voices(rest.data(), &r.one.list, 124);
    EXPECT_EQ(r.one.voice.current_left, c.to) << int{c.from} << " -> " << int{c.to};
  }
}

// A ramp cut by a loop boundary, or by the end of a call (a tick, a block),
// goes on in the next chunk with the same steps from the reached volumes
// rounded to whole values.
TEST_F(Mixer, RampInterruptedByABoundaryOrACallEnd) {
  struct Case {
    const char* name;
    uint32_t loop_length;  // frames before the boundary
    int32_t first_call;    // frames in the first call
    bool single_cut;       // the only interruption of the ramp
  };
  const Case cases[] = {{"loop boundary", 50, 200, false}, {"end of call", 4000, 50, true}};
  for (const Case& c : cases) {
    TestSample s(std::vector<int16_t>(4000, 1000), 2, 0, c.loop_length);
    OneVoice one(&s.sample);
    one.voice.current_left = 0;
    std::vector<float> out(2 * 200, 0.0f);
    mix_voices(out.data(), &one.list, c.first_call);
    mix_voices(out.data() + 2 * c.first_call, &one.list, 200 - c.first_call);
    // 50 frames at 1/128 per frame: 99.6 of 255, rounded to 100.
    const double resumed = static_cast<float>(100 * static_cast<double>(kInv255));
    EXPECT_EQ(out[2 * 49], 1000.0f * 49 / 128) << c.name;
    EXPECT_EQ(out[2 * 50], static_cast<float>(1000 * resumed)) << c.name;
    EXPECT_EQ(out[2 * 51], static_cast<float>(1000 * (resumed + 0.0078125))) << c.name;
    if (!c.single_cut) continue;
    // 128 frames in all; the last steps overshoot 255 by a little and round back.
    EXPECT_EQ(out[2 * 127], static_cast<float>(1000 * (resumed + 77 * 0.0078125))) << c.name;
    EXPECT_EQ(out[2 * 128], 1000.0f) << c.name;
    EXPECT_EQ(one.voice.current_left, 255) << c.name;
  }
}

// The reached volume is rounded and held to 0..255. A ramp cut at every frame
// (a one-frame loop) rounds up at each cut: 0, 2, 4, ... 254, and then 256,
// which is held at 255 instead of wrapping to silence.
TEST_F(Mixer, ReachedVolumeIsHeldToFullScale) {
  TestSample s(std::vector<int16_t>(8, 1000), 2, 3, 1);
  OneVoice one(&s.sample, 3);
  one.voice.current_left = 0;
  std::vector<float> out(2 * 129, 0.0f);
  mix_voices(out.data(), &one.list, 127);
  EXPECT_EQ(one.voice.current_left, 254);
  EXPECT_EQ(out[2 * 126], added(1000, 252));  // each one-frame chunk at the reached volume
  mix_voices(out.data() + 2 * 127, &one.list, 2);
  EXPECT_EQ(one.voice.current_left, 255);
  EXPECT_EQ(one.voice.ramp_remaining, 0u);    // no fresh ramp from a wrapped 0
  EXPECT_EQ(out[2 * 128], added(1000, 255));  // at the target
}

TEST_F(Mixer, NewTargetMidRampStartsAFreshRamp) {
  RampFixture r;
  r.one.voice.current_left = 0;
  std::vector<float> out(2 * 256, 0.0f);
  mix_voices(out.data(), &r.one.list, 64);  // halfway: reached 127.5 -> 128
  EXPECT_EQ(r.one.voice.current_left, 128);
  r.one.set_levels(0, 255);
  mix_voices(out.data() + 128, &r.one.list, 10);
  EXPECT_EQ(r.one.voice.ramp_seen_left, 0);
  EXPECT_EQ(r.one.voice.ramp_remaining, 118u);
  EXPECT_EQ(r.one.voice.ramp_step_left,
            static_cast<float>(-128 * static_cast<double>(kInv255) * (1.0 / 128)));
}

TEST_F(Mixer, OneSidedRampLeavesTheOtherSideAtItsTarget) {
  RampFixture r;
  r.one.set_levels(255, 64);
  r.one.voice.current_right = 200;
  r.one.voice.ramp_seen_right = 200;
  std::vector<float> out(2 * 130, 0.0f);
  mix_voices(out.data(), &r.one.list, 1);
  EXPECT_EQ(r.one.voice.ramp_step_left, 0.0f);
  EXPECT_NE(r.one.voice.ramp_step_right, 0.0f);
  mix_voices(out.data() + 2, &r.one.list, 129);
  for (int f = 0; f < 130; ++f) EXPECT_EQ(out[2 * f], 1000.0f) << "frame " << f;
  EXPECT_EQ(out[1], added(1000, 200));
  EXPECT_EQ(out[2 * 129 + 1], added(1000, 64));
  EXPECT_EQ(r.one.voice.current_right, 64);
}

// A voice stopped and restarted ramps from the volumes it had reached.
TEST_F(Mixer, RestartRampsFromReachedVolumes) {
  RampFixture r;
  std::vector<Voice> table(kVoiceCount);
  table[0] = r.one.voice;
  table[0].index = 0;
  ListLink list{&list, &list};
  list_insert_before(reinterpret_cast<ListLink*>(&table[0]), &list);
  g_voices = table.data();
  std::vector<float> out(2 * 8, 0.0f);
  mix_voices(out.data(), &list, 8);  // at full volume, no ramp
  voice_stop(0);
  table[0].left_volume = 0;
  voice_start(0, &r.s.sample);
  mix_voices(out.data(), &list, 1);
  EXPECT_EQ(out[0], 2000.0f);  // the first frame still at the reached 255
  EXPECT_EQ(table[0].ramp_remaining, 127u);
  g_voices = nullptr;
}

// Voices are added one after another, each rounded to single precision.
TEST_F(Mixer, VoicesAddInListOrder) {
  TestSample s(std::vector<int16_t>(64, 3), 2, 0, 64);
  ListLink list{&list, &list};
  Voice voices[3] = {};
  for (Voice& v : voices) {
    list_insert_before(reinterpret_cast<ListLink*>(&v), &list);
    v.sample = &s.sample;
    v.step = 1;
    v.direction = 1;
    v.filter_cutoff = -1;
    v.left_volume = v.right_volume = v.current_left = v.current_right = 255;
    v.ramp_seen_left = v.ramp_seen_right = 255;
  }
  voices[1].sample = nullptr;                  // silent voices are skipped
  std::vector<float> out(2 * 4, 16777216.0f);  // 2^24: adding 3 rounds to 2^24 + 4
  mix_voices(out.data(), &list, 4);
  EXPECT_EQ(out[0], 16777224.0f);  // (2^24 + 4) + 3 -> 2^24 + 8
  EXPECT_EQ(voices[1].position, 0u);
}

// Every form of the conversion this processor runs, the reference last.
std::vector<ConvertFunction> conversions() {
  std::vector<ConvertFunction> forms{convert_to_pcm16, convert_to_pcm16_sse2};
  if (mix_path_available(MixPath::avx2)) forms.push_back(convert_to_pcm16_avx2);
  forms.push_back(convert_to_pcm16_reference);
  return forms;
}

TEST_F(Mixer, ConversionRoundsHalfToEvenAndClips) {
  struct Case {
    float in;
    int16_t out;
  };
  const Case cases[] = {
      {2.5f, 2},           {3.5f, 4},           {-0.5f, 0},          {-1.5f, -2},
      {-2.5f, -2},         {0.49999997f, 0},    {1.0f, 1},           {-7.49f, -7},
      {32767.0f, 32767},   {32767.5f, 32767},   {40000.0f, 32767},   {1e9f, 32767},
      {-32768.0f, -32768}, {-32768.5f, -32768}, {-40000.0f, -32768}, {-1e9f, -32768},
  };
  constexpr int n = sizeof cases / sizeof cases[0];
  for (auto convert : conversions()) {
    // Every length from 1 frame up, so the packed loop and its tail both run.
    for (int frames = 1; frames <= n / 2; ++frames) {
      std::vector<float> in(2 * frames);
      std::vector<int16_t> out(2 * frames + 2, 0x5555);
      for (int i = 0; i < 2 * frames; ++i) in[i] = cases[i].in;
      convert(out.data(), in.data(), frames);
      for (int i = 0; i < 2 * frames; ++i) {
        EXPECT_EQ(out[i], cases[i].out) << cases[i].in << " in " << frames << " frames";
      }
      EXPECT_EQ(out[2 * frames], 0x5555);  // nothing past the end
    }
  }
}

// Random values over and beyond the 16-bit range, halves among them, in
// stretches of every length up to a few packed loops and their tails.
TEST_F(Mixer, ConversionMatchesTheReference) {
  std::mt19937 random(5);
  std::vector<float> in(2 * 70);
  for (size_t i = 0; i < in.size(); ++i) {
    const int32_t whole = static_cast<int32_t>(random() % 80001) - 40000;
    in[i] = static_cast<float>(whole) + (i % 3 == 0 ? 0.5f : i % 3 == 1 ? 0.25f : 0.0f);
  }
  const auto forms = conversions();
  for (int frames = 1; frames <= 70; ++frames) {
    std::vector<int16_t> reference(2 * frames + 1, 0x5555);
    convert_to_pcm16_reference(reference.data(), in.data(), frames);
    for (size_t form = 0; form + 1 < forms.size(); ++form) {
      std::vector<int16_t> fast(2 * frames + 1, 0x5555);
      forms[form](fast.data(), in.data(), frames);
      EXPECT_EQ(fast, reference) << "form " << form << ", " << frames << " frames";
    }
  }
}

TEST_F(Mixer, ConversionIgnoresBadArguments) {
  for (auto convert : conversions()) {
    float in[2] = {1, 2};
    int16_t out[2] = {9, 9};
    convert(out, in, 0);
    convert(out, in, -1);
    convert(nullptr, in, 1);
    convert(out, nullptr, 1);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 9);
  }
}

bool same_voice(const Voice& a, const Voice& b) {
  return a.sample == b.sample && a.position == b.position &&
         a.position_fraction == b.position_fraction && a.direction == b.direction &&
         a.current_left == b.current_left && a.current_right == b.current_right &&
         a.ramp_remaining == b.ramp_remaining && a.ramp_seen_left == b.ramp_seen_left &&
         a.ramp_seen_right == b.ramp_seen_right && a.looped == b.looped &&
         std::memcmp(&a.ramp_step_left, &b.ramp_step_left, sizeof(float)) == 0 &&
         std::memcmp(&a.ramp_step_right, &b.ramp_step_right, sizeof(float)) == 0 &&
         std::memcmp(&a.filter_y1, &b.filter_y1, sizeof(double)) == 0 &&
         std::memcmp(&a.filter_y2, &b.filter_y2, sizeof(double)) == 0;
}

// A fast path against the reference loop on random voices: loops of every
// kind, random positions, steps and volumes, ramps starting at random, and
// stretches of random lengths. Float blocks and voices must match bit for bit.
// With advance_only, mix_voices_advance takes the fast path's place: the
// voices must match and the block be left untouched. With filtered, most
// voices play through a filter (some of them silent, which still runs it),
// and cutoffs, resonances and restarts change between calls.
void check_against_reference(MixPath path, bool advance_only = false, bool filtered = false) {
  std::mt19937 random(20240611);
  auto pick = [&](uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random);
  };
  // No filter, the lowest cutoff, the top (no filter without resonance), any.
  auto pick_filter = [&](Voice& v) {
    const uint32_t kind = pick(0, 5);
    v.filter_cutoff = kind == 0 ? -1 : kind == 1 ? 0 : kind == 2 ? 254 * 256 : pick(0, 254 * 256);
    v.filter_resonance = static_cast<uint8_t>(pick(0, 1) ? 0 : pick(0, 127));
  };
  std::vector<std::unique_ptr<TestSample>> samples;
  for (int i = 0; i < 24; ++i) {
    const uint32_t length = pick(1, 3000);
    std::vector<int16_t> values(length);
    for (auto& v : values) v = static_cast<int16_t>(pick(0, 65535));
    const uint8_t mode = (i % 3 == 0) ? 1 : (i % 3 == 1) ? 2 : 4;
    uint32_t start = 0, loop = length;
    if (mode != 1) {
      start = pick(0, length - 1);
      loop = pick(1, length - start);
    }
    samples.push_back(std::make_unique<TestSample>(values, mode, start, loop));
  }

  for (int round = 0; round < 40; ++round) {
    constexpr int kVoices = 12;
    Voice fast[kVoices] = {};
    Voice reference[kVoices] = {};
    ListLink fast_list{&fast_list, &fast_list};
    ListLink reference_list{&reference_list, &reference_list};
    for (int i = 0; i < kVoices; ++i) {
      Voice v{};
      v.filter_cutoff = -1;
      const Sample* s = &samples[pick(0, static_cast<uint32_t>(samples.size() - 1))]->sample;
      v.sample = const_cast<Sample*>(s);
      v.position = pick(0, s->loop_start + s->loop_length - 1);
      v.position_fraction = pick(0, 0xFFFFFFFFu);
      v.step = pick(0, 3) == 0 ? pick(0, 16) : 0;
      v.step_fraction = pick(0, 0xFFFFFFFFu);
      if (v.step == 0 && v.step_fraction < 9000000) v.step_fraction = 9000000;  // >= 100 Hz
      if (v.step == 16) v.step_fraction = 0;
      v.direction = 1;
      if (s->loop_mode == 4 && pick(0, 1) && v.position >= s->loop_start) v.direction = 2;
      if (v.direction == 2 && v.position == s->loop_start) v.position_fraction |= 1;
      v.left_volume = static_cast<uint8_t>(pick(0, 255));
      v.right_volume = static_cast<uint8_t>(pick(0, 255));
      const bool settled = pick(0, 1);
      v.current_left = settled ? v.left_volume : static_cast<uint8_t>(pick(0, 255));
      v.current_right = settled ? v.right_volume : static_cast<uint8_t>(pick(0, 255));
      if (filtered) {
        pick_filter(v);
        if (pick(0, 4) == 0) v.left_volume = v.right_volume = 0;
      }
      fast[i] = v;
      reference[i] = v;
      list_insert_before(reinterpret_cast<ListLink*>(&fast[i]), &fast_list);
      list_insert_before(reinterpret_cast<ListLink*>(&reference[i]), &reference_list);
    }
    const int frames = static_cast<int>(pick(200, 2000));
    std::vector<float> fast_out(2 * frames);
    for (auto& f : fast_out) f = static_cast<float>(static_cast<int32_t>(pick(0, 60000)) - 30000);
    std::vector<float> reference_out = fast_out;
    for (int done = 0; done < frames;) {
      const int n = std::min<int>(frames - done, static_cast<int>(pick(1, 900)));
      if (advance_only) {
        mix_voices_advance(nullptr, &fast_list, n);
      } else {
        mix_voices_path(path, fast_out.data() + 2 * done, &fast_list, n);
      }
      mix_voices_reference(reference_out.data() + 2 * done, &reference_list, n);
      done += n;
      // A volume change now and then, as a tick would make.
      const int i = static_cast<int>(pick(0, kVoices - 1));
      const uint8_t left = static_cast<uint8_t>(pick(0, 255));
      fast[i].left_volume = reference[i].left_volume = left;
      if (filtered) {
        // A new setting or a new note, as a tick would make.
        const int j = static_cast<int>(pick(0, kVoices - 1));
        pick_filter(fast[j]);
        reference[j].filter_cutoff = fast[j].filter_cutoff;
        reference[j].filter_resonance = fast[j].filter_resonance;
        fast[j].filter_restart = reference[j].filter_restart = static_cast<uint8_t>(pick(0, 1));
      }
    }
    if (!advance_only) {
      ASSERT_EQ(std::memcmp(fast_out.data(), reference_out.data(), fast_out.size() * sizeof(float)),
                0)
          << "round " << round;
    }
    for (int i = 0; i < kVoices; ++i) {
      ASSERT_TRUE(same_voice(fast[i], reference[i])) << "round " << round << " voice " << i;
    }
  }
}

// The fast paths at the edges of their arithmetic: full-scale samples that
// swing from -32768 to 32767 and back, fractions just below a whole frame, and
// ramps carried over with steps no decided ramp has (tiny, huge, negative),
// which a fast ramp loop must either reproduce or leave to the reference loop.
void check_extremes(MixPath path, bool advance_only = false) {
  std::vector<int16_t> values(4000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = (i / 3) % 2 ? 32767 : -32768;
  TestSample forward(values, 2, 100, 3000);
  TestSample pingpong(values, 4, 0, 4000);
  const float steps[] = {0.0f,  1e-38f,     3.0e-5f, -3.0e-5f, 1.0f / 255 / 128,
                         -0.5f, 0.0078125f, 1e7f,    1e-10f,   -1.0f / 255 / 139};
  constexpr int kVoices = sizeof steps / sizeof steps[0];
  Voice fast[kVoices] = {};
  Voice reference[kVoices] = {};
  ListLink fast_list{&fast_list, &fast_list};
  ListLink reference_list{&reference_list, &reference_list};
  for (int i = 0; i < kVoices; ++i) {
    Voice v{};
    v.filter_cutoff = -1;
    v.sample = i % 2 ? &pingpong.sample : &forward.sample;
    v.position = 100 + 37 * i;
    v.position_fraction = 0xFFFFFFFFu - static_cast<uint32_t>(i);
    v.step = i % 3 == 0 ? 1 : 0;
    v.step_fraction = 0xFFFFFFFFu - static_cast<uint32_t>(i);
    v.direction = 1;
    v.left_volume = v.ramp_seen_left = static_cast<uint8_t>(255 - 20 * i);
    v.right_volume = v.ramp_seen_right = static_cast<uint8_t>(20 * i);
    v.current_left = static_cast<uint8_t>(9 * i);
    v.current_right = 255;
    v.ramp_step_left = steps[i];
    v.ramp_step_right = -steps[kVoices - 1 - i];
    v.ramp_remaining = 1000;  // a ramp in progress: its steps are used as they stand
    fast[i] = v;
    reference[i] = v;
    list_insert_before(reinterpret_cast<ListLink*>(&fast[i]), &fast_list);
    list_insert_before(reinterpret_cast<ListLink*>(&reference[i]), &reference_list);
  }
  std::vector<float> fast_out(2 * 1500, 0.25f);
  std::vector<float> reference_out = fast_out;
  for (int done = 0, n = 1; done + n <= 1500; done += n, n = n * 3 % 257 + 1) {
    if (advance_only) {
      mix_voices_advance(nullptr, &fast_list, n);
    } else {
      mix_voices_path(path, fast_out.data() + 2 * done, &fast_list, n);
    }
    mix_voices_reference(reference_out.data() + 2 * done, &reference_list, n);
  }
  if (!advance_only) {
    ASSERT_EQ(std::memcmp(fast_out.data(), reference_out.data(), fast_out.size() * sizeof(float)),
              0);
  }
  for (int i = 0; i < kVoices; ++i) EXPECT_TRUE(same_voice(fast[i], reference[i])) << i;
}

// The places where a windowed interpolation reads past the frames of the
// pass: the first frames of a sample, the frames around a loop's start and
// end in the first pass and after it, ping-pong turns both ways, loops of one
// and two frames, and the position just below frame 0; at steps small and
// large, at fixed volumes and along ramps, on full-scale values.
void check_windows(MixPath path) {
  std::vector<int16_t> values(40);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<int16_t>(i % 2 ? 32767 - 1000 * static_cast<int>(i) : -32768);
  }
  std::vector<std::unique_ptr<TestSample>> samples;
  for (uint8_t mode : {uint8_t{2}, uint8_t{4}}) {
    for (uint32_t start : {0u, 1u, 5u, 17u}) {
      for (uint32_t loop : {1u, 2u, 3u, 9u, 23u}) {
        samples.push_back(std::make_unique<TestSample>(values, mode, start, loop));
      }
    }
  }
  for (uint32_t length : {1u, 2u, 5u, 40u}) {
    std::vector<int16_t> once(values.begin(), values.begin() + length);
    samples.push_back(std::make_unique<TestSample>(once, 1, 0, length));
  }
  const uint32_t steps[][2] = {{0, 0x028F5C29u}, {0, 0x9E3779B9u}, {1, 0},
                               {1, 0x6A09E667u}, {3, 0x1234567u},  {16, 0}};
  for (const auto& sample : samples) {
    const Sample& s = sample->sample;
    const uint32_t b = s.loop_start;
    const uint32_t e = b + s.loop_length;
    for (const auto& step : steps) {
      for (uint32_t position : {0u, 1u, 3u, b, b + 1, b + 3, e - 1, e - 2, e - 4}) {
        if (position >= e) continue;
        for (int variant = 0; variant < 4; ++variant) {
          Voice v{};
          v.filter_cutoff = -1;
          v.sample = const_cast<Sample*>(&s);
          v.position = position;
          v.position_fraction = variant % 2 ? 0xFFFFFFF0u : 0x00000010u;
          v.step = step[0];
          v.step_fraction = step[1];
          v.direction = 1;
          v.looped = static_cast<uint8_t>(variant / 2);
          if (s.loop_mode == 4 && v.looped && position >= b) v.direction = 2;
          if (v.direction == 2 && position == b) v.position_fraction |= 1;
          if (s.loop_mode == 4 && b == 0 && variant == 3) {
            v.position = 0xFFFFFFFFu;  // just below frame 0 after a turn
            v.direction = 1;
          }
          v.left_volume = 255;
          v.right_volume = 77;
          v.current_left = variant == 1 ? 0 : 255;  // a ramp up on the left
          v.current_right = 77;
          Voice fast = v;
          Voice reference = v;
          ListLink fast_list{&fast_list, &fast_list};
          ListLink reference_list{&reference_list, &reference_list};
          list_insert_before(reinterpret_cast<ListLink*>(&fast), &fast_list);
          list_insert_before(reinterpret_cast<ListLink*>(&reference), &reference_list);
          std::vector<float> fast_out(2 * 300, -0.5f);
          std::vector<float> reference_out = fast_out;
          for (int done = 0, n = 1; done + n <= 300; done += n, n = n * 5 % 67 + 1) {
            mix_voices_path(path, fast_out.data() + 2 * done, &fast_list, n);
            mix_voices_reference(reference_out.data() + 2 * done, &reference_list, n);
          }
          ASSERT_EQ(
              std::memcmp(fast_out.data(), reference_out.data(), fast_out.size() * sizeof(float)),
              0)
              << "mode " << int(s.loop_mode) << " loop " << b << "+" << s.loop_length
              << " position " << position << " step " << step[0] << " variant " << variant;
          ASSERT_TRUE(same_voice(fast, reference));
        }
      }
    }
  }
}

// Every interpolation's fast form against its reference loop, on both SIMD
// paths: the random voices and extremes that hold linear's fast paths, and
// the edges of the windows. Moving the voices without mixing still leaves
// them where mixing does.
TEST_F(Mixer, WindowedPathsMatchTheReferenceBitForBit) {
  for (Interpolation mode : {Interpolation::none, Interpolation::cubic, Interpolation::sinc}) {
    SCOPED_TRACE(static_cast<int>(mode));
    player_set_interpolation(mode);
    for (MixPath path : {MixPath::sse2, MixPath::avx2}) {
      if (!mix_path_available(path)) continue;
      SCOPED_TRACE(static_cast<int>(path));
      check_against_reference(path);
      check_extremes(path);
      check_windows(path);
    }
    check_against_reference(MixPath::reference, true);
    check_extremes(MixPath::reference, true);
  }
}

TEST_F(Mixer, Sse2PathMatchesTheReferenceBitForBit) {
  check_against_reference(MixPath::sse2);
  check_extremes(MixPath::sse2);
}

TEST_F(Mixer, Avx2PathMatchesTheReferenceBitForBit) {
  if (!mix_path_available(MixPath::avx2)) GTEST_SKIP() << "no AVX2 on this processor";
  check_against_reference(MixPath::avx2);
  check_extremes(MixPath::avx2);
}

// Moving the voices without mixing leaves them exactly where mixing does:
// through loop ends, stops and ramps cut at every kind of boundary.
TEST_F(Mixer, AdvanceMovesTheVoicesAsMixingDoes) {
  check_against_reference(MixPath::reference, true);
  check_extremes(MixPath::reference, true);
  // Just below frame 0 after a reflection about the loop start, with and
  // without a ramp running.
  TestSample s({1000, 2000, 3000, 4000}, 4, 0, 4);
  for (uint8_t reached : {uint8_t{0}, uint8_t{255}}) {
    OneVoice moved(&s.sample, 0xFFFFFFFFu, 0, 0x80000000u);
    OneVoice mixed(&s.sample, 0xFFFFFFFFu, 0, 0x80000000u);
    for (Voice* v : {&moved.voice, &mixed.voice}) {
      v->position_fraction = 0xFFFFFFFFu;
      v->current_left = reached;
    }
    std::vector<float> out(2 * 7, 0.0f);
    mix_voices_advance(nullptr, &moved.list, 7);
    mix_voices_reference(out.data(), &mixed.list, 7);
    EXPECT_TRUE(same_voice(moved.voice, mixed.voice)) << int(reached);
  }
  // Stretches that end exactly on the loop end or the sample's end, a
  // position already past the loop end (frames 16..47 loop), and a travel
  // of more than 2^24 frames in one call.
  TestSample looped(ramp_values(64, 0, 100), 2, 16, 32);
  TestSample once(ramp_values(64, 0, 100), 1, 0, 64);
  struct Case {
    TestSample* sample;
    uint32_t position, step;
    int32_t frames;
  };
  const Case cases[] = {{&looped, 40, 1, 8},     {&looped, 40, 2, 4}, {&once, 60, 1, 4},
                        {&looped, 50, 1, 3},     {&looped, 0, 16, 3}, {&once, 0, 16, 4},
                        {&looped, 3, 700, 30000}};  // a low mix rate's long travel
  for (const Case& c : cases) {
    OneVoice moved(&c.sample->sample, c.position, c.step);
    OneVoice mixed(&c.sample->sample, c.position, c.step);
    std::vector<float> out(2 * static_cast<size_t>(c.frames), 0.0f);
    mix_voices_advance(nullptr, &moved.list, c.frames);
    mix_voices_reference(out.data(), &mixed.list, c.frames);
    EXPECT_TRUE(same_voice(moved.voice, mixed.voice)) << c.position << " " << c.step;
  }
}

// Voices at volume 0 on both sides are skipped over by the fast paths when
// the stretch lets them: their positions must still move, through loop ends,
// exactly as the reference moves them, and a stretch holding -0 (which a
// silent voice turns into +0) or a NaN must come out as the reference leaves
// it. Ramps between silent voices make the stretch be looked at again.
TEST_F(Mixer, SilentVoicesMatchTheReference) {
  std::vector<int16_t> values(3000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>(i * 7919 % 60001);
  TestSample forward(values, 2, 500, 700);
  TestSample pingpong(values, 4, 100, 300);
  TestSample once(values, 1, 0, 3000);
  const Sample* samples[] = {&forward.sample, &once.sample, &pingpong.sample};
  const float quiet_nan = std::nanf("");
  float signalling_nan;
  const uint32_t signalling_bits = 0x7FA00001u;
  std::memcpy(&signalling_nan, &signalling_bits, sizeof signalling_nan);
  const float oddities[] = {1.0f, -0.0f, quiet_nan, signalling_nan};

  for (MixPath path : {MixPath::sse2, MixPath::avx2}) {
    if (!mix_path_available(path)) continue;
    for (float oddity : oddities) {
      constexpr int kVoices = 9;
      Voice fast[kVoices] = {};
      Voice reference[kVoices] = {};
      ListLink fast_list{&fast_list, &fast_list};
      ListLink reference_list{&reference_list, &reference_list};
      for (int i = 0; i < kVoices; ++i) {
        // Every third voice sounds, one of them ramping, and runs out of its
        // sample within the first call; the rest are silent and loop.
        const bool sounding = i % 3 == 1;
        Voice v{};
        v.filter_cutoff = -1;
        v.sample = const_cast<Sample*>(samples[sounding ? 1 : i % 3]);
        v.position = sounding ? 2800 + 10 * i : 150 + 40 * i;
        v.position_fraction = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
        v.step = i % 2;
        v.step_fraction = 0x40000000u + 0x01000000u * static_cast<uint32_t>(i);
        v.direction = 1;
        v.left_volume = v.ramp_seen_left = sounding ? 180 : 0;
        v.right_volume = v.ramp_seen_right = sounding ? 90 : 0;
        v.current_left = i == 4 ? 20 : v.left_volume;
        v.current_right = v.right_volume;
        fast[i] = v;
        reference[i] = v;
        list_insert_before(reinterpret_cast<ListLink*>(&fast[i]), &fast_list);
        list_insert_before(reinterpret_cast<ListLink*>(&reference[i]), &reference_list);
      }
      std::vector<float> fast_out(2 * 2000, 0.0f);
      fast_out[1201] = fast_out[2400] = fast_out[3999] = oddity;  // where only silent voices are
      std::vector<float> reference_out = fast_out;
      for (int done = 0, n = 700; done < 2000; done += n, n = std::min(2000 - done, 611)) {
        mix_voices_path(path, fast_out.data() + 2 * done, &fast_list, n);
        mix_voices_reference(reference_out.data() + 2 * done, &reference_list, n);
      }
      ASSERT_EQ(std::memcmp(fast_out.data(), reference_out.data(), fast_out.size() * sizeof(float)),
                0)
          << "path " << int(path) << ", oddity " << oddity;
      for (int i = 0; i < kVoices; ++i) {
        EXPECT_TRUE(same_voice(fast[i], reference[i])) << "path " << int(path) << " voice " << i;
      }
    }
  }
}

// The player's own list links the whole voice table; mix_voices finds the
// sounding voices of that table without following the links. The same voices
// in a list of their own, on the reference loop, must give the same block,
// with voices sounding at the first and last places of the table and coming
// and going between calls.
TEST_F(Mixer, PlayerVoiceTableMatchesTheReference) {
  std::mt19937 random(77);
  auto pick = [&](uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random);
  };
  std::vector<int16_t> values(5000);
  for (auto& v : values) v = static_cast<int16_t>(pick(0, 65535));
  TestSample s(values, 2, 1000, 4000);

  std::vector<Voice> table(kVoiceCount);
  std::vector<Voice> reference(kVoiceCount);
  ListLink reference_list{&reference_list, &reference_list};
  g_voices = table.data();
  g_voice_list.next = g_voice_list.prev = &g_voice_list;
  for (int i = 0; i < kVoiceCount; ++i) {
    list_insert_before(reinterpret_cast<ListLink*>(&table[i]), &g_voice_list);
    list_insert_before(reinterpret_cast<ListLink*>(&reference[i]), &reference_list);
  }
  auto start = [&](int i) {
    Voice& v = table[i];
    v.sample = &s.sample;
    v.filter_cutoff = -1;
    v.position = pick(0, 4999);
    v.step_fraction = pick(0, 0xFFFFFFFFu) | 0x10000000u;
    v.step = pick(0, 1);
    v.direction = 1;
    v.left_volume = 200;
    v.right_volume = static_cast<uint8_t>(i);
    v.filter_cutoff = i % 3 == 0 ? -1 : 100 * i;  // filtered voices side by side, and alone
    v.filter_resonance = static_cast<uint8_t>(i % 128);
    Voice copy = v;  // everything but the links
    copy.next = reference[i].next;
    copy.prev = reference[i].prev;
    reference[i] = copy;
  };
  for (int i : {0, 3, 4, 100, 254, 255}) start(i);

  std::vector<float> out(2 * 3000, 0.0f);
  std::vector<float> reference_out = out;
  for (int done = 0; done < 3000;) {
    const int n = std::min<int>(3000 - done, static_cast<int>(pick(1, 700)));
    mix_voices(out.data() + 2 * done, &g_voice_list, n);
    mix_voices_reference(reference_out.data() + 2 * done, &reference_list, n);
    done += n;
    const int i = static_cast<int>(pick(0, kVoiceCount - 1));
    if (pick(0, 1)) {
      start(i);
    } else {
      table[i].sample = reference[i].sample = nullptr;
    }
  }
  g_voice_list.next = g_voice_list.prev = &g_voice_list;
  g_voices = nullptr;
  ASSERT_EQ(std::memcmp(out.data(), reference_out.data(), out.size() * sizeof(float)), 0);
  for (int i = 0; i < kVoiceCount; ++i) EXPECT_TRUE(same_voice(table[i], reference[i])) << i;
}

// ---- The resonant low-pass ----

// Every interpolation's every path against its reference loop, with most
// voices filtered; and moving the voices without mixing them leaves their
// filters where mixing does.
TEST_F(Mixer, FilteredVoicesMatchTheReferenceBitForBit) {
  for (Interpolation mode :
       {Interpolation::linear, Interpolation::none, Interpolation::cubic, Interpolation::sinc}) {
    SCOPED_TRACE(static_cast<int>(mode));
    player_set_interpolation(mode);
    for (MixPath path : {MixPath::sse2, MixPath::avx2}) {
      if (!mix_path_available(path)) continue;
      SCOPED_TRACE(static_cast<int>(path));
      check_against_reference(path, false, true);
    }
    check_against_reference(MixPath::reference, true, true);
  }
}

// A call too long for the filters of several voices to run side by side
// mixes the filtered voices one by one, as the reference does.
TEST_F(Mixer, LongCallsMixFilteredVoicesAsTheReference) {
  std::vector<int16_t> values(3000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>(i * 7919 % 60001);
  TestSample s(values, 4, 1000, 1500);
  for (MixPath path : {MixPath::sse2, MixPath::avx2}) {
    if (!mix_path_available(path)) continue;
    constexpr int kVoices = 5;
    Voice fast[kVoices] = {};
    Voice reference[kVoices] = {};
    ListLink fast_list{&fast_list, &fast_list};
    ListLink reference_list{&reference_list, &reference_list};
    for (int i = 0; i < kVoices; ++i) {
      Voice v{};
      v.sample = &s.sample;
      v.position = 100 * static_cast<uint32_t>(i);
      v.step = 1;
      v.step_fraction = 0x30000000u * static_cast<uint32_t>(i);
      v.direction = 1;
      v.left_volume = v.current_left = v.ramp_seen_left = 200;
      v.right_volume = v.current_right = v.ramp_seen_right = 100;
      v.filter_cutoff = 9000 * i;
      v.filter_resonance = static_cast<uint8_t>(30 * i);
      fast[i] = v;
      reference[i] = v;
      list_insert_before(reinterpret_cast<ListLink*>(&fast[i]), &fast_list);
      list_insert_before(reinterpret_cast<ListLink*>(&reference[i]), &reference_list);
    }
    std::vector<float> fast_out(2 * 5000, 0.0f);
    std::vector<float> reference_out = fast_out;
    mix_voices_path(path, fast_out.data(), &fast_list, 5000);
    mix_voices_reference(reference_out.data(), &reference_list, 5000);
    EXPECT_EQ(fast_out, reference_out) << int(path);
    for (int i = 0; i < kVoices; ++i) EXPECT_TRUE(same_voice(fast[i], reference[i])) << i;
  }
}

// The block one voice makes over frames frames from silence on a path, in
// calls of 100 frames.
std::vector<float> filtered_block(MixPath path, const Voice& settings, int frames) {
  OneVoice one(settings.sample);
  Voice& v = one.voice;
  v.position = settings.position;
  v.step = settings.step;
  v.step_fraction = settings.step_fraction;
  v.filter_cutoff = settings.filter_cutoff;
  v.filter_resonance = settings.filter_resonance;
  std::vector<float> out(2 * static_cast<size_t>(frames), 0.0f);
  for (int done = 0; done < frames; done += 100) {
    mix_voices_path(path, out.data() + 2 * done, &one.list, std::min(100, frames - done));
  }
  return out;
}

// Impulse Tracker filters nothing at the top cutoff without resonance: such a
// voice sounds exactly as one without a filter, on every path; one step of
// resonance or of cutoff below the top turns the filter on.
TEST_F(Mixer, TopCutoffWithoutResonanceIsNoFilter) {
  std::vector<int16_t> values(1000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>(i * 7919 % 50001);
  TestSample s(values, 2, 0, 1000);
  Voice settings{};
  settings.sample = &s.sample;
  settings.step_fraction = 0x9E3779B9u;
  for (MixPath path : {MixPath::reference, MixPath::sse2, MixPath::avx2}) {
    if (!mix_path_available(path)) continue;
    settings.filter_cutoff = -1;
    const std::vector<float> plain = filtered_block(path, settings, 500);
    settings.filter_cutoff = 127 * 512;
    EXPECT_EQ(filtered_block(path, settings, 500), plain) << int(path);
    settings.filter_resonance = 1;
    EXPECT_NE(filtered_block(path, settings, 500), plain) << int(path);
    settings.filter_resonance = 0;
    settings.filter_cutoff = 127 * 512 - 1;
    EXPECT_NE(filtered_block(path, settings, 500), plain) << int(path);
  }
}

// The root mean square of the left side over the last frames of a block.
double tail_rms(const std::vector<float>& out, int frames) {
  double sum = 0.0;
  const size_t first = out.size() / 2 - static_cast<size_t>(frames);
  for (size_t f = first; f < out.size() / 2; ++f) {
    const double x = out[2 * f];
    sum += x * x;
  }
  return std::sqrt(sum / frames);
}

// A low cutoff (about 830 Hz) lets a constant and a 100 Hz tone through and
// holds an 11025 Hz tone about 45 dB down (two poles: 12 dB per octave);
// resonance lifts the tones near the cutoff.
TEST_F(Mixer, LowCutoffAttenuatesAHighTone) {
  const double kPi = 3.141592653589793;
  std::vector<int16_t> high(400), low(441 * 4), constant(400, 10000);
  for (size_t i = 0; i < high.size(); ++i) {
    high[i] = static_cast<int16_t>(std::lround(10000 * std::sin(kPi / 2 * static_cast<int>(i))));
  }
  for (size_t i = 0; i < low.size(); ++i) {
    low[i] =
        static_cast<int16_t>(std::lround(10000 * std::sin(2 * kPi * static_cast<int>(i) / 441)));
  }
  TestSample high_tone(high, 2, 0, 400);
  TestSample low_tone(low, 2, 0, 441 * 4);
  TestSample level(constant, 2, 0, 400);
  Voice settings{};
  settings.step = 1;
  settings.filter_cutoff = 64 * 512;
  const double input = 10000 / std::sqrt(2.0);
  struct Case {
    TestSample* tone;
    double low_gain, high_gain;
  };
  const Case cases[] = {{&high_tone, 0.002, 0.01}, {&low_tone, 0.97, 1.03}};
  for (const Case& c : cases) {
    settings.sample = &c.tone->sample;
    const double gain = tail_rms(filtered_block(MixPath::reference, settings, 8820), 4410) / input;
    EXPECT_GT(gain, c.low_gain);
    EXPECT_LT(gain, c.high_gain);
  }
  settings.sample = &level.sample;
  const std::vector<float> settled = filtered_block(MixPath::reference, settings, 4000);
  EXPECT_NEAR(settled[2 * 3999], 10000.0f, 0.01f);
  // At full resonance a tone at the cutoff comes out louder than it goes in.
  std::vector<int16_t> corner(53 * 20);
  for (size_t i = 0; i < corner.size(); ++i) {
    corner[i] =
        static_cast<int16_t>(std::lround(10000 * std::sin(2 * kPi * static_cast<int>(i) / 53)));
  }
  TestSample corner_tone(corner, 2, 0, 53 * 20);
  settings.sample = &corner_tone.sample;
  settings.filter_resonance = 127;
  const double lifted = tail_rms(filtered_block(MixPath::reference, settings, 8820), 4410) / input;
  EXPECT_GT(lifted, 2.0);
}

// A muted filtered voice goes on as if it were heard, its filter too, and
// adds nothing.
TEST_F(Mixer, MutedFilteredVoiceGoesOnAsIfHeard) {
  std::vector<int16_t> values(3000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>(i * 7919 % 60001);
  TestSample s(values, 4, 1000, 1500);
  for (Interpolation mode : {Interpolation::linear, Interpolation::sinc}) {
    player_set_interpolation(mode);
    OneVoice heard(&s.sample, 2400, 1, 0x70000000u);
    OneVoice muted(&s.sample, 2400, 1, 0x70000000u);
    for (Voice* v : {&heard.voice, &muted.voice}) {
      v->index = 5;
      v->filter_cutoff = 30 * 512;
      v->filter_resonance = 100;
      v->left_volume = 40;  // a ramp down on the left
    }
    std::vector<float> out(2 * 700, 0.0f);
    mix_voices(out.data(), &heard.list, 700);
    std::vector<float> silent(2 * 700, 0.0f);
    player_set_channel_muted(5, true);
    mix_voices(silent.data(), &muted.list, 700);
    player_set_channel_muted(5, false);
    EXPECT_EQ(silent, std::vector<float>(2 * 700, 0.0f));
    EXPECT_NE(heard.voice.filter_y1, 0.0);
    EXPECT_TRUE(same_voice(heard.voice, muted.voice)) << int(mode);
  }
}

// The extended range puts a cutoff's corner higher (about 1200 Hz rather than
// 830 Hz for cutoff 64): a tone far above both comes through about
// (1200 / 830)^2 times as loud, still far down; a constant passes as it is.
TEST_F(Mixer, ExtendedFilterRangeMovesTheCornerUp) {
  const double kPi = 3.141592653589793;
  std::vector<int16_t> high(400), constant(400, 10000);
  for (size_t i = 0; i < high.size(); ++i) {
    high[i] = static_cast<int16_t>(std::lround(10000 * std::sin(kPi / 2 * static_cast<int>(i))));
  }
  TestSample high_tone(high, 2, 0, 400);
  TestSample level(constant, 2, 0, 400);
  Voice settings{};
  settings.step = 1;
  settings.filter_cutoff = 64 * 512;
  settings.sample = &high_tone.sample;
  const double input = 10000 / std::sqrt(2.0);
  const double normal = tail_rms(filtered_block(MixPath::reference, settings, 8820), 4410) / input;
  mix_set_filter_range_extended(true);
  const double extended =
      tail_rms(filtered_block(MixPath::reference, settings, 8820), 4410) / input;
  settings.sample = &level.sample;
  const std::vector<float> settled = filtered_block(MixPath::reference, settings, 4000);
  mix_set_filter_range_extended(false);
  EXPECT_GT(extended, 1.8 * normal);
  EXPECT_LT(extended, 2.4 * normal);
  EXPECT_LT(extended, 0.02);
  EXPECT_NEAR(settled[2 * 3999], 10000.0f, 0.01f);
}

// A restart clears the history: the frames after it are those of a voice
// that starts there with its filter from zero, and the flag is taken.
TEST_F(Mixer, RestartClearsTheFilterHistory) {
  std::vector<int16_t> values(3000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>(i * 7919 % 60001);
  TestSample s(values, 2, 0, 3000);
  for (MixPath path : {MixPath::reference, MixPath::sse2, MixPath::avx2}) {
    if (!mix_path_available(path)) continue;
    OneVoice played(&s.sample, 0, 0, 0x70000000u);
    played.voice.filter_cutoff = 40 * 512;
    played.voice.filter_resonance = 90;
    std::vector<float> out(2 * 300, 0.0f);
    mix_voices_path(path, out.data(), &played.list, 300);
    ASSERT_NE(played.voice.filter_y1, 0.0);
    played.voice.filter_restart = 1;
    OneVoice fresh(&s.sample, played.voice.position, 0, 0x70000000u);
    fresh.voice.position_fraction = played.voice.position_fraction;
    fresh.voice.filter_cutoff = 40 * 512;
    fresh.voice.filter_resonance = 90;
    std::vector<float> after(2 * 200, 0.0f);
    std::vector<float> expected(2 * 200, 0.0f);
    mix_voices_path(path, after.data(), &played.list, 200);
    mix_voices_path(path, expected.data(), &fresh.list, 200);
    EXPECT_EQ(after, expected) << int(path);
    EXPECT_EQ(played.voice.filter_restart, 0);
  }
}

}  // namespace
