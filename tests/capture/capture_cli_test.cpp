// quandrel-capture run as a program: whole-show captures that must agree,
// short captures that a player must accept, and the failures it must report
// without leaving a half-written file behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kRate = 44100;
constexpr int32_t kRingFrames = 88400;   // the audio ring: 100 blocks of 884 frames
constexpr int32_t kSoundPerFrame = 735;  // at 60 fps

bool have_program(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The tool works in dir_; its output is caught in a folder of its own.
class CaptureCliTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    logs_ = test_folder_make();
  }
  void TearDown() override {
    FolderTest::TearDown();
    if (!logs_.empty()) fs::remove_all(logs_);
  }

  // Runs the tool in dir_ with stdout and stderr on files (never a terminal);
  // path_env, when given, replaces PATH.
  ProgramRun run(const std::vector<std::string>& args, const char* path_env = nullptr) {
    ProgramRunSetup setup{logs_ + "/stdout", logs_ + "/stderr", dir_, {}};
    if (path_env != nullptr) setup.env.emplace_back("PATH", path_env);
    return program_run(QUANDREL_CAPTURE_EXE, args, setup);
  }

  std::string logs_;
};

// The 16-bit stereo samples of a WAV file the tool wrote, after checking
// that its header describes 16-bit stereo at 44100 Hz and fits the file.
std::vector<int16_t> wav_samples(const std::string& path) {
  const std::vector<uint8_t> data = wav_data_checked(path, kRate);
  std::vector<int16_t> samples(data.size() / 2);
  std::memcpy(samples.data(), data.data(), samples.size() * 2);
  return samples;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- the whole show ----

TEST_F(CaptureCliTest, TwoWholeShowCapturesAgreeAndTheSoundFollowsTheShow) {
  for (const char* name : {"a", "b"}) {
    const ProgramRun r = run(
        {"--wav-only", "-o", std::string(name) + ".wav", "--hashes", std::string(name) + ".txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress bar when stderr is not a terminal
    EXPECT_NE(r.out.find("x real time"), std::string::npos) << r.out;
  }
  const std::string a_wav = dir_ + "/a.wav", b_wav = dir_ + "/b.wav";
  ASSERT_TRUE(read_bytes(a_wav) == read_bytes(b_wav)) << "the two WAV files differ";
  const std::vector<std::string> hashes = lines_of(read_text(dir_ + "/a.txt"));
  ASSERT_TRUE(hashes == lines_of(read_text(dir_ + "/b.txt"))) << "the frame hashes differ";
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.txt", "a.wav", "b.txt", "b.wav"}));

  // As long as the show: one video frame of sound per frame; the scenes last
  // about 72 s after the two-second wait.
  const std::vector<int16_t> sound = wav_samples(a_wav);
  const int64_t frames = static_cast<int64_t>(hashes.size());
  EXPECT_EQ(static_cast<int64_t>(sound.size()) / 2, frames * kSoundPerFrame);
  EXPECT_GT(frames, 70 * 60);
  EXPECT_LT(frames, 78 * 60);
  // The show begins and ends on black: the first frame, the wait and the
  // last frame of the fade all carry the black frame's hash.
  const std::string black = hashes.front().substr(7);
  for (int i = 0; i <= 120; ++i) ASSERT_EQ(hashes[i].substr(7), black) << "frame " << i;
  EXPECT_EQ(hashes.back().substr(7), black);

  // The ring's first pass is silence; the music starts as scene 1 starts,
  // after the black frame and the two-second wait (121 frames), within a
  // frame.
  const auto first = std::find_if(sound.begin(), sound.end(), [](int16_t s) { return s != 0; });
  ASSERT_NE(first, sound.end());
  const int64_t first_sound = (first - sound.begin()) / 2;
  EXPECT_GE(first_sound, kRingFrames);
  const int64_t scene_1 = 121 * kSoundPerFrame;
  EXPECT_LE(std::abs(first_sound - scene_1), kSoundPerFrame) << "first sound at " << first_sound;
}

// ---- short captures into a video ----

struct ShortVideo {
  std::vector<std::string> args;
  const char* output;
  int width, height;
  const char* frame_rate;  // as ffprobe gives it
  int fps;
  double seconds;
};

TEST_F(CaptureCliTest, ShortCapturesPlayWithTheSizeRateAndLengthAskedFor) {
  if (!have_program("ffmpeg") || !have_program("ffprobe")) GTEST_SKIP() << "no ffmpeg";
  const ShortVideo cases[] = {
      {{"--seconds", "3"}, "show.mp4", 1440, 1080, "60/1", 60, 3.0},
      {{"--max-frames", "60", "--fps", "24", "--scale", "2", "--size", "640x480", "--crf", "0"},
       "small.mkv",
       640,
       480,
       "24/1",
       24,
       2.5},
  };
  for (const ShortVideo& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", c.output});
    const ProgramRun r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const std::string probe_out = logs_ + "/probe";
    const std::string command =
        "ffprobe -v error -show_entries "
        "stream=codec_type,codec_name,width,height,r_frame_rate,"
        "sample_rate,channels:format=duration -of flat '" +
        dir_ + "/" + c.output + "' > '" + probe_out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::map<std::string, std::string> probe;
    for (const std::string& line : lines_of(read_text(probe_out))) {
      const size_t eq = line.find('=');
      std::string value = line.substr(eq + 1);
      value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
      probe[line.substr(0, eq)] = value;
    }
    EXPECT_EQ(probe["streams.stream.0.codec_type"], "video");
    EXPECT_EQ(probe["streams.stream.0.codec_name"], "h264");
    EXPECT_EQ(probe["streams.stream.0.width"], std::to_string(c.width));
    EXPECT_EQ(probe["streams.stream.0.height"], std::to_string(c.height));
    EXPECT_EQ(probe["streams.stream.0.r_frame_rate"], c.frame_rate);
    EXPECT_EQ(probe["streams.stream.1.codec_type"], "audio");
    EXPECT_EQ(probe["streams.stream.1.sample_rate"], "44100");
    EXPECT_EQ(probe["streams.stream.1.channels"], "2");
    EXPECT_NEAR(std::atof(probe["format.duration"].c_str()), c.seconds, 0.05);

    // The WAV beside it holds exactly the frames' share of sound.
    const std::string wav = fs::path(c.output).replace_extension(".wav").string();
    EXPECT_EQ(static_cast<int64_t>(wav_samples(dir_ + "/" + wav).size()) / 2,
              static_cast<int64_t>(std::llround(c.seconds * c.fps)) * kRate / c.fps);
  }
  // Nothing but the videos and their WAVs: the temporary files are gone.
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"show.mp4", "show.wav", "small.mkv", "small.wav"}));
}

TEST_F(CaptureCliTest, StillsAreThePresentedFramesAndWithoutFfmpegTheWavIsStillWritten) {
  // No ffmpeg on PATH: it says so, and writes the WAV and the stills.
  const ProgramRun r =
      run({"--max-frames", "130", "--frames-dir", "stills", "-o", "show.mp4"}, "/nonexistent");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("ffmpeg was not found on PATH"), std::string::npos) << r.err;
  EXPECT_EQ(entries(), (std::vector<std::string>{"show.wav", "stills"}));
  EXPECT_EQ(wav_samples(dir_ + "/show.wav").size() / 2, 130u * kSoundPerFrame);
  int stills = 0;
  for (const auto& e : fs::directory_iterator(dir_ + "/stills")) {
    EXPECT_EQ(e.path().extension(), ".png") << e.path();
    ++stills;
  }
  EXPECT_EQ(stills, 130);
  EXPECT_TRUE(fs::exists(dir_ + "/stills/frame_000000.png"));
  EXPECT_TRUE(fs::exists(dir_ + "/stills/frame_000129.png"));
}

// ---- failures ----

TEST_F(CaptureCliTest, FailuresNameTheFileAndLeaveNothingBehind) {
  // Stands in for an ffmpeg that stops the capture with Ctrl+C.
  const std::string interrupter = logs_ + "/interrupter";
  std::ofstream(interrupter) << "#!/bin/sh\nkill -INT $PPID\nexec cat >/dev/null\n";
  fs::permissions(interrupter, fs::perms::owner_all);

  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::vector<const char*> says;
  } cases[] = {
      {{"-o", "missing/show.mp4"}, 1, {"missing/show.mp4", "No such file or directory"}},
      {{"--wav-only", "-o", "missing/show.wav"}, 1, {"missing/show.wav", "No such file"}},
      // ffmpeg stops reading at once: a broken pipe, and ffmpeg's verdict.
      {{"--seconds", "3", "--ffmpeg", "/bin/false", "-o", "show.mp4"},
       1,
       {"show.mp4", "broken pipe", "exit status 1"}},
      {{"--seconds", "3", "--ffmpeg", interrupter, "-o", "show.mp4"}, 130, {"interrupted"}},
      {{"--fps", "0"}, 2, {"--fps", "--help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    const ProgramRun r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    for (const char* text : c.says) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    EXPECT_TRUE(entries().empty()) << "left behind: " << entries().front();
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
  }
}

// ---- where the outputs go ----

// Every output the tool writes follows a link to its file and leaves the link
// a link; a device stays a device and gets the bytes straight.
TEST_F(CaptureCliTest, OutputsFollowLinksAndLeaveDevicesAlone) {
  const uint64_t sound_bytes = 20u * kSoundPerFrame * 4;
  std::thread reader;  // reads a FIFO while the tool writes it
  std::vector<uint8_t> piped;
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> args;  // after --max-frames 20
    int exit_code;
    const char* says;  // in stderr; empty: nothing but what is expected there
    std::function<void()> check;
    bool needs_ffmpeg;
    bool root_only;
  };
  const Case cases[] = {
      {"the WAV through a link",
       [&] {
         fs::create_directory(dir_ + "/target");
         fs::create_symlink("target/real.wav", dir_ + "/link.wav");
       },
       {"--wav-only", "-o", "link.wav"},
       0,
       "",
       [&] {
         EXPECT_TRUE(is_link(dir_ + "/link.wav"));
         EXPECT_EQ(wav_samples(dir_ + "/target/real.wav").size() * 2, sound_bytes);
       },
       false,
       false},
      {"the WAV into /dev/null",
       nullptr,
       {"--wav-only", "-o", "/dev/null"},
       0,
       "",
       [&] {
         EXPECT_TRUE(is_character_device("/dev/null"));
         EXPECT_FALSE(fs::exists("/dev/null.wav"));
       },
       false,
       false},
      {"the WAV into a null device made here",
       [&] {
         ASSERT_EQ(mknod((dir_ + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
             << std::strerror(errno);
       },
       {"--wav-only", "-o", "null"},
       0,
       "",
       [&] {
         EXPECT_TRUE(is_character_device(dir_ + "/null"));
         EXPECT_FALSE(fs::exists(dir_ + "/null.wav"));
       },
       false,
       true},
      {"the WAV into /dev/full",
       nullptr,
       {"--wav-only", "-o", "/dev/full"},
       1,
       "/dev/full: cannot write: No space left on device",
       [&] { EXPECT_TRUE(is_character_device("/dev/full")); },
       false,
       false},
      {"stills and hashes through links",
       [&] {
         fs::create_directories(dir_ + "/stills");
         fs::create_directories(dir_ + "/elsewhere");
         fs::create_symlink("../elsewhere/first.png", dir_ + "/stills/frame_000000.png");
         fs::create_symlink("elsewhere/hashes.txt", dir_ + "/hashes.txt");
       },
       {"--no-video", "--frames-dir", "stills", "--hashes", "hashes.txt", "-o", "show.wav"},
       0,
       "",
       [&] {
         EXPECT_TRUE(is_link(dir_ + "/stills/frame_000000.png"));
         EXPECT_EQ(read_bytes(dir_ + "/elsewhere/first.png").size() > 8, true);
         EXPECT_TRUE(is_link(dir_ + "/hashes.txt"));
         EXPECT_EQ(lines_of(read_text(dir_ + "/elsewhere/hashes.txt")).size(), 20u);
       },
       false,
       false},
      {"a still into /dev/null",
       [&] {
         fs::create_directories(dir_ + "/stills");
         fs::create_symlink("/dev/null", dir_ + "/stills/frame_000003.png");
       },
       {"--no-video", "--frames-dir", "stills", "-o", "show.wav"},
       0,
       "",
       [&] {
         EXPECT_TRUE(is_link(dir_ + "/stills/frame_000003.png"));
         EXPECT_TRUE(is_character_device("/dev/null"));
         EXPECT_TRUE(fs::exists(dir_ + "/stills/frame_000019.png"));
       },
       false,
       false},
      {"the video through a link",
       [&] {
         fs::create_directory(dir_ + "/target");
         fs::create_symlink("target/real.mkv", dir_ + "/link.mkv");
       },
       {"-o", "link.mkv", "--preset", "ultrafast"},
       0,
       "",
       [&] {
         EXPECT_TRUE(is_link(dir_ + "/link.mkv"));
         EXPECT_GT(read_bytes(dir_ + "/target/real.mkv").size(), 1000u);
         EXPECT_EQ(wav_samples(dir_ + "/link.wav").size() * 2, sound_bytes);
       },
       true,
       false},
      {"the video into /dev/null through a link",
       [&] { fs::create_symlink("/dev/null", dir_ + "/null.mp4"); },
       {"-o", "null.mp4", "--preset", "ultrafast"},
       0,
       "",
       [&] {
         EXPECT_TRUE(is_link(dir_ + "/null.mp4"));
         EXPECT_TRUE(is_character_device("/dev/null"));
         EXPECT_EQ(wav_samples(dir_ + "/null.wav").size() * 2, sound_bytes);
       },
       true,
       false},
      {"the video into a FIFO",
       [&] {
         ASSERT_EQ(mkfifo((dir_ + "/pipe.mkv").c_str(), 0644), 0) << std::strerror(errno);
         reader = std::thread([&] { piped = read_bytes(dir_ + "/pipe.mkv"); });
       },
       {"-o", "pipe.mkv", "--preset", "ultrafast"},
       0,
       "",
       [&] {
         // Should the tool never have opened it, the reader still ends.
         const int writer = open((dir_ + "/pipe.mkv").c_str(), O_WRONLY | O_NONBLOCK);
         if (writer >= 0) close(writer);
         reader.join();
         ASSERT_GT(piped.size(), 1000u);
         EXPECT_EQ(piped[0], 0x1A);  // a Matroska file starts with the EBML magic
         EXPECT_EQ(piped[3], 0xA3);
         struct stat st;
         EXPECT_TRUE(stat((dir_ + "/pipe.mkv").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
       },
       true,
       false},
      {"a video whose WAV is a device",
       [&] { fs::create_symlink("/dev/null", dir_ + "/v.wav"); },
       {"-o", "v.mkv"},
       1,
       "v.wav: the video's sound is read back from the WAV",
       [&] { EXPECT_TRUE(is_link(dir_ + "/v.wav")); },
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.needs_ffmpeg && !have_program("ffmpeg")) || (c.root_only && geteuid() != 0)) {
      std::printf("skipped \"%s\": no ffmpeg, or not root\n", c.name);
      continue;
    }
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    if (c.make) c.make();
    if (HasFatalFailure()) return;
    std::vector<std::string> args = {"--max-frames", "20"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun r = run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (*c.says != '\0') {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    if (c.check) c.check();
    // No temporary file is left anywhere in the folder.
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
}

// "-" sends the WAV to standard output as it is made, with the streaming
// header (its length is not known before the show ends); the summary goes to
// stderr so as not to follow the sound into the stream.
TEST_F(CaptureCliTest, TheWavGoesToStandardOutput) {
  ProgramRunSetup setup{"", logs_ + "/stderr", dir_, {}};
  const ProgramRun r =
      program_run(QUANDREL_CAPTURE_EXE, {"--max-frames", "20", "--wav-only", "-o", "-"}, setup);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.out.size(), 44u + 20u * kSoundPerFrame * 4);
  EXPECT_EQ(r.out.substr(0, 4), "RIFF");
  EXPECT_EQ(r.out.substr(4, 4), std::string(4, '\xFF'));
  EXPECT_EQ(r.out.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(r.out.substr(36, 8), "data" + std::string(4, '\xFF'));
  EXPECT_NE(r.err.find("sound:  - (44100 Hz"), std::string::npos) << r.err;
  EXPECT_TRUE(entries().empty());
}

// What the tool prints must arrive: help or the summary into a full standard
// output fails it. A capture stopped by Ctrl+C keeps its stills and says
// how many and where.
TEST_F(CaptureCliTest, AFullStandardOutputFailsAndAStopSaysWhatRemains) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"},
        std::vector<std::string>{"--max-frames", "5", "--wav-only", "-o", "s.wav"}}) {
    SCOPED_TRACE(args[0]);
    ProgramRunSetup setup{"/dev/full", logs_ + "/stderr", dir_, {}};
    const ProgramRun r = program_run(QUANDREL_CAPTURE_EXE, args, setup);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("standard output: cannot write: No space left"), std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(is_character_device("/dev/full"));

  if (!have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
  // Stands in for an ffmpeg that stops the capture with Ctrl+C.
  const std::string interrupter = logs_ + "/interrupter";
  std::ofstream(interrupter) << "#!/bin/sh\nkill -INT $PPID\nexec cat >/dev/null\n";
  fs::permissions(interrupter, fs::perms::owner_all);
  const ProgramRun r =
      run({"--seconds", "3", "--ffmpeg", interrupter, "--frames-dir", "stills", "-o", "show.mp4"});
  EXPECT_EQ(r.exit_code, 130) << r.err;
  std::vector<std::string> stills;
  for (const auto& e : fs::directory_iterator(dir_ + "/stills"))
    stills.push_back(e.path().filename());
  std::sort(stills.begin(), stills.end());
  ASSERT_FALSE(stills.empty());
  const std::string count = std::to_string(stills.size());
  EXPECT_NE(
      r.err.find("interrupted; the video and the WAV were not kept; stills keeps the " + count +
                 (stills.size() == 1 ? " still" : " stills") + " written (" + stills.front()),
      std::string::npos)
      << r.err;
  EXPECT_EQ(entries(), std::vector<std::string>{"stills"});
}

TEST_F(CaptureCliTest, HelpDescribesTheOptions) {
  const ProgramRun r = run({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  for (const char* option : {"--output", "--fps", "--scale", "--frames-dir", "--wav-only",
                             "--seconds", "--max-frames"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
