// Where quandrel-play's WAV goes: through links to their file, straight into
// devices, FIFOs and standard output, never over the module it plays, and
// nothing left behind when it is stopped or killed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_modules.h"
#include "tools/common/xm_writer.h"

namespace {

namespace fs = std::filesystem;

// A module of two 16-row patterns, speed 6: 2 s of a looping square wave.
std::vector<uint8_t> short_module() {
  return xm_write(xm_square_module(2, {0, 1}, 2, 16));
}

class PlayOutputTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    module_ = short_module();
    std::ofstream(dir_ + "/song.xm", std::ios::binary)
        .write(reinterpret_cast<const char*>(module_.data()), std::streamsize(module_.size()));
    // The data every output must carry: a render into a plain new file.
    const ProgramRun r = run({"song.xm", "--wav", "reference.wav"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    reference_ = wav_data_checked(dir_ + "/reference.wav", 44100);
    fs::remove(dir_ + "/reference.wav");
  }

  // Runs the tool in dir_; stdout into a file there, or a pipe when piped.
  ProgramRun run(const std::vector<std::string>& args, bool piped = false) {
    ProgramRunSetup setup{piped ? "" : dir_ + "/.stdout", dir_ + "/.stderr", dir_, {}};
    return program_run(QUANDREL_PLAY_EXE, args, setup);
  }

  // The module as it was written, byte for byte.
  void expect_module_intact() const { EXPECT_TRUE(read_bytes(dir_ + "/song.xm") == module_); }

  // The WAV at path holds the reference's data.
  void expect_reference(const std::string& path) const {
    EXPECT_TRUE(wav_data_checked(path, 44100) == reference_) << path;
  }

  std::vector<uint8_t> module_;
  std::vector<uint8_t> reference_;
};

// Every kind of output name, each checked for what it must leave: the module
// untouched always, links still links, devices still devices.
TEST_F(PlayOutputTest, EachKindOfOutputGetsTheWavOrIsRefused) {
  struct Case {
    const char* name;
    std::function<void()> make;  // the fixture, in dir_
    std::string output;          // --wav's argument
    int exit_code;
    const char* message;          // in stderr; empty: stderr empty
    std::function<void()> check;  // what the folder must hold after
    bool root_only;
  };
  const std::string null_device = "/dev/null";
  const Case cases[] = {
      {"the module itself", nullptr, "song.xm", 1, "song.xm: is the module being played (song.xm)",
       nullptr, false},
      {"the module through ./", nullptr, "./song.xm", 1,
       "./song.xm: is the module being played (song.xm)", nullptr, false},
      {"a link to the module", [this] { fs::create_symlink("song.xm", dir_ + "/link.xm"); },
       "link.xm", 1, "link.xm: is the module being played (song.xm)",
       [this] { EXPECT_TRUE(is_link(dir_ + "/link.xm")); }, false},
      {"a hard link to the module",
       [this] { fs::create_hard_link(dir_ + "/song.xm", dir_ + "/hard.xm"); }, "hard.xm", 1,
       "hard.xm: is the module being played (song.xm)",
       [this] { EXPECT_TRUE(read_bytes(dir_ + "/hard.xm") == module_); }, false},
      {"a new file", nullptr, "new.wav", 0, "", [this] { expect_reference(dir_ + "/new.wav"); },
       false},
      {"an old file replaced", [this] { std::ofstream(dir_ + "/old.wav") << "old"; }, "old.wav", 0,
       "", [this] { expect_reference(dir_ + "/old.wav"); }, false},
      {"a link into a folder",
       [this] {
         fs::create_directory(dir_ + "/target");
         std::ofstream(dir_ + "/target/real.wav") << "old";
         fs::create_symlink("target/real.wav", dir_ + "/link.wav");
       },
       "link.wav", 0, "",
       [this] {
         EXPECT_TRUE(is_link(dir_ + "/link.wav"));
         expect_reference(dir_ + "/target/real.wav");
         EXPECT_EQ(fs::read_symlink(dir_ + "/link.wav"), "target/real.wav");
       },
       false},
      {"a chain of links, relative to each link's folder",
       [this] {
         fs::create_directories(dir_ + "/a/b");
         std::ofstream(dir_ + "/real.wav") << "old";
         fs::create_symlink("../real.wav", dir_ + "/a/second.wav");  // a/second -> real
         fs::create_symlink("../second.wav", dir_ + "/a/b/third.wav");
         fs::create_symlink("a/b/third.wav", dir_ + "/first.wav");
       },
       "first.wav", 0, "",
       [this] {
         for (const char* link : {"/first.wav", "/a/b/third.wav", "/a/second.wav"})
           EXPECT_TRUE(is_link(dir_ + link)) << link;
         expect_reference(dir_ + "/real.wav");
       },
       false},
      {"a dangling link names the file to make",
       [this] {
         fs::create_directory(dir_ + "/target");
         fs::create_symlink("target/made.wav", dir_ + "/link.wav");
       },
       "link.wav", 0, "",
       [this] {
         EXPECT_TRUE(is_link(dir_ + "/link.wav"));
         expect_reference(dir_ + "/target/made.wav");
       },
       false},
      {"/dev/null stays a device", nullptr, null_device, 0, "",
       [] { EXPECT_TRUE(is_character_device("/dev/null")); }, false},
      {"a null device made here stays a device",
       [this] {
         ASSERT_EQ(mknod((dir_ + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
             << std::strerror(errno);
       },
       "null", 0, "", [this] { EXPECT_TRUE(is_character_device(dir_ + "/null")); }, true},
      {"a link to a null device", [this] { fs::create_symlink("/dev/null", dir_ + "/null.wav"); },
       "null.wav", 0, "",
       [this] {
         EXPECT_TRUE(is_link(dir_ + "/null.wav"));
         EXPECT_TRUE(is_character_device("/dev/null"));
       },
       false},
      {"/dev/full", nullptr, "/dev/full", 1, "/dev/full: cannot write: No space left on device",
       [] { EXPECT_TRUE(is_character_device("/dev/full")); }, false},
      {"a folder takes a file named after the module",
       [this] { fs::create_directory(dir_ + "/folder"); }, "folder", 0, "",
       [this] { expect_reference(dir_ + "/folder/song.wav"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root_only && geteuid() != 0) {
      std::printf("skipped \"%s\": only root makes device nodes\n", c.name);
      continue;
    }
    // A fresh folder for each case, with the module and nothing else.
    for (const std::string& name : entries())
      if (name != "song.xm") fs::remove_all(dir_ + "/" + name);
    if (c.make) c.make();
    if (HasFatalFailure()) return;
    // --format, so that an output named like the module (.xm, which names
    // no format) reaches the check that it is not the module.
    const ProgramRun r = run({"song.xm", "--wav", c.output, "--format", "wav"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (*c.message == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(std::string("quandrel-play: ") + c.message), std::string::npos) << r.err;
    }
    expect_module_intact();
    if (c.check) c.check();
    // No temporary file is left beside the output.
    for (const std::string& name : entries()) EXPECT_NE(name[0], '.') << name;
  }
}

// "-" and /dev/stdout write into the pipe the tool's standard output is: the
// bytes are a WAV whose header gives the real length, holding the same data
// as a file. A standard output that is the module itself is refused.
TEST_F(PlayOutputTest, StandardOutputCarriesTheWav) {
  for (const char* name : {"-", "/dev/stdout"}) {
    SCOPED_TRACE(name);
    const ProgramRun r = run({"song.xm", "--wav", name}, true);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<uint8_t> bytes(r.out.begin(), r.out.end());
    EXPECT_TRUE(wav_bytes_data_checked(bytes, 44100, name) == reference_);
    expect_module_intact();
  }
  EXPECT_TRUE(is_link("/dev/stdout"));
  // Standard output appended to the module: nothing is written to it.
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open((dir_ + "/song.xm").c_str(), O_WRONLY | O_APPEND);
    const int err = open("/dev/null", O_WRONLY);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execl(QUANDREL_PLAY_EXE, QUANDREL_PLAY_EXE, (dir_ + "/song.xm").c_str(), "--wav", "-", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  expect_module_intact();
}

// A stream's header is final before its first frame: the length announced
// is the length sent, whether the song ends or a cap cuts an endless one.
TEST_F(PlayOutputTest, AStreamAnnouncesItsLengthUpFront) {
  struct Case {
    std::vector<std::string> options;
    size_t frames;
  };
  const Case cases[] = {
      {{"--loop", "--seconds", "3"}, 3 * 44100},
      {{"--loops", "3"}, 3 * reference_.size() / 4},
      {{"--seconds", "0.5"}, 44100 / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    std::vector<std::string> args = {"song.xm", "--wav", "-"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun r = run(args, true);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<uint8_t> bytes(r.out.begin(), r.out.end());
    EXPECT_EQ(wav_bytes_data_checked(bytes, 44100, "-").size(), c.frames * 4);
  }
}

// A day at 192 kHz is more than a RIFF header can describe: the stream starts
// with the RF64 header and its real sizes, and nothing is written before the
// length is known. Only the header is read; the tool ends on the closed pipe.
TEST_F(PlayOutputTest, ADayAt192kHzIsRF64) {
  const std::string command = "cd '" + dir_ + "' && '" + QUANDREL_PLAY_EXE +
                              "' song.xm --loop --seconds 86400 --rate 192000 --wav - | head -c 80";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  uint8_t h[80] = {};
  const size_t got = std::fread(h, 1, sizeof h, pipe);
  pclose(pipe);
  ASSERT_EQ(got, sizeof h);
  uint64_t data = 0;
  for (int i = 7; i >= 0; --i) data = data << 8 | h[28 + i];
  EXPECT_EQ(std::memcmp(h, "RF64\xFF\xFF\xFF\xFFWAVEds64", 16), 0);
  EXPECT_EQ(data, 86400ull * 192000 * 4);
  EXPECT_EQ(std::memcmp(h + 72, "data\xFF\xFF\xFF\xFF", 8), 0);
  expect_module_intact();
}

// A terminal is no place for a WAV's bytes: refused, with nothing written.
TEST_F(PlayOutputTest, AWavIsNotSentToATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminal to be had";
  const std::string terminal = ptsname(master);
  const std::string err_path = dir_ + "/.stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(terminal.c_str(), O_WRONLY | O_NOCTTY);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execl(QUANDREL_PLAY_EXE, QUANDREL_PLAY_EXE, (dir_ + "/song.xm").c_str(), "--wav", "-", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(read_text(err_path).find("-: standard output is a terminal"), std::string::npos)
      << read_text(err_path);
  fs::remove(err_path);
  expect_module_intact();
}

// What users pipe it into reads the stream as the WAV it is.
TEST_F(PlayOutputTest, SoxReadsTheStreamFromAPipe) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sox";
  const std::string command = "cd '" + dir_ + "' && '" + QUANDREL_PLAY_EXE +
                              "' song.xm --wav - | sox -t wav - -n stat 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string said;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) said += line;
  EXPECT_EQ(pclose(pipe), 0) << said;
  const size_t at = said.find("Samples read:");
  ASSERT_NE(at, std::string::npos) << said;
  EXPECT_EQ(std::strtoull(said.c_str() + at + 13, nullptr, 10), reference_.size() / 2) << said;
}

// A FIFO gets the WAV straight, read as it comes by a reader on the other end.
TEST_F(PlayOutputTest, AFifoWithAReaderGetsTheWav) {
  const std::string fifo = dir_ + "/fifo.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
  std::vector<uint8_t> got;
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    uint8_t buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) got.insert(got.end(), buffer, buffer + n);
    close(fd);
  });
  const ProgramRun r = run({"song.xm", "--wav", "fifo.wav", "--jobs", "4"});
  reader.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(wav_bytes_data_checked(got, 44100, fifo) == reference_);
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  expect_module_intact();
}

// Whatever --help, --version and --info print must arrive: a full standard
// output fails the tool.
TEST_F(PlayOutputTest, AFullStandardOutputFails) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"--version"}, {"--info", "song.xm"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    ProgramRunSetup setup{"/dev/full", dir_ + "/.stderr", dir_, {}};
    const ProgramRun r = program_run(QUANDREL_PLAY_EXE, args, setup);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("quandrel-play: standard output: cannot write: No space left"),
              std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(is_character_device("/dev/full"));
}

// ---- stopped or killed while rendering ----

class PlayStopTest : public FolderTest {
 protected:
  // Starts a long rendering into dir_/long.wav in two processes, stderr into
  // a file outside dir_, and waits until over 2 MiB are written.
  pid_t start_long_render() {
    err_path_ = dir_ + ".stderr";
    const std::string xm = std::string(QUANDREL_XM_DIR) + "/dontyou.xm";
    const std::string wav = dir_ + "/long.wav";
    const pid_t pid = fork();
    if (pid == 0) {
      const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDERR_FILENO);
      execl(QUANDREL_PLAY_EXE, QUANDREL_PLAY_EXE, xm.c_str(), "--wav", wav.c_str(), "--loop",
            "--seconds", "1800", "--jobs", "2", nullptr);
      _exit(127);
    }
    bool begun = false;
    for (int i = 0; i < 2000 && !begun; ++i) {
      begun = program_open_file_bytes(pid, dir_) > (2 << 20);
      if (!begun) usleep(1000);
    }
    EXPECT_TRUE(begun);
    return pid;
  }

  void TearDown() override {
    if (!err_path_.empty()) std::remove(err_path_.c_str());
    FolderTest::TearDown();
  }

  std::string err_path_;
};

// A closed terminal stops the rendering as Ctrl+C does: 128 + SIGHUP, and no
// file left, temporary or finished.
TEST_F(PlayStopTest, HangUpLeavesNothing) {
  const pid_t pid = start_long_render();
  ASSERT_GT(pid, 0);
  kill(pid, SIGHUP);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 129);
  EXPECT_NE(read_text(err_path_).find("stopped; " + dir_ + "/long.wav not written"),
            std::string::npos)
      << read_text(err_path_);
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

// Killed outright, the tool cannot clean up: its temporary file has no name,
// so there is nothing to clean. Where the file system has no unnamed files
// the hidden temporary stays; that is the known cost there.
TEST_F(PlayStopTest, KilledLeavesNothingWhereFilesCanBeUnnamed) {
  const int probe = open(dir_.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe < 0) GTEST_SKIP() << "the file system has no unnamed files";
  close(probe);
  const pid_t pid = start_long_render();
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

}  // namespace
