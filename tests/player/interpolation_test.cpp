// The interpolations as they sound: each passes through the sample's frames
// at whole positions, keeps a constant constant, and follows a high tone between
// the frames the better the more it reads (sample and hold worst, the
// windowed sinc best), through loop wraps and ping-pong turns; and nothing
// outside a sample's frames reaches the output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "player/mixer.h"
#include "player/mixer_kernels.h"
#include "player/player.h"
#include "player/voice.h"

namespace {

constexpr Interpolation kModes[] = {Interpolation::none, Interpolation::linear,
                                    Interpolation::cubic, Interpolation::sinc};

const char* mode_name(Interpolation mode) {
  switch (mode) {
    case Interpolation::none: return "none";
    case Interpolation::linear: return "linear";
    case Interpolation::cubic: return "cubic";
    case Interpolation::sinc: return "sinc";
  }
  return "?";
}

// A sample's frames inside a larger block: `margin` values on either side
// filled with `junk`, as the loader's block would hold other values there.
// The value after the loop end is patched as the loader patches it.
struct PlacedSample {
  std::vector<int16_t> block;
  Sample sample{};

  PlacedSample(const std::vector<int16_t>& values, uint8_t mode, uint32_t loop_start,
               uint32_t loop_length, int16_t junk = 0, size_t margin = 16)
      : block(values.size() + 2 * margin, junk) {
    std::memcpy(block.data() + margin, values.data(), values.size() * sizeof(int16_t));
    sample.data = block.data() + margin;
    sample.length = static_cast<uint32_t>(values.size());
    sample.loop_mode = mode;
    sample.loop_start = loop_start;
    sample.loop_length = loop_length;
    const uint32_t end = loop_start + loop_length;
    sample.data[end] = mode == kLoopPingPong ? sample.data[end - 1] : sample.data[loop_start];
  }
};

// One voice at full volume on both sides, with no ramp.
struct OneVoice {
  ListLink list{&list, &list};
  Voice voice{};

  OneVoice(Sample* s, uint64_t position, uint64_t step) {
    list_insert_before(reinterpret_cast<ListLink*>(&voice), &list);
    voice.sample = s;
    voice.position = static_cast<uint32_t>(position >> 32);
    voice.position_fraction = static_cast<uint32_t>(position);
    voice.step = static_cast<uint32_t>(step >> 32);
    voice.step_fraction = static_cast<uint32_t>(step);
    voice.direction = 1;
    voice.filter_cutoff = -1;
    voice.left_volume = voice.right_volume = 255;
    voice.current_left = voice.ramp_seen_left = 255;
    voice.current_right = voice.ramp_seen_right = 255;
  }
  double position() const {
    return voice.position + voice.position_fraction * std::ldexp(1.0, -32);
  }
};

uint64_t fixed(double x) {
  return static_cast<uint64_t>(std::llround(std::ldexp(x, 32)));
}

class Interpolations : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ramp_length = 128;
    g_inv_ramp_length = 1.0f / 128.0f;
  }
  void TearDown() override { player_set_interpolation(Interpolation::linear); }
};

// At whole positions every interpolation gives the frame itself, from the
// first frame of the sample (where the windows reach before it) to the last
// (where they reach past its end).
TEST_F(Interpolations, WholePositionsGiveTheFrames) {
  std::vector<int16_t> values(64);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<int16_t>(static_cast<int32_t>(i * 40503 % 65536) - 32768);
  }
  for (Interpolation mode : kModes) {
    player_set_interpolation(mode);
    for (uint32_t step : {1u, 3u}) {
      PlacedSample s(values, kLoopNone, 0, 64, 31111);
      OneVoice one(&s.sample, 0, uint64_t{step} << 32);
      std::vector<float> out(2 * 64, 0.0f);
      mix_voices(out.data(), &one.list, 64);
      for (uint32_t f = 0; f * step < 64; ++f) {
        ASSERT_EQ(out[2 * f], values[f * step]) << mode_name(mode) << " step " << step;
        ASSERT_EQ(out[2 * f + 1], values[f * step]) << mode_name(mode) << " step " << step;
      }
      EXPECT_EQ(one.voice.sample, nullptr);  // ran out of its frames
    }
  }
}

// A constant sample stays exactly that constant at any position, through
// forward loops and ping-pong turns, and at full scale.
TEST_F(Interpolations, ConstantSampleStaysConstant) {
  struct Loop {
    uint8_t mode;
    uint32_t start, length;
  };
  const Loop loops[] = {
      {kLoopForward, 10, 7}, {kLoopForward, 0, 1}, {kLoopPingPong, 10, 5}, {kLoopPingPong, 0, 2}};
  for (Interpolation mode : kModes) {
    player_set_interpolation(mode);
    for (int16_t value : {int16_t{-32768}, int16_t{32767}, int16_t{1234}}) {
      for (const Loop& loop : loops) {
        for (double step : {0.37, 1.618, 5.3}) {
          PlacedSample s(std::vector<int16_t>(20, value), loop.mode, loop.start, loop.length);
          // In the first pass from frame 3 (where no window reaches before
          // frame 0, which would read silence), or in a loop from frame 0.
          const bool from_zero = loop.start == 0;
          OneVoice one(&s.sample, fixed(from_zero ? 0.25 : 3.25), fixed(step));
          one.voice.looped = from_zero ? 1 : 0;
          std::vector<float> out(2 * 2000, 0.0f);
          mix_voices(out.data(), &one.list, 2000);
          for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i], value) << mode_name(mode) << " loop " << loop.start << "+"
                                     << loop.length << " step " << step << " at " << i / 2;
          }
        }
      }
    }
  }
}

// A tone held in a loop and played at a high note, frame by frame: how far
// each frame lies from the tone itself at the voice's position. The loop
// holds whole periods (forward: a sine) or whole half periods about its ends
// (ping-pong: a cosine peaking at both), so the tone goes on smoothly across
// its wraps and turns; outside the loop the block holds loud junk, which
// would show in the error if it were read.
struct ToneError {
  double rms;
  double largest;
};

ToneError tone_error(uint8_t loop_mode, double periods, double step) {
  constexpr double kAmplitude = 10000.0;
  constexpr uint32_t kStart = 40;
  constexpr uint32_t kLength = 64;
  constexpr uint32_t kEnd = kStart + kLength;
  constexpr double kPi = 3.141592653589793;
  const bool pingpong = loop_mode == kLoopPingPong;
  auto tone = [&](double x) {
    const double angle = 2.0 * kPi * periods * (x - kEnd) / kLength;
    return kAmplitude * (pingpong ? std::cos(angle) : std::sin(angle));
  };
  std::vector<int16_t> values(kEnd + 30);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = i < kStart || i >= kEnd ? static_cast<int16_t>(i % 2 ? 30000 : -30000)
                                        : static_cast<int16_t>(std::lround(tone(double(i))));
  }
  PlacedSample s(values, loop_mode, kStart, kLength, -30000);
  // In its first pass, far enough into the loop that nothing before it is
  // read; once it has wrapped or turned, the junk before the loop is no
  // longer what it plays there.
  OneVoice one(&s.sample, fixed(kStart + 8.5), fixed(step));
  double squares = 0.0;
  double largest = 0.0;
  constexpr int kFrames = 3000;
  for (int f = 0; f < kFrames; ++f) {
    const double expected = tone(one.position());
    float out[2] = {0.0f, 0.0f};
    mix_voices(out, &one.list, 1);
    const double error = std::fabs(static_cast<double>(out[0]) - expected);
    squares += error * error;
    largest = std::max(largest, error);
  }
  return {std::sqrt(squares / kFrames) / kAmplitude, largest / kAmplitude};
}

// At nearly a fifth of the sample rate each interpolation that reads more
// frames follows the tone more closely; the sinc's error is some 60 dB down.
// A ping-pong loop turns at its end frame's position, between two frames
// that mirror each other, so the value there is an estimate: its tone is a
// lower one, which every interpolation but sample and hold follows closely.
TEST_F(Interpolations, TonesAreFollowedAcrossWrapsAndTurns) {
  struct Case {
    uint8_t loop_mode;
    double periods;
    double largest_cubic, largest_sinc;  // of the amplitude
  };
  const Case cases[] = {{kLoopForward, 12.0, 0.05, 0.004}, {kLoopPingPong, 2.0, 0.003, 0.003}};
  for (const Case& c : cases) {
    for (double step : {1.37, 0.29}) {
      ToneError errors[4];
      for (int m = 0; m < 4; ++m) {
        player_set_interpolation(kModes[m]);
        errors[m] = tone_error(c.loop_mode, c.periods, step);
      }
      SCOPED_TRACE(::testing::Message()
                   << "loop " << int(c.loop_mode) << " step " << step << ": rms none "
                   << errors[0].rms << " linear " << errors[1].rms << " cubic " << errors[2].rms
                   << " sinc " << errors[3].rms);
      EXPECT_GT(errors[0].rms, errors[1].rms);
      EXPECT_GT(errors[1].rms, errors[2].rms);
      if (c.loop_mode == kLoopForward) {
        EXPECT_GT(errors[2].rms, errors[3].rms);
      }
      EXPECT_LT(errors[2].largest, c.largest_cubic);
      EXPECT_LT(errors[3].largest, c.largest_sinc);
    }
  }
}

// The frames outside a sample's own, and the value the loader patched after
// its loop, never reach a windowed interpolation's output: the same voices
// over the same frames give the same output whatever the block holds around
// them.
TEST_F(Interpolations, NothingOutsideTheSampleIsRead) {
  std::vector<int16_t> values(50);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>(i * 1500 - 30000);
  struct Loop {
    uint8_t mode;
    uint32_t start, length;
  };
  const Loop loops[] = {{kLoopNone, 0, 50},    {kLoopForward, 0, 3},   {kLoopForward, 20, 30},
                        {kLoopPingPong, 0, 1}, {kLoopPingPong, 45, 2}, {kLoopPingPong, 5, 40}};
  for (Interpolation mode : {Interpolation::none, Interpolation::cubic, Interpolation::sinc}) {
    player_set_interpolation(mode);
    for (const Loop& loop : loops) {
      for (double step : {0.013, 0.77, 2.5, 11.0}) {
        std::vector<float> outs[2];
        for (int junk = 0; junk < 2; ++junk) {
          PlacedSample s(values, loop.mode, loop.start, loop.length,
                         static_cast<int16_t>(junk ? 32767 : -32768));
          const uint32_t end = loop.start + loop.length;
          s.sample.data[end] = static_cast<int16_t>(junk ? 32767 : -32768);  // not read either
          OneVoice one(&s.sample, fixed(0.75), fixed(step));
          outs[junk].assign(2 * 4000, 0.0f);
          for (int done = 0; done < 4000; done += 500) {
            mix_voices(outs[junk].data() + 2 * done, &one.list, 500);
          }
        }
        ASSERT_EQ(outs[0], outs[1]) << mode_name(mode) << " loop " << int(loop.mode) << " "
                                    << loop.start << "+" << loop.length << " step " << step;
      }
    }
  }
}

// The sinc table: every row sums to one, the first is the frame itself, and
// every sum of eight 16-bit products stays inside 32 bits.
TEST_F(Interpolations, SincTableRowsSumToOneAndStayInRange) {
  const int16_t* table = sinc_table();
  for (int32_t phase = 0; phase <= kSincPhases; ++phase) {
    int32_t sum = 0;
    int32_t magnitude = 0;
    for (int32_t k = 0; k < kSincTaps; ++k) {
      sum += table[phase * kSincTaps + k];
      magnitude += std::abs(table[phase * kSincTaps + k]);
    }
    ASSERT_EQ(sum, kSincUnit) << phase;
    ASSERT_LT(int64_t{magnitude} * 32768, int64_t{1} << 31) << phase;
  }
  for (int32_t k = 0; k < kSincTaps; ++k) {
    EXPECT_EQ(table[k], k == 3 ? kSincUnit : 0);
    EXPECT_EQ(table[kSincPhases * kSincTaps + k], k == 4 ? kSincUnit : 0);
  }
}

TEST_F(Interpolations, SettingIsKeptAndUnknownValuesIgnored) {
  EXPECT_EQ(player_interpolation(), Interpolation::linear);
  player_set_interpolation(Interpolation::sinc);
  EXPECT_EQ(player_interpolation(), Interpolation::sinc);
  player_set_interpolation(static_cast<Interpolation>(9));
  EXPECT_EQ(player_interpolation(), Interpolation::sinc);
  player_listening_reset();
  EXPECT_EQ(player_interpolation(), Interpolation::linear);
}

}  // namespace
