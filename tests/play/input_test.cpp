// quandrel-play on inputs that are not plain modules: what is not a regular
// file, a sparse file far larger than the module at its start, crafted
// modules that declare far more than they hold, modules cut short, and stop
// signals during a long walk. The program runs as a child that the test ends
// (and fails) if it hangs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_folder.h"
#include "tools/common/xm_writer.h"

namespace fs = std::filesystem;

namespace {

// Under a sanitizer the shadow memory makes a process's resident size mean
// nothing for what the program allocates.
#ifdef QUANDREL_SANITIZED
constexpr bool kRssMeaningful = false;
#else
constexpr bool kRssMeaningful = true;
#endif

// A child that has not ended after this long is taken as hung: it is killed
// and the test fails. Far beyond what any case here needs.
constexpr int kHangMs = 60000;

// The bound on what --info may hold in memory for a file of `size` bytes.
int64_t memory_bound(int64_t size) {
  return int64_t{16000000} + 4 * size;
}

struct ChildRun {
  int exit_code;     // 128 + the signal that ended it; -1 when it hung
  int64_t peak_rss;  // bytes
  std::string out;
  std::string err;
};

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Whether the process has a handler for the signal (the SigCgt mask).
bool catches(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (signal - 1)) & 1;
    }
  }
  return false;
}

// Runs quandrel-play with args, its output caught in files of dir. With
// stop_signal, sends it once the program has its handlers in place.
ChildRun play_run(const std::string& dir, const std::vector<std::string>& args,
                  int stop_signal = 0) {
  const std::string out_path = dir + "/.out", err_path = dir + "/.err";
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "r", stdin) || !freopen(out_path.c_str(), "w", stdout) ||
        !freopen(err_path.c_str(), "w", stderr))
      _exit(127);
    std::vector<char*> argv = {const_cast<char*>(QUANDREL_PLAY_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUANDREL_PLAY_EXE, argv.data());
    _exit(127);
  }
  ChildRun run{-1, 0, "", ""};
  int status = 0;
  rusage usage{};
  bool signalled = stop_signal == 0;
  pid_t ended = 0;
  for (int waited = 0; waited < kHangMs && ended == 0; waited += 2) {
    if (!signalled && catches(pid, stop_signal)) {
      kill(pid, stop_signal);
      signalled = true;
    }
    ended = wait4(pid, &status, WNOHANG, &usage);
    if (ended == 0) usleep(2000);
  }
  if (ended == 0) {
    kill(pid, SIGKILL);
    wait4(pid, &status, 0, &usage);
    ADD_FAILURE() << "quandrel-play hung and was killed";
  } else {
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  run.peak_rss = int64_t(usage.ru_maxrss) * 1024;
  run.out = text_of(out_path);
  run.err = text_of(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return run;
}

// The resident size of this process. A child forked from it starts with
// these pages, and its peak (ru_maxrss) covers them even after exec: so the
// large fixtures are made and checked in children of their own, and this
// process stays small when it starts the program measured.
int64_t own_rss() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}

// Runs work in a child process; its return value is the child's exit status.
int in_child(const std::function<int()>& work) {
  const pid_t pid = fork();
  if (pid == 0) _exit(work());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class PlayInputTest : public FolderTest {
 protected:
  std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes,
                         int64_t size = -1) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (size >= 0) fs::resize_file(path, uintmax_t(size));  // sparse: takes no room
    return path;
  }
};

XmModuleLayout small_module() {
  XmModuleLayout m;
  m.channel_count = 2;
  m.patterns.push_back(xm_pattern(16, 2));
  xm_cell(m.patterns[0], 2, 0, 0) = {49, 1, 0, 0, 0};
  XmInstrumentLayout ins;
  ins.name = "ramp";
  XmSampleLayout s;
  for (int k = 0; k < 3000; ++k) s.values.push_back(int16_t(k * 20 - 30000));
  s.sixteen_bit = true;
  ins.samples = {s};
  m.instruments = {ins};
  return m;
}

// The summary without its first line, which names the file.
std::string summary_body(const std::string& out) {
  return out.substr(std::min(out.find('\n') + 1, out.size()));
}

// ---- what is not a regular file ----

TEST_F(PlayInputTest, WhatIsNotARegularFileIsRefusedAtOnce) {
  const std::string fifo = dir_ + "/fifo.xm";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = dir_ + "/socket.xm";
  const int sock = test_socket_make(socket_path);
  ASSERT_GE(sock, 0);
  struct Case {
    std::string path;
    const char* reason;
  };
  // (A folder is a list of modules: see the batch tests.)
  const Case cases[] = {
      {fifo, "is a FIFO, not a module"},
      {"/dev/null", "is a character device, not a module"},
      {socket_path, "is a socket, not a module"},
  };
  const std::string wav = dir_ + "/out.wav";
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{c.path, "--info"}, {c.path, "--wav", wav}}) {
      SCOPED_TRACE(c.path + " " + args[1]);
      const ChildRun r = play_run(dir_, args);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "quandrel-play: " + c.path + ": " + c.reason + "\n");
      EXPECT_FALSE(fs::exists(wav));
    }
  }
  close(sock);
  // The FIFO is still there, with nobody having written into it.
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// A playlist gets what a module gets: a FIFO or a device is refused at once
// (no wait for a writer, no endless read), and so is a file too large to be
// a list of paths.
TEST_F(PlayInputTest, APlaylistThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string fifo = dir_ + "/list.m3u";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir_ + "/zero.m3u";
  fs::create_symlink("/dev/zero", zero);
  const std::string large = write_file("large.m3u", {'a', '.', 'x', 'm', '\n'}, 17 << 20);
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {fifo, "is a FIFO, not a playlist"},
      {zero, "is a character device, not a playlist"},
      {large, "is larger than 16 MiB, too large for a playlist"},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"--info", "-o"}) {
      SCOPED_TRACE(c.path + " " + mode);
      std::vector<std::string> args = {c.path, mode};
      if (std::string(mode) == "-o") args.push_back(dir_ + "/out/");
      const ChildRun r = play_run(dir_, args);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("quandrel-play: " + c.path + ": " + c.reason + "\n", 0), 0u) << r.err;
      EXPECT_FALSE(fs::exists(dir_ + "/out"));
    }
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// ---- sizes far beyond what the module holds ----

TEST_F(PlayInputTest, ASparseFileOf2GiBIsDescribedFromTheModuleAtItsStart) {
  const std::vector<uint8_t> module = xm_write(small_module());
  const std::string plain = write_file("plain.xm", module);
  const std::string sparse = write_file("sparse.xm", module, (int64_t{2} << 30) + 4096);
  const ChildRun want = play_run(dir_, {plain, "--info"});
  ASSERT_EQ(want.exit_code, 0) << want.err;
  const ChildRun r = play_run(dir_, {sparse, "--info"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // What follows the module is past every header: the same summary, the
  // instrument's name included.
  EXPECT_EQ(summary_body(r.out), summary_body(want.out));
  EXPECT_NE(r.out.find("ramp"), std::string::npos) << r.out;
  if (kRssMeaningful) {
    EXPECT_LE(r.peak_rss, memory_bound(int64_t(module.size())));
  }
  EXPECT_EQ(fs::file_size(sparse), (uintmax_t{2} << 30) + 4096);
}

// A pattern layout with rows but no cells held here, for modules too large to
// keep cell by cell in the test.
XmPatternLayout bare_pattern(int32_t rows) {
  XmPatternLayout p;
  p.rows = rows;
  return p;
}

TEST_F(PlayInputTest, CraftedModulesStayWithinTheMemoryBound) {
  struct Case {
    const char* name;
    std::function<XmModuleLayout()> module;  // made in a child: see own_rss
    int64_t size;                            // the file's size; the module's own when -1
    int exit_code;
    const char* says;  // in the output (or the error when refused)
  };
  // Two ADPCM samples, each declaring nearly the whole file, in a sparse file.
  constexpr int64_t kSparseSize = int64_t{64} << 20;
  // Patterns of 65536 cells with a note each, the rest one-byte empty cells:
  // 5 bytes of cells for each byte of the file.
  const auto one_byte_cells = [](int count) {
    XmModuleLayout m;
    m.channel_count = 256;
    XmPatternLayout p = bare_pattern(256);
    p.raw_packed.assign(65537, 0x80);
    p.raw_packed[0] = 0x81;
    p.raw_packed[1] = 49;
    m.patterns.assign(size_t(count), p);
    m.order = {0};
    return m;
  };
  const Case cases[] = {
      {"empty patterns",
       [] {
         // 256 patterns of 256 rows of 256 channels, no cells stored.
         XmModuleLayout m;
         m.channel_count = 256;
         m.order.clear();
         for (int p = 0; p < 256; ++p) {
           m.patterns.push_back(bare_pattern(256));
           m.patterns.back().empty_packed = true;
           m.order.push_back(uint8_t(p));
         }
         return m;
       },
       -1, 0, "patterns:     256"},
      {"ADPCM samples",
       [] {
         XmModuleLayout m = small_module();
         XmSampleLayout s;
         s.adpcm = true;
         s.omit_data = true;
         s.length_bytes = 2 * (kSparseSize - 4096);
         m.instruments[0].samples = {s, s};
         return m;
       },
       kSparseSize, 0, "instrument 1, sample 2: cut to the"},
      {"64 patterns of one-byte cells", [&] { return one_byte_cells(64); }, -1, 0,
       "patterns:     64"},
      {"256 patterns of one-byte cells", [&] { return one_byte_cells(256); }, -1, 1,
       "the module would take more memory than its file size allows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/crafted.xm";
    ASSERT_EQ(in_child([&] {
                const std::vector<uint8_t> bytes = xm_write(c.module());
                std::ofstream(path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()),
                           std::streamsize(bytes.size()));
                if (c.size >= 0) fs::resize_file(path, uintmax_t(c.size));
                return 0;
              }),
              0);
    const int64_t size = int64_t(fs::file_size(path));
    const int64_t parent = own_rss();
    const ChildRun r = play_run(dir_, {path, "--info"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE((c.exit_code == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
    if (kRssMeaningful) {
      ASSERT_LT(parent, memory_bound(size)) << "this process is too large to measure a child";
      EXPECT_LE(r.peak_rss, memory_bound(size)) << "file of " << size << " bytes";
    }
    // Only read: the bytes are as they were written.
    EXPECT_EQ(in_child([&] {
                const std::vector<uint8_t> bytes = xm_write(c.module());
                std::vector<uint8_t> head = read_bytes(path);
                head.resize(bytes.size());
                return head == bytes ? 0 : 1;
              }),
              0);
    if (c.size >= 0) {
      EXPECT_EQ(size, c.size);
    }
  }
}

// ---- modules cut short, and too many instruments ----

TEST_F(PlayInputTest, ACutModuleLoadsWithItsLastSampleCut) {
  // The module ends with the 4462 bytes of instrument 20's only sample and
  // 61 bytes of headers of instruments without samples.
  const std::string module = QUANDREL_XM_DIR "/ZALZA_-_Tekilla_groove.xm";
  const std::vector<uint8_t> whole = read_bytes(module);
  ASSERT_EQ(whole.size(), 34648u);
  const std::vector<uint8_t> cut(whole.begin(), whole.end() - 1000);
  const std::string path = write_file("cut.xm", cut);
  const ChildRun info = play_run(dir_, {path, "--info"});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("\nrepaired:\n  instrument 20, sample 1: cut to the 3523 bytes the "
                          "file holds (4462 declared)\n"),
            std::string::npos)
      << info.out;
  const std::string wav = dir_ + "/cut.wav";
  const ChildRun render = play_run(dir_, {path, "--wav", wav, "--seconds", "2"});
  EXPECT_EQ(render.exit_code, 0) << render.err;
  EXPECT_TRUE(fs::exists(wav));
  EXPECT_EQ(read_bytes(path), cut);
  // The whole module needs no repair.
  const ChildRun intact = play_run(dir_, {module, "--info"});
  ASSERT_EQ(intact.exit_code, 0) << intact.err;
  EXPECT_EQ(intact.out.find("repaired:"), std::string::npos) << intact.out;
}

TEST_F(PlayInputTest, InstrumentsPast128AreIgnoredAndSaidSo) {
  XmModuleLayout m = small_module();
  m.instruments.resize(200);
  m.instruments[199].name = "never shown";
  const std::string path = write_file("many.xm", xm_write(m));
  const ChildRun r = play_run(dir_, {path, "--info"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("instruments:  128\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  128  "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("never shown"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("repaired:\n  200 instruments declared: those past 128 ignored\n"),
            std::string::npos)
      << r.out;
}

// ---- the speed the replay plays at ----

TEST_F(PlayInputTest, InfoShowsTheSpeedThatIsPlayed) {
  struct Case {
    uint16_t speed;
    const char* line;
  };
  const Case cases[] = {
      {6, "speed:        6\n"},
      {31, "speed:        31\n"},
      {0, "speed:        1 (the file says 0)\n"},
      {0xFFFF, "speed:        1 (the file says 65535)\n"},
      {0x8000, "speed:        1 (the file says 32768)\n"},
  };
  for (const Case& c : cases) {
    XmModuleLayout m = small_module();
    m.speed = c.speed;
    const std::string path = write_file("speed.xm", xm_write(m));
    const ChildRun r = play_run(dir_, {path, "--info"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.speed << "\n" << r.out;
  }
}

// ---- stop signals ----

TEST_F(PlayInputTest, AStopSignalEndsALongWalk) {
  // 65536 rows of 256 channels at 31 ticks a row and 255 BPM: the walk goes
  // to its limit of an hour of song time, seconds of work.
  XmModuleLayout m;
  m.channel_count = 256;
  m.speed = 31;
  m.bpm = 255;
  m.order.clear();
  for (int p = 0; p < 256; ++p) {
    m.patterns.push_back(bare_pattern(256));
    m.patterns.back().empty_packed = true;
    m.order.push_back(uint8_t(p));
  }
  const std::string path = write_file("long.xm", xm_write(m));
  struct Case {
    int signal;
    int exit_code;
  };
  for (const Case& c : {Case{SIGTERM, 143}, Case{SIGINT, 130}, Case{SIGHUP, 129}}) {
    SCOPED_TRACE(c.signal);
    const ChildRun r = play_run(dir_, {path, "--info"}, c.signal);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quandrel-play: stopped\n");
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"long.xm"});
}

}  // namespace
