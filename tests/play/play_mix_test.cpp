// How quandrel-play mixes for the listener: gain, stereo separation, muted
// and soloed channels, stems, and outputs that begin partway in.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_folder.h"
#include "tools/play/play_options.h"

namespace {

namespace fs = std::filesystem;

TEST(PlayMixOptions, ChannelListsCountFromOne) {
  struct Case {
    const char* text;
    std::vector<int32_t> channels;  // from 0; empty: refused
  };
  const Case cases[] = {
      {"1", {0}},     {"1,3,5-8", {0, 2, 4, 5, 6, 7}},
      {"256", {255}}, {"4-4", {3}},
      {"0", {}},      {"257", {}},
      {"3-1", {}},    {"1,", {}},
      {",1", {}},     {"1-", {}},
      {"a", {}},      {"", {}},
      {"1;2", {}},    {"-3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int32_t> channels;
    EXPECT_EQ(play_channels_parse(c.text, &channels), !c.channels.empty());
    if (!c.channels.empty()) {
      EXPECT_EQ(channels, c.channels);
    }
  }
}

TEST(PlayMixOptions, TimesTakeMinutesAndHours) {
  struct Case {
    const char* text;
    double seconds;  // -1: refused
  };
  const Case cases[] = {
      {"0", 0.0},    {"75.5", 75.5}, {"1:15.5", 75.5}, {"1:01:15", 3675.0},
      {"0:05", 5.0}, {"1:60", -1},   {"1:2:3:4", -1},  {"1.5:00", -1},
      {"", -1},      {"-1", -1},     {"1e3", -1},      {"90000", -1},
      {":30", -1},   {"1:", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double seconds = -1.0;
    EXPECT_EQ(play_time_parse(c.text, &seconds), c.seconds >= 0.0);
    if (c.seconds >= 0.0) {
      EXPECT_EQ(seconds, c.seconds);
    }
  }
}

class PlayMixTest : public FolderTest {
 protected:
  ProgramRun run(const std::vector<std::string>& args) {
    ProgramRunSetup setup{dir_ + "/.stdout", dir_ + "/.stderr", "", {}};
    return program_run(QUANDREL_PLAY_EXE, args, setup);
  }

  // The raw 16-bit frames of a rendering, failing the test when it fails.
  std::vector<int16_t> render(std::vector<std::string> args) {
    const std::string out = dir_ + "/out.raw";
    args.insert(args.end(), {"-o", out});
    const ProgramRun r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<uint8_t> bytes = read_bytes(out);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    fs::remove(out);
    return samples;
  }

  const std::string song_ = std::string(QUANDREL_XM_DIR) + "/roadblas.xm";  // 4 channels
};

// Beginning partway in, by time or by order position, gives exactly
// the tail of a rendering from the start: in one process or in parts, and
// through libsndfile's writer.
TEST_F(PlayMixTest, AStartPartOfTheWayInIsTheTailOfTheWholeRendering) {
  const std::vector<int16_t> full = render({song_});
  ASSERT_GT(full.size(), 44100u * 2 * 60);
  struct Case {
    std::vector<std::string> args;
    int64_t frame;   // where the tail begins
    int64_t frames;  // its length; -1: to the end
  };
  const Case cases[] = {
      {{"--start", "1:03.21"}, 2787561, -1},           // not on a block: one process
      {{"--start", "20", "-j", "3"}, 20 * 44100, -1},  // on a block: in parts
      {{"--start-order", "3"}, 3 * 32 * 6 * 882, -1},  // three 32-row patterns at speed 6
      {{"--start-order", "3", "--seconds", "2"}, 3 * 32 * 6 * 882, 2 * 44100},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    SCOPED_TRACE(args[0] + " " + args[1]);
    args.insert(args.begin(), song_);
    const std::vector<int16_t> tail = render(args);
    const size_t begin = size_t(c.frame) * 2;
    const size_t size = c.frames >= 0 ? size_t(c.frames) * 2 : full.size() - begin;
    ASSERT_EQ(tail.size(), size);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), full.begin() + std::ptrdiff_t(begin)));
  }
  // Through libsndfile's writer too: FLAC is lossless, and decoded holds the
  // same tail.
  const std::string flac = dir_ + "/tail.flac";
  const ProgramRun r = run({song_, "--start", "1:03.21", "-o", flac});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  SF_INFO info{};
  SNDFILE* file = sf_open(flac.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<int16_t> decoded(size_t(info.frames) * 2);
  EXPECT_EQ(sf_readf_short(file, decoded.data(), info.frames), info.frames);
  sf_close(file);
  ASSERT_EQ(decoded.size(), full.size() - 2787561 * 2);
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), full.begin() + 2787561 * 2));
}

TEST_F(PlayMixTest, StartsThatCannotBeAreRefused) {
  ProgramRun r = run({song_, "--start", "59:00", "-o", dir_ + "/o.wav"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("before the output would begin"), std::string::npos) << r.err;
  r = run({song_, "--start-order", "200", "-o", dir_ + "/o.wav"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("order position 200 is not played"), std::string::npos) << r.err;
  r = run({song_, "--info", "--start", "10"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--start is for play or an output file"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ + "/o.wav"));
}

// Channels the module does not have are an error, whatever the mode, naming
// them; channel 0 is no channel at all.
TEST_F(PlayMixTest, ChannelsTheModuleDoesNotHaveAreRefused) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const std::string has = song_ + ": has 4 channels; ";
  const std::string out = dir_ + "/o.wav";
  const Case cases[] = {
      {{"--solo", "5", "-o", out}, 1, has + "--solo names channel 5, which it does not have"},
      {{"--mute", "5-8", "-o", out}, 1, has + "--mute names channels 5-8, which it does not have"},
      {{"--mute", "2,9,5-6", "--solo", "1,4", "-o", out},
       1,
       has + "--mute names channels 5-6,9, which it does not have"},
      {{"--solo", "5", "--info"}, 1, has + "--solo names channel 5"},
      {{"--mute", "0", "-o", out}, 2, "--mute needs channels from 1 to 256"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), song_);
    SCOPED_TRACE(c.message);
    const ProgramRun r = run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// Muting and soloing are each other's complement, the defaults leave the
// rendering as it was, and separation 0 makes both sides one.
TEST_F(PlayMixTest, MuteSoloGainAndSeparation) {
  const std::vector<std::string> cut = {song_, "--seconds", "8"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), cut.begin(), cut.end());
    return render(more);
  };
  const std::vector<int16_t> plain = with({});
  EXPECT_EQ(with({"--gain", "0", "--stereo", "100"}), plain);
  EXPECT_EQ(with({"--solo", "2"}), with({"--mute", "1,3-4"}));
  EXPECT_EQ(with({"--solo", "1-2", "--mute", "2"}), with({"--solo", "1"}));
  EXPECT_NE(with({"--solo", "1"}), with({"--solo", "2"}));
  const std::vector<int16_t> silent = with({"--mute", "1-4"});
  EXPECT_EQ(silent, std::vector<int16_t>(plain.size(), 0));

  const std::vector<int16_t> mono = with({"--stereo", "0"});
  ASSERT_EQ(mono.size(), plain.size());
  for (size_t i = 0; i < mono.size(); i += 2) ASSERT_EQ(mono[i], mono[i + 1]) << i;
  // -6 dB: every sample about half as loud.
  const std::vector<int16_t> quiet = with({"--gain", "-6.0206"});
  ASSERT_EQ(quiet.size(), plain.size());
  for (size_t i = 0; i < quiet.size(); ++i) ASSERT_LE(std::abs(2 * quiet[i] - plain[i]), 3) << i;
}

// --fade: the output's last seconds fall linearly to silence, in one process
// or in pieces side by side, and nothing before them changes.
// The number of times the left side changes sign: twice a period of a tone.
int64_t sign_changes(const std::vector<int16_t>& frames) {
  int64_t changes = 0;
  for (size_t i = 2; i < frames.size(); i += 2) changes += (frames[i] < 0) != (frames[i - 2] < 0);
  return changes;
}

// --tempo and --pitch are factors: 1 leaves the rendering as it was; a tempo
// of 2 halves the pass, a pitch of 2 doubles every frequency; others are
// refused.
TEST_F(PlayMixTest, TempoAndPitchAreFactors) {
  const std::vector<int16_t> plain = render({song_, "--seconds", "4", "--format", "raw"});
  EXPECT_EQ(render({song_, "--seconds", "4", "--format", "raw", "--tempo", "1", "--pitch", "1"}),
            plain);
  const std::vector<int16_t> octave =
      render({song_, "--seconds", "4", "--format", "raw", "--pitch", "2"});
  const double ratio = double(sign_changes(octave)) / double(sign_changes(plain));
  EXPECT_GT(ratio, 1.8);
  EXPECT_LT(ratio, 2.2);

  const auto pass_seconds = [&](const char* tempo) {
    const ProgramRun r = run({song_, "--info", "--tempo", tempo});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // "length:       1:39.840 (4402944 frames at 44100 Hz)"
    const size_t at = r.out.find("\nlength:");
    if (at == std::string::npos) return 0.0;
    const size_t colon = r.out.find(':', at + 9);
    return std::atof(r.out.c_str() + at + 9) * 60.0 + std::atof(r.out.c_str() + colon + 1);
  };
  EXPECT_NEAR(pass_seconds("2"), pass_seconds("1") / 2.0, 0.05);
  EXPECT_NEAR(pass_seconds("0.5"), pass_seconds("1") * 2.0, 0.1);

  for (const char* bad : {"0.2", "5", "0", "x", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(run({song_, "--seconds", "1", "-o", dir_ + "/x.wav", "--tempo", bad}).exit_code, 2);
    EXPECT_EQ(run({song_, "--seconds", "1", "-o", dir_ + "/x.wav", "--pitch", bad}).exit_code, 2);
  }
}

TEST_F(PlayMixTest, AFadeBringsTheEndDownToSilence) {
  const std::vector<int16_t> plain = render({song_, "--seconds", "12", "-j", "1"});
  ASSERT_EQ(plain.size(), size_t(12 * 44100 * 2));
  const int64_t end = 12 * 44100, fade = 7 * 44100;  // the fade crosses pieces of 5 s
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    const std::vector<int16_t> faded =
        render({song_, "--seconds", "12", "--fade", "7", "-j", jobs});
    ASSERT_EQ(faded.size(), plain.size());
    for (int64_t frame = 0; frame < end; ++frame) {
      const int64_t left = frame < end - fade ? fade : end - frame;
      for (int64_t side = 0; side < 2; ++side) {
        const size_t k = size_t(2 * frame + side);
        ASSERT_EQ(faded[k], int16_t(int64_t(plain[k]) * left / fade)) << frame;
      }
    }
  }
}

// Each interpolation sounds different, linear is the default, and the
// setting reaches the processes that render a file in parts and the stems.
TEST_F(PlayMixTest, InterpolationReachesEveryRendering) {
  const std::vector<std::string> cut = {song_, "--seconds", "4"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), cut.begin(), cut.end());
    return render(more);
  };
  const std::vector<int16_t> plain = with({});
  EXPECT_EQ(with({"--interpolation", "linear"}), plain);
  const std::vector<int16_t> none = with({"--interpolation", "none"});
  const std::vector<int16_t> cubic = with({"--interpolation", "cubic"});
  const std::vector<int16_t> sinc = with({"--interpolation", "sinc"});
  ASSERT_EQ(sinc.size(), plain.size());
  EXPECT_NE(none, plain);
  EXPECT_NE(cubic, plain);
  EXPECT_NE(sinc, plain);
  EXPECT_NE(sinc, cubic);
  EXPECT_EQ(with({"--interpolation", "sinc", "-j", "3"}), sinc);

  const std::string stems = dir_ + "/stems";
  const ProgramRun r = run(
      {song_, "--seconds", "4", "--interpolation", "sinc", "--stems", stems, "--format", "raw"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<int32_t> sum(sinc.size(), 0);
  for (int c = 1; c <= 4; ++c) {
    const std::vector<uint8_t> bytes =
        read_bytes(stems + "/roadblas-ch0" + std::to_string(c) + ".raw");
    ASSERT_EQ(bytes.size(), sinc.size() * 2);
    std::vector<int16_t> stem(sinc.size());
    std::memcpy(stem.data(), bytes.data(), bytes.size());
    for (size_t i = 0; i < sinc.size(); ++i) sum[i] += stem[i];
  }
  for (size_t i = 0; i < sinc.size(); ++i) ASSERT_LE(std::abs(sum[i] - sinc[i]), 2) << i;
}

// One file a channel, each as long as the mix, summing back to it within the
// rounding of each stem.
TEST_F(PlayMixTest, StemsSumToTheMix) {
  const std::string stems = dir_ + "/stems";
  ProgramRun r = run({song_, "--seconds", "10", "--stems", stems, "--format", "raw"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<int16_t> mix = render({song_, "--seconds", "10"});
  std::vector<int32_t> sum(mix.size(), 0);
  for (int c = 1; c <= 4; ++c) {
    const std::string path =
        stems + "/roadblas-ch" + (c < 10 ? "0" : "") + std::to_string(c) + ".raw";
    SCOPED_TRACE(path);
    const std::vector<uint8_t> bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), mix.size() * 2);
    std::vector<int16_t> stem(mix.size());
    std::memcpy(stem.data(), bytes.data(), bytes.size());
    for (size_t i = 0; i < mix.size(); ++i) sum[i] += stem[i];
  }
  int32_t worst = 0;
  for (size_t i = 0; i < mix.size(); ++i) worst = std::max(worst, std::abs(sum[i] - mix[i]));
  EXPECT_LE(worst, 2);  // four roundings of half a step each
  // Stems are kept like any output: a second run refuses to write over them.
  r = run({song_, "--seconds", "10", "--stems", stems, "--format", "raw"});
  EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
