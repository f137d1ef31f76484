// quandrel-play driven from the keyboard on a terminal of its own, playing
// through SDL's disk audio driver, which writes what the device plays to a
// file: pause, seek, mute, files, and the terminal as it was afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/pty_run.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_modules.h"
#include "tools/common/xm_writer.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kBlock = 884;  // the player's block at 44100 Hz

// One channel, a new note on every row, each higher than the last (over six
// octaves, then again): every stretch of the song sounds unlike any other.
// 128 rows at speed 6, 125 BPM: 15.36 s.
// With two channels, the second holds one low note throughout when `second`.
XmModuleLayout rising_module(int32_t channels = 1, bool second = false) {
  XmModuleLayout m = xm_square_module(channels, {0, 1}, 2, 64);
  for (int32_t p = 0; p < 2; ++p) {
    for (int32_t r = 0; r < 64; ++r) {
      xm_cell(m.patterns[size_t(p)], channels, r, 0) = {uint8_t(13 + (p * 64 + r) % 72), 1, 0, 0,
                                                        0};
    }
  }
  if (second) xm_cell(m.patterns[0], channels, 0, 1) = {25, 1, 0x30, 0, 0};
  return m;
}

std::vector<int16_t> read_frames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> values(bytes.size() / 2);
  std::memcpy(values.data(), bytes.data(), values.size() * 2);
  return values;
}

int64_t file_frames(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) / 4 : 0;
}

bool same_frames(const std::vector<int16_t>& a, int64_t at_a, const std::vector<int16_t>& b,
                 int64_t at_b, int64_t frames) {
  if (at_a < 0 || at_b < 0 || (at_a + frames) * 2 > int64_t(a.size()) ||
      (at_b + frames) * 2 > int64_t(b.size()))
    return false;
  return std::memcmp(a.data() + at_a * 2, b.data() + at_b * 2, size_t(frames) * 4) == 0;
}

// The first frame of played, from frame `from` on, where a
// stretch of `frames` frames of the render begins (at a block of the render
// at or after render_from, before render_to); {-1, -1} when there is none.
std::pair<int64_t, int64_t> find_render(const std::vector<int16_t>& played, int64_t from,
                                        const std::vector<int16_t>& render, int64_t render_from,
                                        int64_t frames, int64_t render_to = INT64_MAX) {
  // Any frame of the device's output: how much silence it played before a
  // block need not be a whole number of blocks on a busy machine.
  for (int64_t o = from; (o + frames) * 2 <= int64_t(played.size()); ++o) {
    for (int64_t f = render_from / kBlock * kBlock;
         f < render_to && (f + frames) * 2 <= int64_t(render.size()); f += kBlock) {
      if (same_frames(played, o, render, f, frames)) return {o, f};
    }
  }
  return {-1, -1};
}

// Whether frames [from, to) of played are all silent.
bool silent(const std::vector<int16_t>& played, int64_t from, int64_t to) {
  for (int64_t i = from * 2; i < to * 2 && i < int64_t(played.size()); ++i) {
    if (played[size_t(i)] != 0) return false;
  }
  return true;
}

class PlayLiveTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    disk_ = dir_ + "/played.raw";
  }
  void TearDown() override {
    pty_run_close(&run_);
    FolderTest::TearDown();
  }

  std::string write_module(const std::string& name, const XmModuleLayout& m) {
    const std::string path = dir_ + "/" + name;
    const std::vector<uint8_t> bytes = xm_write(m);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }

  // The whole song rendered to raw frames by the tool itself.
  std::vector<int16_t> render(const std::string& xm) {
    const std::string out = dir_ + "/render.raw";
    ProgramRunSetup setup{dir_ + "/.stdout", dir_ + "/.stderr", "", {}};
    const ProgramRun r = program_run(QUANDREL_PLAY_EXE, {xm, "-o", out}, setup);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_frames(out);
  }

  // Starts the tool on an 80x24 terminal, playing into disk_, and waits for
  // the view.
  void start(const std::vector<std::string>& args) {
    before_ = {};
    ASSERT_TRUE(pty_run_start(&run_, QUANDREL_PLAY_EXE, args,
                              {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", disk_}}, 80, 24));
    before_ = run_.initial;
    ASSERT_TRUE(pty_run_wait_for(&run_, "order ", 0, 10000)) << run_.output;
  }

  // Waits until the device has played at least frames frames.
  void play_until(int64_t frames) {
    for (int i = 0; i < 1000 && file_frames(disk_) < frames; ++i) pty_run_pump(&run_, 10);
  }

  void quit_and_expect_restored(int exit_code) {
    pty_run_type(&run_, "q");
    ASSERT_TRUE(pty_run_wait(&run_, 10000));
    EXPECT_EQ(run_.exit_code, exit_code) << run_.output;
    EXPECT_TRUE(pty_settings_equal(before_, pty_run_settings(run_)));
  }

  PtyRun run_{};
  struct termios before_ {};
  std::string disk_;
};

TEST_F(PlayLiveTest, QuitEndsAtOnceWithTheTerminalAsItWas) {
  const std::string xm = write_module("rising.xm", rising_module());
  start({"--loop", xm});
  // Raw input while it plays, the view on the alternate screen.
  const struct termios during = pty_run_settings(run_);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(run_.output.find("\033[?1049h"), std::string::npos);
  EXPECT_NE(run_.output.find("replay profile"), std::string::npos);
  quit_and_expect_restored(0);
  const size_t left = run_.output.rfind("\033[?1049l");
  ASSERT_NE(left, std::string::npos);
  EXPECT_NE(run_.output.find("played " + xm, left), std::string::npos);
}

TEST_F(PlayLiveTest, SignalsEndItWithTheTerminalRestored) {
  const std::string xm = write_module("rising.xm", rising_module());
  struct Case {
    const char* name;
    int signal;         // sent to the process; 0: typed, or the terminal closed
    const char* typed;  // at the terminal; "": the terminal's window closes
    int exit_code;
  };
  const Case cases[] = {
      {"Ctrl+C", 0, "\003", 130},
      {"SIGTERM", SIGTERM, "", 143},
      {"SIGHUP", SIGHUP, "", 129},
      {"the terminal closing", 0, "", 129},
      {"a crash (SIGSEGV)", SIGSEGV, "", 128 + SIGSEGV},
      {"an abort", SIGABRT, "", 128 + SIGABRT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start({"--loop", xm});
    const bool closes = c.signal == 0 && *c.typed == '\0';
    if (c.signal != 0) {
      kill(run_.pid, c.signal);
    } else if (closes) {
      // The window's side of the terminal goes: the program's session hears SIGHUP.
      close(run_.master);
      run_.master = -1;
    } else {
      pty_run_type(&run_, c.typed);
    }
    ASSERT_TRUE(pty_run_wait(&run_, 10000));
    EXPECT_EQ(run_.exit_code, c.exit_code);
    // A terminal that has closed has no settings left to put back.
    if (!closes) {
      EXPECT_TRUE(pty_settings_equal(before_, pty_run_settings(run_)));
      EXPECT_NE(run_.output.rfind("\033[?25h"), std::string::npos);  // the cursor is back
    }
    pty_run_close(&run_);
  }
}

// Ctrl+Z needs a shell with job control to stop to and come back from.
TEST_F(PlayLiveTest, CtrlZGivesTheShellItsTerminalAndFgTakesItBack) {
  const std::string xm = write_module("rising.xm", rising_module());
  ASSERT_TRUE(pty_run_start(
      &run_, "/bin/bash", {"--norc", "--noprofile", "-i"},
      {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", disk_}, {"PS1", "$ "}}, 80, 24));
  const auto shell = [&](const std::string& line) {
    const size_t mark = run_.output.size();
    pty_run_type(&run_, line + "; echo done-$((6*7))\r");
    EXPECT_TRUE(pty_run_wait_for(&run_, "done-42", mark, 5000)) << line;
  };
  shell("stty -g > " + dir_ + "/before");
  size_t mark = run_.output.size();
  pty_run_type(&run_, std::string(QUANDREL_PLAY_EXE) + " --loop " + xm + "\r");
  ASSERT_TRUE(pty_run_wait_for(&run_, "order ", mark, 10000));
  pty_run_type(&run_, "\032");  // Ctrl+Z
  ASSERT_TRUE(pty_run_wait_for(&run_, "Stopped", mark, 5000)) << run_.output.substr(mark);
  shell("stty -g > " + dir_ + "/stopped");
  mark = run_.output.size();
  pty_run_type(&run_, "fg\r");
  // Back in raw input, the view drawn afresh.
  ASSERT_TRUE(pty_run_wait_for(&run_, "order ", mark, 5000));
  mark = run_.output.size();
  pty_run_type(&run_, "q");
  // Typed only once the player has gone, or it would take the keys.
  ASSERT_TRUE(pty_run_wait_for(&run_, "played ", mark, 5000));
  ASSERT_TRUE(pty_run_wait_for(&run_, "$ ", mark, 5000));
  shell("echo status-$?; stty -g > " + dir_ + "/after");
  EXPECT_NE(run_.output.find("status-0"), std::string::npos);
  pty_run_type(&run_, "exit\r");
  pty_run_wait(&run_, 5000);
  const auto text = [&](const char* name) {
    std::ifstream in(dir_ + "/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_FALSE(text("before").empty());
  EXPECT_EQ(text("stopped"), text("before"));
  EXPECT_EQ(text("after"), text("before"));
}

TEST_F(PlayLiveTest, PauseHoldsThePositionAndGoesOnWhereItStopped) {
  const std::string xm = write_module("rising.xm", rising_module());
  const std::vector<int16_t> song = render(xm);
  start({xm});
  play_until(kRate);
  pty_run_type(&run_, " ");
  ASSERT_TRUE(pty_run_wait_for(&run_, "PAUSED", 0, 2000));
  pty_run_pump(&run_, 300);  // what was mixed before the key has been heard
  const int64_t paused_from = file_frames(disk_);
  pty_run_pump(&run_, 1000);
  const int64_t paused_to = file_frames(disk_);
  const size_t shown = run_.output.size();
  pty_run_pump(&run_, 300);
  const std::string while_paused = run_.output.substr(shown);
  pty_run_type(&run_, " ");
  pty_run_pump(&run_, 1500);
  quit_and_expect_restored(0);
  // Nothing moved while paused: the view drew no new row or time...
  EXPECT_EQ(while_paused.find("row "), std::string::npos) << while_paused;
  const std::vector<int16_t> played = read_frames(disk_);
  ASSERT_GT(paused_to - paused_from, kRate / 2);
  EXPECT_TRUE(silent(played, paused_from, paused_to));
  // ...and the sound, its silent blocks left out, is the song from the
  // start without a frame lost or added.
  std::vector<int16_t> heard;
  for (int64_t b = 0; (b + 1) * kBlock * 2 <= int64_t(played.size()); ++b) {
    if (silent(played, b * kBlock, (b + 1) * kBlock)) continue;
    heard.insert(heard.end(), played.begin() + b * kBlock * 2,
                 played.begin() + (b + 1) * kBlock * 2);
  }
  ASSERT_GT(heard.size(), size_t(2 * kRate * 2));
  EXPECT_TRUE(same_frames(heard, 0, song, 0, int64_t(heard.size()) / 2));
}

TEST_F(PlayLiveTest, SeekLandsWhereAskedAndSoundsAsTheRenderThere) {
  const std::string xm = write_module("rising.xm", rising_module());
  const std::vector<int16_t> song = render(xm);
  start({xm});
  play_until(kRate * 3 / 2);
  const int64_t pressed = file_frames(disk_);
  pty_run_type(&run_, "\033[C");  // right: 5 s on
  ASSERT_TRUE(pty_run_wait_for(&run_, "at 0:0", 0, 2000));
  play_until(pressed + kRate * 2);
  const int64_t pressed_back = file_frames(disk_);
  pty_run_type(&run_, "\033[D");  // left: 5 s back
  pty_run_pump(&run_, 1500);
  quit_and_expect_restored(0);

  const std::vector<int16_t> played = read_frames(disk_);
  // Where the song began on the device: what it heard at the key press.
  const auto [start_at, zero] = find_render(played, 0, song, 0, kRate / 4);
  ASSERT_GE(start_at, 0);
  ASSERT_EQ(zero, 0);
  const int64_t heard_at_press = pressed - start_at;
  // After the key: a second of the render from 5 s further on.
  const auto [seek_at, seek_to] =
      find_render(played, pressed, song, heard_at_press + 3 * kRate, kRate);
  ASSERT_GE(seek_at, 0) << "no stretch of the render after the seek";
  EXPECT_NEAR(double(seek_to - heard_at_press) / kRate, 5.0, 0.4);
  // And back again: 5 s before where it was heard then.
  const int64_t heard_at_back = seek_to + (pressed_back - seek_at);
  const auto [back_at, back_to] =
      find_render(played, pressed_back, song, 0, kRate / 2, heard_at_back - 3 * kRate);
  ASSERT_GE(back_at, 0);
  EXPECT_NEAR(double(heard_at_back - back_to) / kRate, 5.0, 0.4);
}

TEST_F(PlayLiveTest, OrderKeysMoveToTheStartOfAnOrderPosition) {
  const std::string xm = write_module("rising.xm", rising_module());
  const std::vector<int16_t> song = render(xm);
  // The second order position starts after 64 rows of 6 ticks of 882 frames;
  // the move lands on the start of the block it starts in.
  const int64_t second = 64 * 6 * 882 / kBlock * kBlock;
  start({xm});
  play_until(kRate / 2);
  const int64_t down_at = file_frames(disk_);
  pty_run_type(&run_, ".");
  ASSERT_TRUE(pty_run_wait_for(&run_, "order 2/2", 0, 2000));
  play_until(down_at + kRate);
  const int64_t up_at = file_frames(disk_);
  pty_run_type(&run_, "\033[A");  // up: back to the first
  play_until(up_at + kRate);
  quit_and_expect_restored(0);
  const std::vector<int16_t> played = read_frames(disk_);
  const auto [moved_at, moved_to] = find_render(played, down_at, song, kRate, kRate / 4);
  ASSERT_GE(moved_at, 0);
  EXPECT_EQ(moved_to, second);
  const auto [back_at, back_to] = find_render(played, up_at, song, 0, kRate / 4, kRate);
  ASSERT_GE(back_at, 0);
  EXPECT_EQ(back_to, 0);
}

TEST_F(PlayLiveTest, AStatusLineWithQuietOrInASmallTerminal) {
  const std::string xm = write_module("rising.xm", rising_module());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int32_t columns;
    int32_t rows;
  };
  const Case cases[] = {
      {"--quiet", {"--quiet", xm}, 80, 24},
      {"--no-ui", {"--no-ui", xm}, 80, 24},
      {"50x12", {xm}, 50, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pty_run_start(&run_, QUANDREL_PLAY_EXE, c.args,
                              {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", disk_}},
                              c.columns, c.rows));
    before_ = run_.initial;
    ASSERT_TRUE(pty_run_wait_for(&run_, "order 1/2", 0, 10000)) << run_.output;
    EXPECT_NE(run_.output.find("replay profile: ft2"), std::string::npos) << run_.output;
    EXPECT_NE(run_.output.find(
                  "1 channels, 2 patterns, 1 instruments, speed 6, 125 BPM, a pass 0:15.360"),
              std::string::npos)
        << run_.output;
    EXPECT_EQ(run_.output.find("\033[?1049h"), std::string::npos);
    pty_run_type(&run_, " ");  // the keys work here too
    ASSERT_TRUE(pty_run_wait_for(&run_, "paused", 0, 2000));
    // ...and the line says what a key did.
    const size_t mark = run_.output.size();
    pty_run_type(&run_, "+");
    ASSERT_TRUE(pty_run_wait_for(&run_, "gain +1 dB", mark, 2000)) << run_.output.substr(mark);
    quit_and_expect_restored(0);
    pty_run_close(&run_);
  }
}

TEST_F(PlayLiveTest, MuteTakesOutThatChannelAndUnmuteBringsItBackInPlace) {
  const std::vector<int16_t> alone = render(write_module("alone.xm", rising_module(2, false)));
  const std::string xm = write_module("both.xm", rising_module(2, true));
  const std::vector<int16_t> both = render(xm);
  start({xm});
  play_until(kRate);
  const int64_t muted_at = file_frames(disk_);
  pty_run_type(&run_, "2");
  ASSERT_TRUE(pty_run_wait_for(&run_, "muted channel 2", 0, 2000));
  play_until(muted_at + kRate);
  const int64_t unmuted_at = file_frames(disk_);
  pty_run_type(&run_, "2");
  play_until(unmuted_at + kRate);
  quit_and_expect_restored(0);

  const std::vector<int16_t> played = read_frames(disk_);
  // Muted: the first channel alone, as a song without the second would sound...
  const auto [alone_at, alone_to] = find_render(played, muted_at, alone, 0, kRate / 4);
  ASSERT_GE(alone_at, 0) << "the second channel was still heard";
  EXPECT_FALSE(same_frames(played, alone_at, both, alone_to, kRate / 4));
  // ...and unmuted, both again, at the place they would be at.
  const auto [both_at, both_to] = find_render(played, unmuted_at, both, alone_to, kRate / 4);
  ASSERT_GE(both_at, 0);
  EXPECT_EQ(both_to - alone_to, both_at - alone_at);
}

TEST_F(PlayLiveTest, APlaylistPlaysWithTheChannelsTheCommandLineMutes) {
  const std::vector<int16_t> alone = render(write_module("alone.xm", rising_module(2, false)));
  write_module("both.xm", rising_module(2, true));
  const std::string list = dir_ + "/list.m3u";
  std::ofstream(list) << "# one module\nboth.xm\n";
  start({"--mute", "2", list});
  ASSERT_NE(run_.output.find("both.xm"), std::string::npos);
  // Two seconds: on a busy machine the device may play a while of silence
  // before the first block of the song, and half a second of song is sought.
  play_until(2 * kRate);
  quit_and_expect_restored(0);
  // From its first sound on, the first channel alone.
  const std::vector<int16_t> played = read_frames(disk_);
  const auto [at, to] = find_render(played, 0, alone, 0, kRate / 2);
  ASSERT_GE(at, 0);
  EXPECT_EQ(to, 0);
}

TEST_F(PlayLiveTest, NextFileMovesOnAndAnUnplayableOneIsSkipped) {
  const std::string a = write_module("a.xm", rising_module());
  const std::string b = write_module("b.xm", rising_module());
  const std::string bad = dir_ + "/bad.xm";
  std::ofstream(bad) << "not a module";
  start({a, bad, b});
  ASSERT_NE(run_.output.find("a.xm"), std::string::npos);
  const size_t mark = run_.output.size();
  pty_run_type(&run_, "n");
  ASSERT_TRUE(pty_run_wait_for(&run_, "b.xm  (3/3)", mark, 5000)) << run_.output.substr(mark);
  quit_and_expect_restored(1);  // one file could not be played
  const size_t left = run_.output.rfind("\033[?1049l");
  ASSERT_NE(left, std::string::npos);
  const std::string after = run_.output.substr(left);
  EXPECT_NE(after.find("bad.xm: not an XM, MOD, S3M or IT module"), std::string::npos) << after;
  EXPECT_NE(after.find("played " + a), std::string::npos);
  EXPECT_NE(after.find("played " + b), std::string::npos);
}

TEST_F(PlayLiveTest, PreviousGoesBackPastAnUnplayableEntryReportedWhenMet) {
  const std::string a = write_module("a.xm", rising_module());
  const std::string b = write_module("b.xm", rising_module());
  const std::string list = dir_ + "/list.m3u";
  std::ofstream(list) << "a.xm\nmissing.xm\nb.xm\n";
  start({list});
  size_t mark = run_.output.size();
  pty_run_type(&run_, "n");
  ASSERT_TRUE(pty_run_wait_for(&run_, "b.xm  (3/3)", mark, 5000)) << run_.output.substr(mark);
  // Said in the view as it is met, not only once the player has gone.
  ASSERT_TRUE(pty_run_wait_for(&run_, "missing.xm: no such file", mark, 2000))
      << run_.output.substr(mark);
  for (const char* back : {"a.xm  (1/3)", "a.xm  (1/3)"}) {
    mark = run_.output.size();
    pty_run_type(&run_, "p");
    ASSERT_TRUE(pty_run_wait_for(&run_, back, mark, 5000)) << run_.output.substr(mark);
  }
  quit_and_expect_restored(1);
  const std::string after = run_.output.substr(run_.output.rfind("\033[?1049l"));
  // Reported once, though passed twice; two files played, one of them twice.
  const size_t said = after.find("missing.xm: no such file");
  ASSERT_NE(said, std::string::npos) << after;
  EXPECT_EQ(after.find("missing.xm: no such file", said + 1), std::string::npos) << after;
  EXPECT_NE(after.find("2 files, "), std::string::npos) << after;
}

TEST_F(PlayLiveTest, EachFileStartsAtTheGainOfTheCommandLine) {
  const std::string a = write_module("a.xm", rising_module());
  const std::string b = write_module("b.xm", rising_module());
  start({"--gain", "-3", a, b});
  size_t mark = run_.output.size();
  pty_run_type(&run_, "++");
  ASSERT_TRUE(pty_run_wait_for(&run_, "gain -1 dB", mark, 2000)) << run_.output.substr(mark);
  mark = run_.output.size();
  pty_run_type(&run_, "n");
  ASSERT_TRUE(pty_run_wait_for(&run_, "b.xm  (2/2)", mark, 5000));
  ASSERT_TRUE(pty_run_wait_for(&run_, "gain -3 dB", mark, 2000)) << run_.output.substr(mark);
  quit_and_expect_restored(0);
}

TEST_F(PlayLiveTest, TheViewOrTheStatusLineIsChosenAgainOnEveryResize) {
  const std::string xm = write_module("rising.xm", rising_module());
  // Too small for the view at first: the status line...
  ASSERT_TRUE(pty_run_start(&run_, QUANDREL_PLAY_EXE, {"--loop", xm},
                            {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", disk_}}, 40, 10));
  before_ = run_.initial;
  ASSERT_TRUE(pty_run_wait_for(&run_, "order 1/2", 0, 10000)) << run_.output;
  EXPECT_EQ(run_.output.find("\033[?1049h"), std::string::npos);
  // ...then the view once the terminal holds it...
  size_t mark = run_.output.size();
  pty_run_resize(&run_, 80, 24);
  ASSERT_TRUE(pty_run_wait_for(&run_, "\033[?1049h", mark, 2000)) << run_.output.substr(mark);
  ASSERT_TRUE(pty_run_wait_for(&run_, "replay profile ft2", mark, 2000));
  // ...and at 20x5 the status line again, with the position, the time and
  // the keys' hint, paused too.
  mark = run_.output.size();
  pty_run_resize(&run_, 20, 5);
  ASSERT_TRUE(pty_run_wait_for(&run_, "\033[?1049l", mark, 2000)) << run_.output.substr(mark);
  ASSERT_TRUE(pty_run_wait_for(&run_, " ?\033[K", mark, 2000)) << run_.output.substr(mark);
  pty_run_type(&run_, " ");
  ASSERT_TRUE(pty_run_wait_for(&run_, "\rII 1/2 r", mark, 2000)) << run_.output.substr(mark);
  const size_t line = run_.output.rfind("\rII 1/2 r");
  const std::string shown = run_.output.substr(line + 1, run_.output.find('\033', line) - line - 1);
  EXPECT_LE(shown.size(), 19u) << shown;
  EXPECT_NE(shown.find(" 0:"), std::string::npos) << shown;  // the time
  quit_and_expect_restored(0);
}

TEST_F(PlayLiveTest, TheInstrumentAndSamplePagesTurnOverEveryOne) {
  XmModuleLayout m = rising_module();
  for (int32_t i = 2; i <= 65; ++i) {
    m.instruments.push_back(m.instruments[0]);
    m.instruments.back().name = "instrument " + std::to_string(i);
  }
  const std::string xm = write_module("many.xm", m);
  start({"--loop", xm});
  const struct {
    const char* key;
    const char* shown;
  } pages[] = {
      {"i", "instruments 1-32 of 65"},
      {"i", "instruments 33-64 of 65"},
      {"i", "instruments 65-65 of 65"},
      {"i", "\033[7m"},  // back to the pattern, its row highlighted
      {"w", "samples 1-16 of 65"},
      {"", "  2.1                                 8 frames  loop 0-8"},  // drawn with that page
      {"w", "samples 17-32 of 65"},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.shown);
    const size_t mark = run_.output.size();
    pty_run_type(&run_, page.key);
    ASSERT_TRUE(pty_run_wait_for(&run_, page.shown, *page.key != '\0' ? mark : 0, 2000))
        << run_.output.substr(mark);
  }
  quit_and_expect_restored(0);
}

TEST_F(PlayLiveTest, PlayBeginsWhereStartOrStartOrderSays) {
  const std::string xm = write_module("rising.xm", rising_module());
  const std::vector<int16_t> song = render(xm);
  struct Case {
    std::vector<std::string> args;
    int64_t frame;  // where the sound begins in the render: a block's start
  };
  const Case cases[] = {
      {{"--start-order", "1", "--seconds", "1"}, 64 * 6 * 882 / kBlock * kBlock},
      {{"--start", "5", "--seconds", "1"}, 5 * kRate / kBlock * kBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    args.push_back(xm);
    start(args);
    // --seconds counts from there: the player ends by itself a second on.
    ASSERT_TRUE(pty_run_wait(&run_, 10000));
    EXPECT_EQ(run_.exit_code, 0) << run_.output;
    EXPECT_NE(run_.output.find("played " + xm + "  0:01"), std::string::npos) << run_.output;
    const std::vector<int16_t> played = read_frames(disk_);
    const auto [at, to] =
        find_render(played, 0, song, c.frame - 2 * kBlock, kRate / 4, c.frame + 3 * kBlock);
    ASSERT_GE(at, 0) << "no stretch of the render near where play should begin";
    EXPECT_EQ(to, c.frame);
    pty_run_close(&run_);
    std::remove(disk_.c_str());
  }
}

TEST_F(PlayLiveTest, RepeatAllStartsTheListAgainAndShufflePlaysEachOnce) {
  const std::string a = write_module("a.xm", rising_module());
  const std::string b = write_module("b.xm", rising_module());
  start({"--repeat-all", a, b});
  size_t mark = 0;
  for (const char* next : {"b.xm  (2/2)", "a.xm  (1/2)", "b.xm  (2/2)"}) {
    SCOPED_TRACE(next);
    mark = run_.output.size();
    pty_run_type(&run_, "n");
    ASSERT_TRUE(pty_run_wait_for(&run_, next, mark, 5000));
  }
  quit_and_expect_restored(0);
  pty_run_close(&run_);

  start({"--shuffle", a, b});
  mark = run_.output.size();
  pty_run_type(&run_, "n");
  ASSERT_TRUE(pty_run_wait_for(&run_, "(2/2)", mark, 5000));
  pty_run_type(&run_, "n");  // past the last: the end
  ASSERT_TRUE(pty_run_wait(&run_, 10000));
  EXPECT_EQ(run_.exit_code, 0);
  const std::string summary = run_.output.substr(run_.output.rfind("\033[?1049l"));
  EXPECT_NE(summary.find("played " + a), std::string::npos) << summary;
  EXPECT_NE(summary.find("played " + b), std::string::npos) << summary;
  EXPECT_TRUE(pty_settings_equal(before_, pty_run_settings(run_)));
}

}  // namespace
