// Every real module in the shared folder loads, or is refused with a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "player/file_stream.h"
#include "player/player.h"
#include "tests/player/load_test_support.h"

namespace {

// Lists the regular files whose extension is ".xm" in any letter case, sorted by path so results
// come out in the same order on every run. With the error_code form of directory_iterator, a
// missing folder gives an empty list rather than an exception, and the test then stops on its
// empty check.
std::vector<std::filesystem::path> xm_files() {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(QUANDREL_XM_DIR, error)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (entry.is_regular_file() && extension == ".xm") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The modules of the folder that are refused, and why; every other one loads.
struct Refusal {
  const char* file;
  const char* reason;
};
// Names must match a file name exactly. A listed file that loads fails the test, and so does a
// refused file that is not listed.
constexpr Refusal kRefused[] = {
    {"ice21_ambiguous.xm", "not an XM, MOD, S3M or IT module"},
    {"load_xm_invalid_pattern_length.xm", "a pattern has more than 256 rows"},
    {"load_xm_zero_samples.xm", "a channel count outside 1..256"},
};

// Returns the listed reason for the file, or nullptr when the file is expected to load.
const char* expected_refusal(const std::string& file) {
  for (const Refusal& r : kRefused) {
    if (file == r.file) return r.reason;
  }
  return nullptr;
}

TEST(XmFolder, EveryModuleLoadsOrIsRefusedWithAReason) {
  const std::vector<std::filesystem::path> files = xm_files();
  ASSERT_FALSE(files.empty()) << "no modules in " << QUANDREL_XM_DIR;
  file_stream_install();
  int loaded = 0;
  for (const auto& path : files) {
    const std::string file = path.filename().string();
    const char* refusal = expected_refusal(file);
    // Loads through the file stream installed just above. A song that loads must also pass
    // song_check and be freed.
    Song* song = song_load(path.string().c_str(), nullptr);
    if (!song) {
      // A refusal must carry a message, the file must be listed, and the message must be exactly
      // the listed reason.
      EXPECT_STRNE(song_load_error(), "") << file;
      EXPECT_NE(refusal, nullptr) << file << " refused: " << song_load_error();
      if (refusal) {
        EXPECT_STREQ(song_load_error(), refusal) << file;
      }
      continue;
    }
    EXPECT_EQ(refusal, nullptr) << file << " loads";
    ++loaded;
    EXPECT_EQ(song_check(*song), "") << path.filename();
    EXPECT_TRUE(song_free(song));
  }
  EXPECT_GT(loaded, 0);
}

TEST(XmFolder, WholeSongsLoad) {
  file_stream_install();
  for (const char* name :
       {"roadblas.xm", "xyce-dans_la_rue.xm", "ZALZA_-_Tekilla_groove.xm", "JUHO_-_Ihana_paiva.xm",
        "rhino_sting.xm", "dontyou.xm", "MRHPx-HBTN_LUCiFER.xm"}) {
    const std::filesystem::path path = std::filesystem::path(QUANDREL_XM_DIR) / name;
    // Names absent from the folder are skipped, so a folder without them still passes.
    if (!std::filesystem::exists(path)) continue;
    Song* song = song_load(path.string().c_str(), nullptr);
    EXPECT_NE(song, nullptr) << name << ": " << song_load_error();
    song_free(song);
  }
}

TEST(XmFolder, MissingFileIsRefusedAsUnopenable) {
  file_stream_install();
  EXPECT_EQ(song_load("no such module.xm", nullptr), nullptr);
  // The message is a fixed prefix followed by the text for a file that does not exist.
  EXPECT_STREQ(song_load_error(), "cannot open the module: No such file or directory");
}

}  // namespace
