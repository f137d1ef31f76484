// quandrel-play run as a program, on small modules built here and on the
// real modules of the shared folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/player/mod_s3m_fixtures.h"
#include "tests/support/program_run.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_modules.h"
#include "tools/common/xm_writer.h"

namespace {

namespace fs = std::filesystem;

// Frames of a WAV file the tool wrote, after checking its header.
int64_t wav_frames(const std::string& path, uint32_t rate) {
  return int64_t(wav_data_checked(path, rate).size()) / 4;
}

// The frame count that --info prints: "(12345 frames at 44100 Hz)".
int64_t info_frames(const std::string& info) {
  const size_t end = info.find(" frames at ");
  const size_t start = end == std::string::npos ? end : info.rfind('(', end);
  if (start == std::string::npos) return -1;
  return std::stoll(info.substr(start + 1, end - start - 1));
}

class PlayCliTest : public FolderTest {
 protected:
  // Runs the tool with stdin, stdout and stderr on files (never a terminal).
  // audio_driver: the SDL audio driver for the child; empty leaves it alone.
  ProgramRun run(const std::vector<std::string>& args, const std::string& audio_driver = "") {
    ProgramRunSetup setup{dir_ + "/.stdout", dir_ + "/.stderr", "", {}};
    if (!audio_driver.empty()) setup.env.emplace_back("SDL_AUDIODRIVER", audio_driver);
    return program_run(QUANDREL_PLAY_EXE, args, setup);
  }

  // Whether the tool has written more than 2 MiB into its output in dir_,
  // named or not; waits up to about two seconds.
  bool writing_begun(pid_t pid) const {
    for (int i = 0; i < 2000; ++i) {
      if (program_open_file_bytes(pid, dir_) > (2 << 20)) return true;
      usleep(1000);
    }
    return false;
  }

  std::string write_module(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
};

// ---- small modules whose one pass is known to the row ----

constexpr int32_t kChannels = 2;
// Speed 6 at 125 BPM: 882 frames a tick at 44100 Hz, 441 at 22050 Hz.
constexpr int64_t kRowFrames44100 = 6 * 882;

// Every pattern holds an event (a pan slide by 0 where nothing else is):
// the ft2 replay plays a pattern without any as 64 rows.
XmModuleLayout base_module(std::vector<uint8_t> order, int32_t patterns, int32_t rows) {
  XmModuleLayout m = xm_square_module(kChannels, std::move(order), patterns, rows);
  for (int32_t p = 1; p < patterns; ++p)
    xm_cell(m.patterns[size_t(p)], kChannels, 0, 0).volume_column = 0xE0;
  return m;
}

void set_effect(XmModuleLayout& m, int32_t pattern, int32_t row, int32_t channel, uint8_t effect,
                uint8_t parameter) {
  XmCell& c = xm_cell(m.patterns[size_t(pattern)], kChannels, row, channel);
  c.effect = effect;
  c.parameter = parameter;
}

constexpr uint8_t kJump = 0x0B, kBreak = 0x0D, kExtended = 0x0E;

struct PassCase {
  const char* name;
  XmModuleLayout module;
  int32_t loops;
  int64_t rows;  // rows played in all
};

std::vector<PassCase> pass_cases() {
  std::vector<PassCase> cases;
  {  // Order list wraps at its end: one pass is every row once.
    XmModuleLayout m = base_module({0, 1}, 2, 8);
    cases.push_back({"wrap", m, 1, 16});
  }
  {  // B back to order 1 at the end: the song loops without wrapping.
    XmModuleLayout m = base_module({0, 1}, 2, 8);
    set_effect(m, 1, 7, 1, kJump, 1);
    cases.push_back({"jump back", m, 1, 16});
    cases.push_back({"jump back twice", m, 2, 24});  // the second pass is order 1 alone
  }
  {  // A pattern that jumps to itself half-way.
    XmModuleLayout m = base_module({0}, 1, 8);
    set_effect(m, 0, 3, 1, kJump, 0);
    cases.push_back({"jump to itself", m, 1, 4});
  }
  {  // E60 on row 2 and E62 on row 5 play rows 2..5 three times; that is no end.
    XmModuleLayout m = base_module({0}, 1, 8);
    set_effect(m, 0, 2, 1, kExtended, 0x60);
    set_effect(m, 0, 5, 1, kExtended, 0x62);
    cases.push_back({"pattern loop", m, 1, 16});
    set_effect(m, 0, 7, 0, kJump, 0);  // ... but a jump back to the start is
    cases.push_back({"pattern loop then jump", m, 1, 16});
  }
  {  // D on the last order position goes to order 0 without wrapping.
    XmModuleLayout m = base_module({0, 1, 2}, 3, 4);
    set_effect(m, 2, 1, 1, kBreak, 0);
    cases.push_back({"break at the end", m, 1, 10});
  }
  {  // Skips order 1, comes back to it through a jump, then reaches order 2
     // again by the natural advance: that repeat ends the pass.
    XmModuleLayout m = base_module({0, 1, 2}, 3, 4);
    set_effect(m, 0, 0, 1, kJump, 2);
    set_effect(m, 2, 3, 1, kJump, 1);
    cases.push_back({"natural advance into played rows", m, 1, 1 + 4 + 4});
  }
  {  // Restart position 1: later passes play order 1 only.
    XmModuleLayout m = base_module({0, 1}, 2, 4);
    m.restart_position = 1;
    cases.push_back({"restart", m, 1, 8});
    cases.push_back({"restart three passes", m, 3, 16});
  }
  {  // 31 rows end at frame 164052, just past the 10th chunk of 16384 frames
     // but inside the block of 884 already mixed for it: the song has not
     // ended with the chunk, only once its end frame is written.
    XmModuleLayout m = base_module({0}, 1, 31);
    cases.push_back({"end just past a chunk", m, 1, 31});
  }
  return cases;
}

TEST_F(PlayCliTest, OnePassEndsWhereTheSongStartsOver) {
  for (const PassCase& c : pass_cases()) {
    SCOPED_TRACE(c.name);
    const std::string xm = write_module("pass.xm", xm_write(c.module));
    const std::string wav = dir_ + "/pass.wav";
    const ProgramRun r = run({xm, "--wav", wav, "--loops", std::to_string(c.loops)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(wav_frames(wav, 44100), c.rows * kRowFrames44100);
    if (c.loops == 1) {
      const ProgramRun info = run({"--info", xm});
      ASSERT_EQ(info.exit_code, 0) << info.err;
      EXPECT_EQ(info_frames(info.out), c.rows * kRowFrames44100) << info.out;
    }
  }
}

TEST_F(PlayCliTest, RateAndSecondsSetTheLength) {
  XmModuleLayout m = base_module({0, 1}, 2, 8);
  const std::string xm = write_module("song.xm", xm_write(m));
  const std::string wav = dir_ + "/song.wav";
  ProgramRun r = run({xm, "--wav", wav, "--rate", "22050"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(wav_frames(wav, 22050), 16 * 6 * 441);
  r = run({xm, "--wav", wav, "--seconds", "0.5"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(wav_frames(wav, 44100), 22050);
  // An endless loop needs a cap to be written at all.
  r = run({xm, "--wav", wav, "--loop", "--seconds", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(wav_frames(wav, 44100), 3 * 44100);
}

TEST_F(PlayCliTest, InfoShowsTheStructure) {
  XmModuleLayout m = base_module({0, 1, 0, 2}, 3, 8);
  m.name = "Fixture Song";
  m.flags = 0;  // Amiga periods
  m.speed = 4;
  m.bpm = 140;
  m.restart_position = 2;
  XmInstrumentLayout empty;
  empty.name = "silence";
  m.instruments.push_back(empty);
  m.instruments[0].samples[0].name = "wave";
  XmInstrumentLayout two = m.instruments[0];
  two.name = "pair";
  two.samples.push_back(two.samples[0]);
  two.samples[1].name = "wave bounced";
  two.samples[1].loop_type = 2;  // ping-pong
  two.samples[1].relative_note = 12;
  m.instruments.push_back(two);
  const std::string xm = write_module("info.xm", xm_write(m));
  ProgramRun r = run({"--info", xm});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string expected_lines[] = {
      "module:       Fixture Song\n",
      "tracker:      test writer\n",
      "channels:     2\n",
      "patterns:     3\n",
      "song length:  4 (restart at 2)\n",
      "order list:   00 01 00 02\n",
      "speed:        4\n",
      "BPM:          140\n",
      "frequencies:  Amiga\n",
      "instruments:  3\n",
      "    1  square                   1 sample\n",
      "    2  silence                  0 samples\n",
      "    3  pair                     2 samples\n"
      "         1  wave                          8 frames  loop 0-8               8363 Hz\n"
      "         2  wave bounced                  8 frames  ping-pong 0-8         16726 Hz\n",
  };
  for (const std::string& line : expected_lines)
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
  // Four patterns of 8 rows, speed 4, 140 BPM (787 frames a tick at 44100 Hz).
  EXPECT_EQ(info_frames(r.out), 32 * 4 * 787) << r.out;
  // The samples for scripts too: an octave up plays at twice the rate.
  r = run({"--json", xm});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"sample_list\":["
                       "{\"instrument\":1,\"sample\":1,\"name\":\"wave\",\"frames\":8,"
                       "\"loop\":\"forward\",\"loop_start\":0,\"loop_length\":8,\"rate\":8363},"
                       "{\"instrument\":3,\"sample\":1,\"name\":\"wave\",\"frames\":8,"
                       "\"loop\":\"forward\",\"loop_start\":0,\"loop_length\":8,\"rate\":8363},"
                       "{\"instrument\":3,\"sample\":2,\"name\":\"wave bounced\",\"frames\":8,"
                       "\"loop\":\"ping-pong\",\"loop_start\":0,\"loop_length\":8,"
                       "\"rate\":16726}]}\n"),
            std::string::npos)
      << r.out;
}

// Real-time play through SDL's dummy driver, which takes the audio at its
// pace without a sound card: the program ends by itself after one pass.
TEST_F(PlayCliTest, PlaysThroughTheDeviceAndEndsAfterOnePass) {
  XmModuleLayout m = base_module({0}, 1, 4);
  m.speed = 2;  // 4 rows of 2 ticks: 0.16 s
  set_effect(m, 0, 3, 1, kJump, 0);
  const std::string xm = write_module("short.xm", xm_write(m));
  ProgramRun r = run({xm}, "dummy");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Standard output is no terminal: the summary alone.
  EXPECT_EQ(r.out, "played " + xm + "  0:00\n");
  r = run({xm, "--loops", "3"}, "dummy");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // No device to be had: a reason, and no wait.
  r = run({xm}, "no-such-driver");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("quandrel-play: no audio output"), std::string::npos) << r.err;
}

// ---- bad input ----

TEST_F(PlayCliTest, BadInputNamesTheFileAndTheReason) {
  XmModuleLayout too_long = base_module({0}, 1, 4);
  too_long.patterns[0] = xm_pattern(300, too_long.channel_count);
  XmModuleLayout signature = base_module({0}, 1, 4);
  signature.signature = "Extended Module:_";
  const std::vector<uint8_t> good = xm_write(base_module({0}, 1, 4));

  struct Case {
    const char* name;
    std::string path;  // written from bytes unless it is a special path
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"missing", dir_ + "/missing.xm", {}, "no such file"},
      {"folder", dir_, {}, "is a folder"},
      {"empty", "", {}, "not an XM, MOD, S3M or IT module"},
      {"text", "", {'h', 'e', 'l', 'l', 'o', '\n'}, "not an XM, MOD, S3M or IT module"},
      {"bad signature", "", xm_write(signature), "not an XM, MOD, S3M or IT module"},
      {"300 rows", "", xm_write(too_long), "a pattern has more than 256 rows"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.path.empty()) c.path = write_module(std::string(c.name) + ".xm", c.bytes);
    for (const char* mode : {"--info", "--wav", "play"}) {
      SCOPED_TRACE(mode);
      const std::string wav = dir_ + "/out.wav";
      std::vector<std::string> args = {c.path};
      if (std::string(mode) == "--info") args.push_back("--info");
      if (std::string(mode) == "--wav") args.insert(args.end(), {"--wav", wav});
      const ProgramRun r = run(args);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("quandrel-play: " + c.path + ": "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(wav));
    }
  }
  // Nothing but the modules was left behind: no temporary WAV files.
  for (const std::string& name : entries()) EXPECT_NE(name.find(".xm"), std::string::npos) << name;
}

TEST_F(PlayCliTest, UnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  const std::string xm = write_module("locked.xm", xm_write(base_module({0}, 1, 4)));
  chmod(xm.c_str(), 0);
  const ProgramRun r = run({"--info", xm});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(xm + ": cannot be read"), std::string::npos) << r.err;
}

TEST_F(PlayCliTest, AFailedWriteLeavesTheOldFileAlone) {
  const std::string xm = write_module("song.xm", xm_write(base_module({0}, 1, 4)));
  const std::string wav = dir_ + "/keep.wav";
  std::ofstream(wav) << "previous";
  // The module is refused: the output is not touched.
  const std::string bad = write_module("bad.xm", {'x'});
  ProgramRun r = run({bad, "--wav", wav});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(read_text(wav), "previous");
  // No folder to write into: the reason names the output.
  const std::string nowhere = dir_ + "/no/such/folder/out.wav";
  r = run({xm, "--wav", nowhere});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(nowhere), std::string::npos) << r.err;
}

TEST_F(PlayCliTest, CommandLineMistakesExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--bogus", "a.xm"}, {"a.xm", "--rate", "5"}, {"a.xm", "--loop", "--wav", "o.wav"}};
  for (const auto& args : cases) {
    const ProgramRun r = run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("try: quandrel-play --help"), std::string::npos) << r.err;
  }
  ProgramRun r = run({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("usage: quandrel-play", 0), 0u);
  r = run({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("quandrel-play ", 0), 0u);
}

// ---- the shared folder of real modules ----

TEST_F(PlayCliTest, RealSongsRenderToTheLengthInfoGives) {
  for (const char* name : {"roadblas.xm", "ZALZA_-_Tekilla_groove.xm"}) {
    SCOPED_TRACE(name);
    const std::string xm = std::string(QUANDREL_XM_DIR) + "/" + name;
    const ProgramRun info = run({"--info", xm});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    const int64_t frames = info_frames(info.out);
    EXPECT_GT(frames, 30 * 44100) << info.out;  // whole songs, not snippets
    const std::string wav = dir_ + "/real.wav";
    const ProgramRun r = run({xm, "--wav", wav});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(wav_frames(wav, 44100), frames);
  }
}

// Rendered in parts side by side, a song gives the same file, byte for byte,
// as rendered in one process: where the song ends in a piece, where a cap cuts
// it, and over several passes.
TEST_F(PlayCliTest, RenderingInPartsGivesTheSameFile) {
  struct Case {
    const char* module;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"roadblas.xm", {}},
      {"ZALZA_-_Tekilla_groove.xm", {"--loops", "2"}},
      {"dontyou.xm", {"--seconds", "45.5", "--rate", "22050"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    std::vector<std::string> args = c.options;
    args.push_back(std::string(QUANDREL_XM_DIR) + "/" + c.module);
    std::vector<uint8_t> files[3];
    const char* const jobs[] = {"1", "3", "8"};
    for (int i = 0; i < 3; ++i) {
      std::vector<std::string> run_args = args;
      const std::string wav = dir_ + "/parts" + jobs[i] + ".wav";
      for (const char* a : {"--wav", wav.c_str(), "--jobs", jobs[i]}) run_args.push_back(a);
      const ProgramRun r = run(run_args);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      files[i] = read_bytes(wav);
    }
    EXPECT_GT(files[0].size(), 44u * 44100);
    EXPECT_TRUE(files[1] == files[0]) << files[1].size() << " bytes, not " << files[0].size();
    EXPECT_TRUE(files[2] == files[0]) << files[2].size() << " bytes, not " << files[0].size();
  }
}

// Starts the tool with stderr into err_path; file_limit, when not 0, caps the
// size of the files it may write (and a write past it fails, as on a full
// disk, rather than ending the process).
pid_t play_start(const std::vector<std::string>& args, const std::string& err_path,
                 rlim_t file_limit = 0) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(err, STDERR_FILENO);
  if (file_limit != 0) {
    const rlimit limit{file_limit, file_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
  }
  std::vector<char*> argv{const_cast<char*>(QUANDREL_PLAY_EXE)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(QUANDREL_PLAY_EXE, argv.data());
  _exit(127);
}

// Stopped while several processes render, the tool leaves no file behind,
// temporary or finished, and says so.
TEST_F(PlayCliTest, StoppedRenderingInPartsLeavesNothing) {
  const std::string xm = std::string(QUANDREL_XM_DIR) + "/dontyou.xm";
  const std::string wav = dir_ + "/long.wav";
  const std::string err_path = dir_ + "/err.txt";
  const pid_t pid =
      play_start({xm, "--wav", wav, "--loop", "--seconds", "1800", "--jobs", "2"}, err_path);
  ASSERT_GT(pid, 0);
  // Once the temporary file is being filled (past the first parts), stop the
  // tool as Ctrl+C would.
  EXPECT_TRUE(writing_begun(pid));
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_NE(read_text(err_path).find("stopped; " + wav + " not written"), std::string::npos)
      << read_text(err_path);
  fs::remove(err_path);
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

// Measuring a million passes takes long: after a second it says so (on a
// terminal, a line redrawn), and a stop signal still ends it at once.
TEST_F(PlayCliTest, ALongMeasureSaysSo) {
  const std::string xm = std::string(QUANDREL_XM_DIR) + "/dontyou.xm";
  const std::string err_path = dir_ + "/err.txt";
  const pid_t pid = play_start({xm, "--loops", "1000000", "-o", dir_ + "/long.wav"}, err_path);
  ASSERT_GT(pid, 0);
  usleep(2000000);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(read_text(err_path),
            "quandrel-play: measuring the length of 1000000 passes (--seconds bounds it)\n"
            "quandrel-play: stopped\n");
  fs::remove(err_path);
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

// A write that fails (here the file size limit, as a full disk would), in
// any piece of a WAV rendered side by side or in any encoder's output, fails
// the whole rendering with the system's reason, and leaves no file.
TEST_F(PlayCliTest, AFailedWriteFailsTheRenderingWithTheSystemsReason) {
  const std::string xm = std::string(QUANDREL_XM_DIR) + "/roadblas.xm";
  const std::string err_path = dir_ + "/err.txt";
  struct Case {
    const char* name;
    std::vector<std::string> more;
    rlim_t limit;
  };
  const Case cases[] = {
      {"full.wav", {"--jobs", "2"}, 3 << 20},
      {"full.ogg", {}, 64 << 10},
      {"full.opus", {}, 64 << 10},
      {"full.flac", {}, 64 << 10},
      {"full.wav", {"--format", "wav24"}, 1 << 20},
  };
  for (const Case& c : cases) {
    const std::string out = dir_ + "/" + c.name;
    SCOPED_TRACE(out);
    std::vector<std::string> args = {xm, "-o", out};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const pid_t pid = play_start(args, err_path, c.limit);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = read_text(err_path);
    EXPECT_EQ(err, "quandrel-play: " + out + ": cannot write: " + std::strerror(EFBIG) + "\n");
    fs::remove(err_path);
    EXPECT_EQ(entries(), std::vector<std::string>{});
  }
}

TEST_F(PlayCliTest, InfoOfARealModule) {
  const ProgramRun r = run({"--info", std::string(QUANDREL_XM_DIR) + "/roadblas.xm"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string expected_lines[] = {
      "module:       (NSD4) roadblast\n",
      "tracker:      FastTracker v2.00\n",
      "channels:     4\n",
      "song length:  41 (restart at 3)\n",
      "order list:   00 01 02 03 04 05 06 14 0A 0C 0D 0E 16 16 16 16\n",
      "speed:        3\n",
      "frequencies:  Amiga\n",
      "instruments:  33\n",
      "    9  Well its really fun to   1 sample\n",   // names found past every sample
      "   33  winamp fux this tune     0 samples\n",  // of the instruments before
  };
  for (const std::string& line : expected_lines)
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
}

// roadblas.xm loops a pattern at its end: FastTracker 2 starts the next
// pattern at the loop's row (1:40 a pass), the show's replay at row 0.
TEST_F(PlayCliTest, InfoGivesThePassOfTheReplay) {
  const std::string xm = std::string(QUANDREL_XM_DIR) + "/roadblas.xm";
  struct Case {
    std::vector<std::string> args;
    const char* replay;
    double seconds;
  };
  const Case cases[] = {
      {{"--info", xm}, "replay:       ft2\n", 99.84},
      {{"--info", "--replay", "ft2", xm}, "replay:       ft2\n", 99.84},
      {{"--info", "--replay=quandrel", xm}, "replay:       quandrel\n", 129.56},
  };
  // A row at speed 3 and 125 BPM lasts 60 ms.
  for (const Case& c : cases) {
    const ProgramRun r = run(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.replay), std::string::npos) << r.out;
    EXPECT_NEAR(static_cast<double>(info_frames(r.out)) / 44100.0, c.seconds, 0.06) << r.out;
  }
  const ProgramRun bad = run({"--info", "--replay", "it", xm});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("--replay needs ft2, quandrel, protracker or st3 (got it)"),
            std::string::npos)
      << bad.err;
}

// A MOD and an S3M are told by their bytes, whatever their names, and play
// as their own trackers did unless --replay says otherwise.
TEST_F(PlayCliTest, ModAndS3mPlayAsTheirTrackersDid) {
  struct Case {
    std::string file;
    std::vector<uint8_t> bytes;
    std::vector<std::string> options;
    const char* lines[3];
  };
  const std::vector<uint8_t> mod = mod_s3m_fixture::mod_bytes(mod_s3m_fixture::ModFixture{});
  const std::vector<uint8_t> s3m = mod_s3m_fixture::s3m_bytes(mod_s3m_fixture::S3mFixture{});
  const Case cases[] = {
      {"song.mod",
       mod,
       {},
       {"format:       MOD\n", "tracker:      ProTracker\n", "replay:       protracker\n"}},
      {"mod.song",
       mod,
       {"--replay", "ft2"},
       {"format:       MOD\n", "tracker:      ProTracker\n", "replay:       ft2\n"}},
      {"song.xm",
       s3m,
       {},
       {"format:       S3M\n", "tracker:      Scream Tracker 3.20\n", "replay:       st3\n"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back("--info");
    args.push_back(write_module(c.file, c.bytes));
    const ProgramRun r = run(args);
    ASSERT_EQ(r.exit_code, 0) << c.file << ": " << r.err;
    for (const char* line : c.lines)
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
  }
}

// Every module of the shared folder is either described, with a length, or
// refused with a reason that names it.
TEST_F(PlayCliTest, EveryRealModuleIsDescribedOrRefused) {
  int described = 0;
  for (const auto& entry : fs::directory_iterator(QUANDREL_XM_DIR)) {
    if (entry.path().extension() != ".xm") continue;
    const std::string xm = entry.path().string();
    SCOPED_TRACE(xm);
    const ProgramRun r = run({"--info", xm});
    if (r.exit_code == 0) {
      EXPECT_GE(info_frames(r.out), 0) << r.out;
      ++described;
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err.rfind("quandrel-play: " + xm + ": ", 0), 0u) << r.err;
    }
  }
  EXPECT_GT(described, 50);
}

}  // namespace
