// Many modules in one run: the list the inputs make, the shards, the outputs'
// names, and quandrel-play run on folders, playlists and several files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/pty_run.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_modules.h"
#include "tools/common/xm_writer.h"
#include "tools/play/module_info.h"
#include "tools/play/play_batch.h"
#include "tools/play/play_options.h"

namespace {

namespace fs = std::filesystem;

PlayOptions options_of(std::vector<const char*> args) {
  args.insert(args.begin(), "quandrel-play");
  PlayOptions o;
  std::string error;
  EXPECT_TRUE(play_options_parse(int(args.size()), args.data(), &o, &error)) << error;
  return o;
}

std::vector<std::string> paths_of(const std::vector<BatchItem>& items) {
  std::vector<std::string> paths;
  for (const BatchItem& item : items) paths.push_back(item.path);
  return paths;
}

TEST(PlayBatch, ShardsHoldEveryModuleExactlyOnce) {
  for (size_t size : {0, 1, 5, 17, 100}) {
    std::vector<BatchItem> sorted;
    for (size_t i = 0; i < size; ++i) sorted.push_back({"m" + std::to_string(1000 + i), "", ""});
    for (int32_t count : {1, 2, 3, 7, 150}) {
      SCOPED_TRACE(std::to_string(size) + " modules, " + std::to_string(count) + " shards");
      std::map<std::string, int> seen;
      size_t largest = 0, smallest = size;
      for (int32_t k = 1; k <= count; ++k) {
        const std::vector<BatchItem> share = play_batch_shard(sorted, k, count);
        largest = std::max(largest, share.size());
        smallest = std::min(smallest, share.size());
        for (const BatchItem& item : share) ++seen[item.path];
      }
      EXPECT_EQ(seen.size(), size);
      for (const auto& [path, times] : seen) EXPECT_EQ(times, 1) << path;
      EXPECT_LE(largest - smallest, 1u);  // the shares are even
    }
  }
}

class PlayBatchTest : public FolderTest {
 protected:
  ProgramRun run(const std::vector<std::string>& args) {
    ProgramRunSetup setup{dir_ + "/.stdout", dir_ + "/.stderr", "", {}};
    return program_run(QUANDREL_PLAY_EXE, args, setup);
  }

  // A short module (a second or so) at dir_/name; rows tells them apart.
  std::string module_make(const std::string& name, int32_t rows = 8) {
    const std::string path = dir_ + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    const std::vector<uint8_t> bytes = xm_write(xm_square_module(2, {0}, 1, rows));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }

  void text_make(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
  }
};

// Folders (sorted, through subfolders with --recursive), playlists (relative
// to their folder, comments skipped) and plain files, in the order given; a
// shard sorts the whole list by path first.
TEST_F(PlayBatchTest, TheInputsMakeTheList) {
  module_make("songs/b.xm");
  module_make("songs/a.XM");
  module_make("songs/deep/c.xm");
  text_make("songs/notes.txt", "not a module");
  module_make("lists/x.xm");
  text_make("lists/set.m3u", "#EXTM3U\n# a comment\nx.xm\r\n\n../songs/b.xm\n");
  const std::string d = dir_;

  PlayOptions o = options_of({d.c_str()});
  o.inputs = {d + "/songs/"};
  EXPECT_EQ(paths_of(play_batch_collect(o)),
            (std::vector<std::string>{d + "/songs/a.XM", d + "/songs/b.xm"}));
  o.recursive = true;
  const std::vector<BatchItem> all = play_batch_collect(o);
  EXPECT_EQ(paths_of(all), (std::vector<std::string>{d + "/songs/a.XM", d + "/songs/b.xm",
                                                     d + "/songs/deep/c.xm"}));
  EXPECT_EQ(all[2].relative, "deep/c");

  o.inputs = {d + "/lists/set.m3u", d + "/songs/b.xm"};
  EXPECT_EQ(
      paths_of(play_batch_collect(o)),
      (std::vector<std::string>{d + "/lists/x.xm", d + "/lists/../songs/b.xm", d + "/songs/b.xm"}));
  o.inputs = {d + "/songs/b.xm", d + "/songs/a.XM", d + "/songs/b.xm"};
  o.shard_index = 1;
  o.shard_count = 1;
  EXPECT_EQ(paths_of(play_batch_collect(o)),
            (std::vector<std::string>{d + "/songs/a.XM", d + "/songs/b.xm"}));
}

// MOD, S3M and IT files join a folder's list by their extensions or the
// Amiga's prefixed names, named without either; other files stay out.
TEST_F(PlayBatchTest, FoldersTakeModS3mAndItFiles) {
  for (const char* name : {"m.mod", "MOD.tune", "t.s3m", "s3m.other", "i.IT", "it.song",
                           "modern.txt", "notes.txt", "edit"})
    text_make(name, "bytes");
  PlayOptions o = options_of({dir_.c_str()});
  o.inputs = {dir_};
  const std::vector<BatchItem> items = play_batch_collect(o);
  EXPECT_EQ(paths_of(items),
            (std::vector<std::string>{dir_ + "/MOD.tune", dir_ + "/i.IT", dir_ + "/it.song",
                                      dir_ + "/m.mod", dir_ + "/s3m.other", dir_ + "/t.s3m"}));
  std::vector<std::string> names;
  for (const BatchItem& item : items) names.push_back(item.relative);
  EXPECT_EQ(names, (std::vector<std::string>{"tune", "i", "song", "m", "other", "t"}));
}

TEST(PlayBatch, OutputsAreNamedAfterTheModules) {
  const BatchItem item{"in/deep/song.xm", "deep/song", ""};
  struct Case {
    std::vector<const char*> args;
    const char* output;
  };
  const Case cases[] = {
      {{"-o", "out/%name%.flac"}, "out/song.flac"},
      {{"-o", "out/%path%-x.ogg"}, "out/deep/song-x.ogg"},
      {{"-o", "out/"}, "out/deep/song.wav"},
      {{"-o", "out//", "--format", "opus"}, "out/deep/song.opus"},
      {{"-o", "out/", "--format", "wav24"}, "out/deep/song.wav"},
      {{"-o", "one.wav"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<const char*> args = c.args;
    args.push_back("a.xm");
    SCOPED_TRACE(c.output);
    EXPECT_EQ(play_batch_output(options_of(args), item), c.output);
  }
}

TEST(PlayBatch, JsonTextIsEscapedAndAlwaysUtf8) {
  EXPECT_EQ(module_info_json_text("plain"), "\"plain\"");
  EXPECT_EQ(module_info_json_text("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(module_info_json_text(std::string("t\ta\x01\n", 5)), "\"t\\u0009a\\u0001\\u000a\"");
  EXPECT_EQ(module_info_json_text("caf\xc3\xa9"), "\"caf\xc3\xa9\"");  // UTF-8 stays
  EXPECT_EQ(module_info_json_text("caf\xe9"), "\"caf\xc3\xa9\"");      // Latin-1 becomes UTF-8
  EXPECT_EQ(module_info_json_text("\xc3"), "\"\xc3\x83\"");            // a cut sequence too
  EXPECT_EQ(module_info_json_text("\xed\xa0\x80"), "\"\xc3\xad\xc2\xa0\xc2\x80\"");  // surrogate
}

// Several modules render side by side into a folder, each file the same as
// rendered alone; a module that fails is named in the summary with its
// reason, the others are rendered all the same, and the exit status is 1.
TEST_F(PlayBatchTest, ARenderOfManyModulesEndsWithASummary) {
  const std::string a = module_make("in/a.xm", 8);
  const std::string b = module_make("in/b.xm", 16);
  const std::string c = module_make("in/sub/c.xm", 4);
  text_make("in/bad.xm", "this is no module");
  const std::string out = dir_ + "/out/";
  ProgramRun r = run({"--recursive", "--jobs", "2", dir_ + "/in", "-o", out});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("4 modules: 3 rendered, 1 failed:\n  " + dir_ + "/in/bad.xm: "),
            std::string::npos)
      << r.err;
  for (const std::string name : {"a", "b", "sub/c"}) {
    SCOPED_TRACE(name);
    const std::string alone = dir_ + "/alone.wav";
    ASSERT_EQ(run({dir_ + "/in/" + name + ".xm", "-o", alone}).exit_code, 0);
    EXPECT_EQ(read_bytes(out + name + ".wav"), read_bytes(alone));
  }
  EXPECT_FALSE(fs::exists(out + "bad.wav"));

  // Outputs that exist are kept and fail, unless skipped or forced.
  const std::vector<uint8_t> before = read_bytes(out + "a.wav");
  std::ofstream(out + "a.wav") << "old";
  r = run({a, b, "-o", dir_ + "/out/%name%.wav"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("2 modules: 0 rendered, 2 failed:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("exists; kept"), std::string::npos) << r.err;
  EXPECT_EQ(read_text(out + "a.wav"), "old");
  fs::remove(out + "b.wav");
  r = run({a, b, "-o", dir_ + "/out/%name%.wav", "--skip-existing"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("2 modules: 1 rendered, 1 skipped (the output exists), 0 failed"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_text(out + "a.wav"), "old");
  r = run({a, b, "-o", dir_ + "/out/%name%.wav", "--force"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_bytes(out + "a.wav"), before);

  // Two modules cannot share one output, nor both go into one named file.
  const std::string other_a = module_make("in/sub/a.xm", 4);
  r = run({a, other_a, "-o", dir_ + "/out/%name%.flac"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(other_a + ": " + dir_ + "/out/a.flac: the output of an earlier module too"),
            std::string::npos)
      << r.err;
  r = run({a, b, "-o", dir_ + "/one.wav"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("names one output for 2 modules"), std::string::npos) << r.err;
  r = run({dir_ + "/empty-list.m3u"});
  EXPECT_EQ(r.exit_code, 1);
}

// No output of a batch may be a file the batch reads, through whatever path
// or link names it, --force or not: the batch is refused before anything is
// written, naming both, and every input keeps its bytes.
TEST_F(PlayBatchTest, NoOutputIsAFileTheBatchReads) {
  const std::string x = module_make("x.xm", 8);
  const std::string x2 = module_make("x2.xm", 16);
  text_make("list.m3u", "x.xm\n");
  const std::string list = dir_ + "/list.m3u";
  fs::create_symlink(x2, dir_ + "/link-x.xm");
  fs::create_hard_link(x2, dir_ + "/hard-x.xm");
  fs::create_directories(dir_ + "/sub");
  struct Case {
    std::vector<std::string> args;
    std::string output;  // the output refused
    std::string input;   // the file it is
  };
  const std::string d = dir_;
  const Case cases[] = {
      {{x, x2, "-o", d + "/%name%2.xm"}, d + "/x2.xm", x2},
      {{x, x2, "-o", d + "/sub/../%name%2.xm"}, d + "/sub/../x2.xm", x2},
      {{x, x2, "-o", d + "/link-%name%.xm"}, d + "/link-x.xm", x2},
      {{x, x2, "-o", d + "/hard-%name%.xm"}, d + "/hard-x.xm", x2},
      {{list, "-o", list}, list, list},
  };
  const std::vector<std::string> before = entries();
  const std::vector<uint8_t> x_bytes = read_bytes(x), x2_bytes = read_bytes(x2);
  const std::string list_text = read_text(list);
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (const char* more : {"--seconds", "1", "--force", "--format", "wav"}) args.push_back(more);
    SCOPED_TRACE(c.output);
    const ProgramRun r = run(args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(c.output + ": the output of "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" is " + c.input + ", which this batch reads; nothing was written"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(read_bytes(x), x_bytes);
    EXPECT_EQ(read_bytes(x2), x2_bytes);
    EXPECT_EQ(read_text(list), list_text);
  }
}

// What a batch says names what happened: output that never reached standard
// output is no description; a missing entry is missing, however many there
// are; a folder of subfolders points to -r; a module named twice is taken
// once, and that is no failure.
TEST_F(PlayBatchTest, ItsMessagesNameWhatHappened) {
  module_make("songs/a.xm");
  module_make("songs/b.xm");
  module_make("deep/only/c.xm");
  text_make("missing.m3u", "gone/a.xm\nother/a.xm\n");
  text_make("songs/again.m3u", "a.xm\n");
  const std::string d = dir_;
  struct Case {
    std::vector<std::string> args;
    std::string out_path;  // where standard output goes; empty: a file
    int exit_code;
    std::vector<std::string> says;     // each in what it prints on standard error
    std::string never;                 // nowhere in it
    std::vector<std::string> outputs;  // the files it leaves in out/
  };
  const Case cases[] = {
      {{"--info", d + "/songs"},
       "/dev/full",
       1,
       {"2 modules: 0 described, 2 failed:",
        d + "/songs/a.xm: standard output: cannot write: " + std::strerror(ENOSPC)},
       "described, 0 failed",
       {}},
      {{d + "/missing.m3u", "-o", d + "/out/%name%.wav"},
       "",
       1,
       {d + "/gone/a.xm: no such file", d + "/other/a.xm: no such file"},
       "earlier module",
       {}},
      {{d + "/deep", "--info"}, "", 1, {"it has subfolders: -r takes their modules"}, "", {}},
      {{d + "/songs/a.xm", d + "/songs/again.m3u", d + "/songs/b.xm", "-o", d + "/out/"},
       "",
       0,
       {d + "/songs/a.xm: named twice (as " + d + "/songs/a.xm before); taken once",
        "2 modules: 2 rendered, 0 failed"},
       "",
       {"a.wav", "b.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ProgramRunSetup setup{
        c.out_path.empty() ? dir_ + "/.stdout" : c.out_path, dir_ + "/.stderr", "", {}};
    const ProgramRun r = program_run(QUANDREL_PLAY_EXE, c.args, setup);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    for (const std::string& text : c.says) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    if (!c.never.empty()) {
      EXPECT_EQ(r.err.find(c.never), std::string::npos) << r.err;
    }
    std::vector<std::string> outputs;
    if (fs::exists(dir_ + "/out"))
      for (const auto& entry : fs::directory_iterator(dir_ + "/out"))
        outputs.push_back(entry.path().filename().string());
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, c.outputs);
    fs::remove_all(dir_ + "/out");
  }
  // A stem that fails is named with its channel.
  fs::create_directories(dir_ + "/out/a-ch02.wav");  // a folder where the stem would go
  const ProgramRun r = run({d + "/songs/a.xm", "--stems", d + "/out/"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("2 stems: 1 rendered, 1 failed:\n  " + d + "/songs/a.xm (channel 2): "),
            std::string::npos)
      << r.err;
}

// On a terminal, a batch says what is rendering while it renders, not only
// when a module is done; Ctrl+C still stops it with nothing left.
TEST_F(PlayBatchTest, OnATerminalItSaysWhatIsRendering) {
  const std::string xm = QUANDREL_XM_DIR;
  PtyRun run{};
  ASSERT_TRUE(pty_run_start(&run, QUANDREL_PLAY_EXE,
                            {xm + "/dontyou.xm", xm + "/roadblas.xm", "--loop", "--seconds", "1800",
                             "-j", "2", "-o", dir_ + "/out/"},
                            {}, 100, 24));
  EXPECT_TRUE(pty_run_wait_for(&run, "[0/2] rendering dontyou.xm 0:0", 0, 20000)) << run.output;
  EXPECT_NE(run.output.find("rendering roadblas.xm"), std::string::npos) << run.output;
  pty_run_type(&run, "\x03");
  EXPECT_TRUE(pty_run_wait(&run, 20000));
  EXPECT_EQ(run.exit_code, 130);
  EXPECT_NE(run.output.find("2 modules: 0 rendered, 2 not done (stopped)"), std::string::npos)
      << run.output;
  pty_run_close(&run);
  EXPECT_FALSE(fs::exists(dir_ + "/out/dontyou.wav"));
}

// Shards of a folder, rendered apart, give every module's file exactly once.
TEST_F(PlayBatchTest, ShardsRenderTheFolderOnce) {
  for (const char* name : {"a", "b", "c", "d", "e"}) module_make(std::string("in/") + name + ".xm");
  for (const char* shard : {"1/3", "2/3", "3/3"}) {
    const ProgramRun r =
        run({"--shard", shard, dir_ + "/in", "-o", dir_ + "/out/" + shard[0] + "/%name%.raw"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  std::vector<std::string> rendered;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ + "/out"))
    if (entry.is_regular_file()) rendered.push_back(entry.path().filename().string());
  std::sort(rendered.begin(), rendered.end());
  EXPECT_EQ(rendered, (std::vector<std::string>{"a.raw", "b.raw", "c.raw", "d.raw", "e.raw"}));
  const ProgramRun r = run({"--shard", "9/9", dir_ + "/in", "-o", dir_ + "/out/"});
  EXPECT_EQ(r.exit_code, 0) << r.err;  // nothing in it: nothing to do
}

// --json: one object a line, in the order given, a refused module with its
// reason; the exit status says that one failed.
TEST_F(PlayBatchTest, JsonDescribesEveryModuleOnItsLine) {
  const std::string a = module_make("a.xm", 8);
  const std::string b = module_make("b \"quoted\".xm", 16);
  text_make("bad.xm", "no module");
  const ProgramRun r = run({"--json", "-j", "3", a, dir_ + "/bad.xm", b, dir_ + "/missing.xm"});
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> lines;
  std::istringstream text(r.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0].rfind("{\"file\":" + module_info_json_text(a) + ",\"name\":", 0), 0u);
  EXPECT_NE(lines[0].find("\"channels\":2,\"patterns\":1,\"instruments\":1,\"samples\":1,"
                          "\"ended\":true,\"frames\":42336,"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(
      lines[1].rfind("{\"file\":" + module_info_json_text(dir_ + "/bad.xm") + ",\"error\":\"", 0),
      0u)
      << lines[1];
  EXPECT_NE(lines[2].find("b \\\"quoted\\\".xm"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("\"frames\":84672,"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("\"error\":\"no such file\"}"), std::string::npos) << lines[3];
  EXPECT_NE(r.err.find("4 modules: 2 described, 2 failed:"), std::string::npos) << r.err;
}

// Stopped partway (as Ctrl+C stops it, the signal to the batch
// alone), a batch stops every module's process, leaves no output, finished or
// not, and says which modules were not done.
TEST_F(PlayBatchTest, AStoppedBatchLeavesNothing) {
  const std::string xm = QUANDREL_XM_DIR;
  const std::string err_path = dir_ + "/err.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, STDERR_FILENO);
    execl(QUANDREL_PLAY_EXE, QUANDREL_PLAY_EXE, (xm + "/dontyou.xm").c_str(),
          (xm + "/roadblas.xm").c_str(), (xm + "/JUHO_-_Ihana_paiva.xm").c_str(), "--loop",
          "--seconds", "1800", "-j", "2", "-o", (dir_ + "/out/").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  usleep(300000);  // the modules' processes are rendering
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const std::string err = read_text(err_path);
  EXPECT_NE(err.find("3 modules: 0 rendered, 3 not done (stopped), 0 failed"), std::string::npos)
      << err;
  fs::remove(err_path);
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(dir_))
    if (!entry.is_directory()) left.push_back(entry.path().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
