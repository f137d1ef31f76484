// Every ProTracker, Scream Tracker 3 and Impulse Tracker behaviour case and
// every MOD, S3M and IT song of the shared folders loads and plays to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "player/classic_effects.h"
#include "player/file_stream.h"
#include "player/player.h"

namespace {

constexpr int32_t kRate = 44100;
// Thirty minutes of output at kRate, 44100 × 60 × 30 = 79,380,000 frames. song_measure is bounded
// by it, so a song that never ends fails the ended check below instead of running on.
constexpr uint64_t kLimitFrames = uint64_t{kRate} * 60 * 30;

// Lists the regular files of folder whose extension, lowercased, equals extension, so ".mod" also
// picks up "X.MOD"; the extension must be passed lowercase with its dot. A folder that cannot be
// read gives an empty list through the error code rather than an exception. The sort keeps the
// order the same on every run.
std::vector<std::filesystem::path> files_of(const char* folder, const char* extension) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (entry.is_regular_file() && ext == extension) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Loads each file from disk, one after another, on a single offline player that opens no device.
// It checks the format, requires song_check to report nothing, then measures the song under the
// replay profile its format selects. A failed ASSERT returns from this helper only, so the test
// goes on to its next call.
void expect_each_plays_to_its_end(const std::vector<std::filesystem::path>& files,
                                  SongFormat format) {
  file_stream_install();
  ASSERT_TRUE(player_open_offline(kRate));
  for (const auto& path : files) {
    const std::string file = path.filename().string();
    Song* song = song_load(path.string().c_str(), nullptr);
    ASSERT_NE(song, nullptr) << file << ": " << song_load_error();
    EXPECT_EQ(song->format, format) << file;
    EXPECT_EQ(song_check(*song), "") << file;
    song_set_replay_profile(song, replay_profile_for_format(song));
    const SongLength length = song_measure(song, 1, kLimitFrames);
    EXPECT_TRUE(length.ended) << file << " has no end within 30 minutes";
    EXPECT_GT(length.frames, 0u) << file;
    song_free(song);
  }
  player_close();
}

TEST(ModS3mFolders, EveryProTrackerCaseLoadsAndPlays) {
  const auto files = files_of(QUANDREL_CASES_MOD_DIR, ".mod");
  ASSERT_FALSE(files.empty()) << "no modules in " << QUANDREL_CASES_MOD_DIR;
  expect_each_plays_to_its_end(files, kFormatMod);
}

TEST(ModS3mFolders, EveryScreamTracker3CaseLoadsAndPlays) {
  const auto files = files_of(QUANDREL_CASES_S3M_DIR, ".s3m");
  ASSERT_FALSE(files.empty()) << "no modules in " << QUANDREL_CASES_S3M_DIR;
  expect_each_plays_to_its_end(files, kFormatS3m);
}

TEST(ModS3mFolders, EveryModAndS3mSongLoadsAndPlays) {
  const auto mods = files_of(QUANDREL_SONGS_DIR, ".mod");
  const auto s3ms = files_of(QUANDREL_SONGS_DIR, ".s3m");
  // One assertion covers both lists: a missing extension of either kind fails the test.
  ASSERT_FALSE(mods.empty() || s3ms.empty()) << "no songs in " << QUANDREL_SONGS_DIR;
  expect_each_plays_to_its_end(mods, kFormatMod);
  expect_each_plays_to_its_end(s3ms, kFormatS3m);
}

TEST(ModS3mFolders, EveryImpulseTrackerCaseAndSongLoadsAndPlays) {
  const auto cases = files_of(QUANDREL_CASES_IT_DIR, ".it");
  const auto songs = files_of(QUANDREL_SONGS_DIR, ".it");
  ASSERT_FALSE(cases.empty() || songs.empty()) << "no IT modules in " << QUANDREL_CASES_IT_DIR
                                               << " or " << QUANDREL_SONGS_DIR;
  expect_each_plays_to_its_end(cases, kFormatIt);
  expect_each_plays_to_its_end(songs, kFormatIt);
}

}  // namespace
