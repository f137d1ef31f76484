#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/play/play_options.h"

namespace {

bool parse(std::vector<const char*> args, PlayOptions* o, std::string* error) {
  args.insert(args.begin(), "quandrel-play");
  return play_options_parse(int(args.size()), args.data(), o, error);
}

TEST(PlayOptions, AcceptedCommandLines) {
  struct Case {
    std::vector<const char*> args;
    PlayMode mode;
    const char* wav;
    int32_t rate;
    double seconds;
    int32_t loops;
    int32_t jobs = 0;
  };
  const Case cases[] = {
      {{"a.xm"}, PlayMode::play, "", 44100, 0.0, 1},
      {{"a.xm", "--loop"}, PlayMode::play, "", 44100, 0.0, 0},
      {{"--wav", "out.wav", "a.xm"}, PlayMode::wav, "out.wav", 44100, 0.0, 1},
      {{"a.xm", "--wav=out.wav", "--rate=48000"}, PlayMode::wav, "out.wav", 48000, 0.0, 1},
      {{"a.xm", "--rate", "22050", "--seconds", "2.5"}, PlayMode::play, "", 22050, 2.5, 1},
      {{"a.xm", "--loops", "3"}, PlayMode::play, "", 44100, 0.0, 3},
      {{"--info", "a.xm"}, PlayMode::info, "", 44100, 0.0, 1},
      {{"a.xm", "--wav", "o.wav", "--loop", "--seconds", "10"},
       PlayMode::wav,
       "o.wav",
       44100,
       10.0,
       0},
      {{"a.xm", "--wav", "o.wav", "--jobs", "3"}, PlayMode::wav, "o.wav", 44100, 0.0, 1, 3},
      {{"a.xm", "--wav=o.wav", "-j", "1"}, PlayMode::wav, "o.wav", 44100, 0.0, 1, 1},
      {{"--help"}, PlayMode::help, "", 44100, 0.0, 1},
      {{"a.xm", "-h"}, PlayMode::help, "", 44100, 0.0, 1},
      {{"--version"}, PlayMode::version, "", 44100, 0.0, 1},
  };
  for (const Case& c : cases) {
    PlayOptions o;
    std::string error;
    SCOPED_TRACE(c.args.size() > 1 ? std::string(c.args[0]) + " " + c.args[1] : c.args[0]);
    ASSERT_TRUE(parse(c.args, &o, &error)) << error;
    EXPECT_EQ(o.mode, c.mode);
    if (c.mode == PlayMode::help || c.mode == PlayMode::version) continue;
    EXPECT_EQ(o.input, "a.xm");
    EXPECT_EQ(o.wav_path, c.wav);
    EXPECT_EQ(o.rate, c.rate);
    EXPECT_EQ(o.seconds, c.seconds);
    EXPECT_EQ(o.loops, c.loops);
    EXPECT_EQ(o.jobs, c.jobs);
  }
}

TEST(PlayOptions, RefusedCommandLinesSayWhy) {
  struct Case {
    std::vector<const char*> args;
    const char* reason;  // part of the message
  };
  const Case cases[] = {
      {{}, "no module"},
      {{"a.xm", "b.xm"}, "one module"},
      {{"a.xm", "--bogus"}, "unknown option --bogus"},
      {{"a.xm", "--wav"}, "--wav needs"},
      {{"a.xm", "--rate", "100"}, "--rate needs"},
      {{"a.xm", "--rate", "44100x"}, "--rate needs"},
      {{"a.xm", "--rate"}, "--rate needs"},
      {{"a.xm", "--seconds", "0"}, "--seconds needs"},
      {{"a.xm", "--seconds", "-3"}, "--seconds needs"},
      {{"a.xm", "--seconds", "nan"}, "--seconds needs"},
      {{"a.xm", "--loops", "0"}, "--loops needs"},
      {{"a.xm", "--jobs", "0"}, "--jobs needs"},
      {{"a.xm", "--jobs=65"}, "--jobs needs"},
      {{"a.xm", "-j"}, "-j needs"},
      {{"a.xm", "--info", "--wav", "o.wav"}, "cannot be combined"},
      {{"a.xm", "--loop", "--loops", "2"}, "cannot be combined"},
      {{"a.xm", "--loop", "--wav", "o.wav"}, "needs --seconds"},
      {{"a.xm", "--info=yes"}, "takes no value"},
  };
  for (const Case& c : cases) {
    PlayOptions o;
    std::string error;
    EXPECT_FALSE(parse(c.args, &o, &error)) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
