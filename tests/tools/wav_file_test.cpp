#include "tools/common/wav_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;

using WavFileTest = FolderTest;

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(WavHeader, DescribesSixteenBitStereo) {
  uint8_t h[kWavHeaderBytes];
  wav_header(h, 48000, 1000);
  const std::vector<uint8_t> b(h, h + kWavHeaderBytes);
  EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
  EXPECT_EQ(u32_at(b, 4), 36u + 4000u);
  EXPECT_EQ(std::memcmp(h + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(u32_at(b, 16), 16u);
  EXPECT_EQ(b[20] | b[21] << 8, 1);  // PCM
  EXPECT_EQ(b[22] | b[23] << 8, 2);  // stereo
  EXPECT_EQ(u32_at(b, 24), 48000u);
  EXPECT_EQ(u32_at(b, 28), 192000u);
  EXPECT_EQ(b[32] | b[33] << 8, 4);
  EXPECT_EQ(b[34] | b[35] << 8, 16);
  EXPECT_EQ(std::memcmp(h + 36, "data", 4), 0);
  EXPECT_EQ(u32_at(b, 40), 4000u);
}

TEST_F(WavFileTest, AppearsUnderItsNameOnlyWhenFinished) {
  const std::string path = dir_ + "/out.wav";
  WavFile wav;
  std::string error;
  ASSERT_TRUE(wav_file_open(&wav, path, 44100, &error)) << error;
  const int16_t frames[6] = {1, -1, 2, -2, 32767, -32768};
  ASSERT_TRUE(wav_file_write(&wav, frames, 3, &error)) << error;
  // While it is written nothing has its name: the temporary file has none,
  // or a hidden one where the file system offers no unnamed files.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_LE(entries().size(), 1u);
  for (const std::string& name : entries()) EXPECT_EQ(name.rfind(".out.wav.", 0), 0u) << name;

  ASSERT_TRUE(wav_file_finish(&wav, &error)) << error;
  EXPECT_EQ(entries(), std::vector<std::string>{"out.wav"});
  const std::vector<uint8_t> b = read_bytes(path);
  ASSERT_EQ(b.size(), kWavHeaderBytes + 12);
  EXPECT_EQ(u32_at(b, 40), 12u);
  EXPECT_EQ(std::memcmp(b.data() + kWavHeaderBytes, frames, 12), 0);
}

TEST_F(WavFileTest, DiscardLeavesNothingAndKeepsAnOldFile) {
  const std::string path = dir_ + "/out.wav";
  std::ofstream(path) << "old";
  WavFile wav;
  std::string error;
  ASSERT_TRUE(wav_file_open(&wav, path, 44100, &error)) << error;
  const int16_t frames[2] = {5, 5};
  ASSERT_TRUE(wav_file_write(&wav, frames, 1, &error));
  wav_file_discard(&wav);
  EXPECT_EQ(entries(), std::vector<std::string>{"out.wav"});
  std::ifstream in(path);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "old");
  wav_file_discard(&wav);  // twice is harmless
}

TEST_F(WavFileTest, RefusesAFolderOrAMissingFolderWithTheName) {
  WavFile wav;
  std::string error;
  EXPECT_FALSE(wav_file_open(&wav, dir_, 44100, &error));
  EXPECT_NE(error.find(dir_), std::string::npos);
  const std::string missing = dir_ + "/no/such/out.wav";
  EXPECT_FALSE(wav_file_open(&wav, missing, 44100, &error));
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  EXPECT_TRUE(entries().empty());
}

}  // namespace
