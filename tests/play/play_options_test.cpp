/*
 * Tests the command-line parser play_options_parse and two helpers beside it: which lines are
 * accepted and the fields they set, how the output format and rate follow from --format or the
 * output's extension, module lists, interpolation, which lines are refused and the text of the
 * message, the replay profile chosen per tracker, and the usage text. Each case parses into a
 * fresh PlayOptions through the local parse helper, which puts the program name first.
 * Table-driven tests use SCOPED_TRACE, so a failure names its case.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/play/play_options.h"

namespace {

// Takes the list by value, so putting the program name in argv[0]'s place leaves the caller's list
// untouched. The pointers in args.data() stay valid for the whole call because args outlives it.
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
    // Defaults to 0, so a case that gives no --jobs expects o.jobs to stay 0.
    int32_t jobs = 0;
  };
  // Without --loop or --loops, loops is 1 (one pass). --loop gives 0, and --loops 3 gives 3.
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
    // Shows the first one or two arguments, which is enough to tell these cases apart.
    SCOPED_TRACE(c.args.size() > 1 ? std::string(c.args[0]) + " " + c.args[1] : c.args[0]);
    ASSERT_TRUE(parse(c.args, &o, &error)) << error;
    EXPECT_EQ(o.mode, c.mode);
    // --help and --version cases name no module, so their other fields are left unchecked.
    if (c.mode == PlayMode::help || c.mode == PlayMode::version) continue;
    EXPECT_EQ(o.input, "a.xm");
    EXPECT_EQ(o.wav_path, c.wav);
    EXPECT_EQ(o.rate, c.rate);
    EXPECT_EQ(o.seconds, c.seconds);
    EXPECT_EQ(o.loops, c.loops);
    EXPECT_EQ(o.jobs, c.jobs);
  }
}

TEST(PlayOptions, TheFormatComesFromFormatOrTheExtension) {
  struct Case {
    std::vector<const char*> args;
    AudioFormat format;
    int32_t rate;
  };
  // The extension is matched without regard to case (o.Ogg gives ogg), and an explicit --format
  // wins over it (song.mp3 with --format flac gives flac). A name with no extension in its last
  // component ("-", "out/.hidden", "dir.flac/o") falls back to wav.
  const Case cases[] = {
      {{"a.xm", "-o", "o.wav"}, AudioFormat::wav, 44100},
      {{"a.xm", "--output=o.flac"}, AudioFormat::flac, 44100},
      {{"a.xm", "--wav", "o.Ogg"}, AudioFormat::ogg, 44100},
      {{"a.xm", "-o", "o.oga"}, AudioFormat::ogg, 44100},
      {{"a.xm", "-o", "o.raw"}, AudioFormat::raw, 44100},
      {{"a.xm", "-o", "o.pcm"}, AudioFormat::raw, 44100},
      {{"a.xm", "-o", "o.bin", "--format", "wav"}, AudioFormat::wav, 44100},
      {{"a.xm", "-o", "song.mp3", "--format", "flac"}, AudioFormat::flac, 44100},
      {{"a.xm", "-o", "out/.hidden"}, AudioFormat::wav, 44100},
      {{"a.xm", "-o", "-"}, AudioFormat::wav, 44100},
      {{"a.xm", "-o", "dir.flac/o"}, AudioFormat::wav, 44100},
      {{"a.xm", "-o", "o.flac", "--format", "wav24"}, AudioFormat::wav24, 44100},
      {{"a.xm", "--format=wavf", "-o", "-"}, AudioFormat::wavf, 44100},
      {{"a.xm", "-o", "o.wav", "--format", "wav32f"}, AudioFormat::wavf, 44100},
      {{"a.xm", "-o", "o", "--format", "RAW"}, AudioFormat::raw, 44100},
      // Opus takes few rates: 48000 unless one of them is asked for.
      {{"a.xm", "-o", "o.opus"}, AudioFormat::opus, 48000},
      {{"a.xm", "-o", "o.opus", "--rate", "16000"}, AudioFormat::opus, 16000},
      {{"a.xm", "-o", "-", "--format", "opus", "--rate", "8000"}, AudioFormat::opus, 8000},
  };
  for (const Case& c : cases) {
    PlayOptions o;
    std::string error;
    std::string line;
    for (const char* a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    ASSERT_TRUE(parse(c.args, &o, &error)) << error;
    // An output is named in every case, so the mode is wav whatever the format.
    EXPECT_EQ(o.mode, PlayMode::wav);
    EXPECT_EQ(o.format, c.format);
    EXPECT_EQ(o.rate, c.rate);
  }
}

TEST(PlayOptions, PlayingTakesAListOfModules) {
  PlayOptions o;
  std::string error;
  // Options may sit between modules. Each bare argument joins inputs in order, input is the first
  // of them, and --no-ui sets quiet.
  ASSERT_TRUE(parse({"a.xm", "--shuffle", "b.xm", "--repeat-all", "c.xm", "--no-ui"}, &o, &error))
      << error;
  EXPECT_EQ(o.mode, PlayMode::play);
  EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.xm", "b.xm", "c.xm"}));
  EXPECT_EQ(o.input, "a.xm");
  EXPECT_TRUE(o.shuffle);
  EXPECT_TRUE(o.repeat_all);
  EXPECT_TRUE(o.quiet);
}

TEST(PlayOptions, InterpolationIsLinearUnlessNamed) {
  struct Case {
    std::vector<const char*> args;
    Interpolation mode;
  };
  // The name is matched without regard to case ("Cubic"). Interpolation is parsed both with and
  // without an output file and with several modules.
  const Case cases[] = {
      {{"a.xm"}, Interpolation::linear},
      {{"a.xm", "--interpolation", "none"}, Interpolation::none},
      {{"a.xm", "--interpolation=linear"}, Interpolation::linear},
      {{"a.xm", "--interpolation", "Cubic", "-o", "o.wav"}, Interpolation::cubic},
      {{"--interpolation=sinc", "a.xm", "b.xm", "-o", "out/"}, Interpolation::sinc},
  };
  for (const Case& c : cases) {
    PlayOptions o;
    std::string error;
    ASSERT_TRUE(parse(c.args, &o, &error)) << error;
    EXPECT_EQ(o.interpolation, c.mode) << c.args.size();
  }
}

TEST(PlayOptions, RefusedCommandLinesSayWhy) {
  struct Case {
    std::vector<const char*> args;
    // Matched as a substring of the error, so wording around it may change.
    const char* reason;  // a piece of the message
  };
  // The bounds checked here: shard 0/4 and 5/4 are refused (2/3 is accepted below), a rate of 100,
  // zero or negative seconds, loops 0, and jobs 0 or 65. An output extension outside the known
  // formats is refused unless --format names one.
  const Case cases[] = {
      {{}, "no module"},
      {{"a.xm", "--shard", "0/4"}, "--shard needs K/N"},
      {{"a.xm", "--shard", "5/4"}, "--shard needs K/N"},
      {{"a.xm", "--shard=2"}, "--shard needs K/N"},
      {{"a.xm", "--force", "--skip-existing"}, "cannot be combined"},
      {{"a.xm", "--json", "-o", "o.wav"},
       "--json describes modules and writes no audio: it cannot "
       "be combined with -o"},
      {{"a.xm", "--info", "--output=o.wav"},
       "--info describes modules and writes no audio: it "
       "cannot be combined with --output"},
      {{"a.xm", "-o", "song.mp3"}, "-o song.mp3: its extension names no format written here"},
      {{"a.xm", "--wav", "o.bin"}, "--wav o.bin: its extension names no format"},
      {{"a.xm", "-o", "out/%name%.Mp3"}, "names no format written here (.wav .flac"},
      {{"a.xm", "--shuffle", "-o", "o.wav"}, "--shuffle is for playing"},
      {{"a.xm", "--repeat-all", "--info"}, "--repeat-all is for playing"},
      {{"a.xm", "--quiet=1"}, "takes no value"},
      {{"a.xm", "--bogus"}, "unknown option --bogus"},
      {{"a.xm", "--interpolation"}, "--interpolation needs none, linear, cubic or sinc"},
      {{"a.xm", "--interpolation", "spline"}, "needs none, linear, cubic or sinc (got spline)"},
      {{"a.xm", "--interpolation="}, "--interpolation needs"},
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
      {{"a.xm", "-o"}, "-o needs"},
      {{"a.xm", "--output="}, "--output needs"},
      {{"a.xm", "-o", "o.wav", "--format", "mp3"}, "--format needs one of wav, wav24"},
      {{"a.xm", "-o", "o.wav", "--format="}, "--format needs one of"},
      {{"a.xm", "--format", "flac"}, "--format needs an output file"},
      {{"a.xm", "--info", "--format", "flac"}, "--format needs an output file"},
      {{"a.xm", "-o", "o.opus", "--rate", "44100"}, "opus takes only"},
      {{"a.xm", "--loop", "-o", "o.flac"}, "needs --seconds"},
      {{"a.xm", "--fade", "3"}, "--fade needs an output file"},
      {{"a.xm", "-o", "o.wav", "--fade", "0"}, "--fade needs a positive number of seconds"},
  };
  for (const Case& c : cases) {
    PlayOptions o;
    std::string error;
    // A refusal must both return false and fill error.
    EXPECT_FALSE(parse(c.args, &o, &error)) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(PlayOptions, ManyModulesAndTheirOptions) {
  PlayOptions o;
  std::string error;
  // A folder and an .m3u list are taken as inputs like modules. -r sets recursive, and "2/3"
  // splits into shard_index 2 and shard_count 3.
  ASSERT_TRUE(parse({"a.xm", "songs", "list.m3u", "-r", "--shard", "2/3", "--skip-existing", "-o",
                     "out/%name%.flac"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.xm", "songs", "list.m3u"}));
  EXPECT_EQ(o.input, "a.xm");
  EXPECT_TRUE(o.recursive);
  EXPECT_TRUE(o.skip_existing);
  EXPECT_EQ(o.shard_index, 2);
  EXPECT_EQ(o.shard_count, 3);
  EXPECT_EQ(o.format, AudioFormat::flac);
  // Reuses o from the first parse. --json alone selects info mode.
  ASSERT_TRUE(parse({"--json", "a.xm", "b.xm"}, &o, &error)) << error;
  EXPECT_EQ(o.mode, PlayMode::info);
  EXPECT_TRUE(o.json);
}

TEST(PlayOptions, SongsMadeInMadTrackerKeepItsArpeggioUnderTheFt2Replay) {
  struct Case {
    const ReplayProfile* chosen;
    const char* tracker;
    const ReplayProfile* played;
  };
  // Only the FT2 profile with a tracker string naming MadTracker switches to kReplayFt2MadTracker.
  // An empty tracker or the Quandrel profile keeps the profile chosen.
  const Case cases[] = {
      {&kReplayFt2, "FastTracker v2.00", &kReplayFt2},
      {&kReplayFt2, "MadTracker 2.0", &kReplayFt2MadTracker},
      {&kReplayFt2, "", &kReplayFt2},
      {&kReplayQuandrel, "MadTracker 2.0", &kReplayQuandrel},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(play_replay_for(c.chosen, c.tracker), c.played) << c.chosen->name << " " << c.tracker;
  }
  // The variant differs in how arpeggio counts while keeping tremolo_acts.
  EXPECT_FALSE(kReplayFt2MadTracker.arpeggio_counts_down);
  EXPECT_TRUE(kReplayFt2MadTracker.tremolo_acts);  // the rest stays FastTracker 2's
}

// The help comes from the table the parser reads: every option is listed
// once (-j was listed twice, with two defaults), and every spelling listed
// is one the parser knows.
TEST(PlayOptions, TheHelpListsEachOptionOnceAndAsParsed) {
  // Maps each spelling to the number of times the help lists it.
  std::map<std::string, int> listed;
  std::istringstream help(play_usage_text());
  for (std::string line; std::getline(help, line);) {
    // rfind at position 0 is a prefix test. Only lines that begin with two spaces and a dash open
    // an option entry.
    if (line.rfind("  -", 0) != 0) continue;  // an option's first line
    // The spellings run from column 2 up to the first double space, which starts the description.
    // If a line has no double space, npos - 2 stays huge and substr takes the rest of the line.
    const std::string field = line.substr(2, line.find("  ", 2) - 2);
    std::istringstream spellings(field);
    for (std::string word; spellings >> word;) {
      // Strips the comma that separates spellings, e.g. "-j," becomes "-j". Words without a
      // leading dash, such as argument names, are not counted.
      if (word.back() == ',') word.pop_back();
      if (word[0] == '-') ++listed[word];
    }
  }
  EXPECT_EQ(listed["-j"], 1);
  EXPECT_EQ(listed["--jobs"], 1);
  // A floor on the count, so a help text that stopped parsing into entries would not pass with an
  // empty map.
  EXPECT_GE(listed.size(), 30u);
  for (const auto& [spelling, times] : listed) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(times, 1);
    PlayOptions o;
    std::string error;
    // The result is ignored because many options refuse "1" as a value. The test requires only
    // that the parser knows the spelling.
    parse({"a.xm", spelling.c_str(), "1"}, &o, &error);
    EXPECT_EQ(error.find("unknown option"), std::string::npos) << error;
  }
}

}  // namespace
