// Many modules in one run: the list the inputs make, the shards, the outputs'
// names, and quandrel-play run on folders, playlists and several files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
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

// MOD and S3M files join a folder's list by their extensions or the Amiga's
// prefixed names, named without either; other files stay out.
TEST_F(PlayBatchTest, FoldersTakeModAndS3mFiles) {
  for (const char* name : {"m.mod", "MOD.tune", "t.s3m", "s3m.other", "modern.txt", "notes.txt"})
    text_make(name, "bytes");
  PlayOptions o = options_of({dir_.c_str()});
  o.inputs = {dir_};
  const std::vector<BatchItem> items = play_batch_collect(o);
  EXPECT_EQ(paths_of(items), (std::vector<std::string>{dir_ + "/MOD.tune", dir_ + "/m.mod",
                                                       dir_ + "/s3m.other", dir_ + "/t.s3m"}));
  std::vector<std::string> names;
  for (const BatchItem& item : items) names.push_back(item.relative);
  EXPECT_EQ(names, (std::vector<std::string>{"tune", "m", "other", "t"}));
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
  r = run({a, dir_ + "/in/../in/a.xm", "-o", dir_ + "/out/%name%.flac"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("the output of an earlier module too"), std::string::npos) << r.err;
  r = run({a, b, "-o", dir_ + "/one.wav"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("names one output for 2 modules"), std::string::npos) << r.err;
  r = run({dir_ + "/empty-list.m3u"});
  EXPECT_EQ(r.exit_code, 1);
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

// Stopped part of the way (as Ctrl+C stops it, the signal to the batch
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
