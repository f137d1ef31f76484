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

uint64_t u64_at(const std::vector<uint8_t>& b, size_t at) {
  return u32_at(b, at) | uint64_t(u32_at(b, at + 4)) << 32;
}

// A day at 192 kHz is 66 GB of audio: the plain header cannot say so, the
// RF64 one says it in its ds64 chunk. The last length the plain header holds
// still gets it.
TEST(WavHeader, RF64OnlyPastWhatThePlainHeaderHolds) {
  const uint64_t plain_most = kWavMaxDataBytes / 4;
  struct Case {
    uint64_t frames;
    bool rf64;
  };
  const Case cases[] = {
      {0, false},
      {1000, false},
      {plain_most, false},
      {plain_most + 1, true},
      {86400ull * 192000, true},
      {kWavLengthUnknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    EXPECT_EQ(wav_needs_rf64(c.frames), c.rf64);
  }
  const uint64_t frames = 86400ull * 192000;
  uint8_t h[kWavRf64HeaderBytes];
  wav_header_rf64(h, 192000, frames);
  const std::vector<uint8_t> b(h, h + kWavRf64HeaderBytes);
  EXPECT_EQ(std::memcmp(h, "RF64", 4), 0);
  EXPECT_EQ(u32_at(b, 4), 0xFFFFFFFFu);
  EXPECT_EQ(std::memcmp(h + 8, "WAVEds64", 8), 0);
  EXPECT_EQ(u32_at(b, 16), 28u);
  EXPECT_EQ(u64_at(b, 20), frames * 4 + 72);  // the RIFF size
  EXPECT_EQ(u64_at(b, 28), frames * 4);       // the data size
  EXPECT_EQ(u64_at(b, 36), frames);
  EXPECT_EQ(u32_at(b, 44), 0u);
  // The format chunk as in the plain header, then the data chunk's 32-bit size.
  uint8_t plain[kWavHeaderBytes];
  wav_header(plain, 192000, 1);
  EXPECT_EQ(std::memcmp(h + 48, plain + 12, 24), 0);
  EXPECT_EQ(std::memcmp(h + 72, "data", 4), 0);
  EXPECT_EQ(u32_at(b, 76), 0xFFFFFFFFu);
}

// The length announced when the file is opened picks the header: a file
// known to be short keeps the plain 44 bytes, byte for byte; one known to pass
// 4 GiB is RF64 from the start, with its real sizes once finished.
TEST_F(WavFileTest, TheAnnouncedLengthPicksTheHeader) {
  const int16_t frames[6] = {1, -1, 2, -2, 3, -3};
  for (const uint64_t announced : {uint64_t(3), kWavLengthUnknown, kWavMaxDataBytes / 4 + 1}) {
    SCOPED_TRACE(announced);
    const std::string path = dir_ + "/out.wav";
    WavFile wav;
    std::string error;
    ASSERT_TRUE(wav_file_open(&wav, path, 44100, &error, announced)) << error;
    ASSERT_TRUE(wav_file_write(&wav, frames, 3, &error)) << error;
    ASSERT_TRUE(wav_file_finish(&wav, &error)) << error;
    const std::vector<uint8_t> b = read_bytes(path);
    const bool rf64 = announced != 3 && announced != kWavLengthUnknown;
    const uint32_t header_bytes = rf64 ? kWavRf64HeaderBytes : kWavHeaderBytes;
    ASSERT_EQ(b.size(), header_bytes + 12);
    uint8_t expected[kWavRf64HeaderBytes];
    if (rf64) {
      wav_header_rf64(expected, 44100, 3);
    } else {
      wav_header(expected, 44100, 3);
    }
    EXPECT_EQ(std::memcmp(b.data(), expected, header_bytes), 0);
    EXPECT_EQ(std::memcmp(b.data() + header_bytes, frames, 12), 0);
  }
}

// A stream whose length is not known gets the conventional header: both
// sizes 0xFFFFFFFF, which readers take as "until the end".
TEST(WavHeader, StreamingHeaderLeavesTheSizesOpen) {
  uint8_t h[kWavHeaderBytes];
  uint8_t plain[kWavHeaderBytes];
  wav_header_streaming(h, 44100);
  wav_header(plain, 44100, 0);
  const std::vector<uint8_t> b(h, h + kWavHeaderBytes);
  EXPECT_EQ(u32_at(b, 4), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(b, 40), 0xFFFFFFFFu);
  EXPECT_EQ(std::memcmp(h + 8, plain + 8, 32), 0);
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

// The finished file takes its name whether an old file is in the way or not,
// and leaves nothing else behind.
TEST_F(WavFileTest, FinishingReplacesAnOldFile) {
  const std::string path = dir_ + "/out.wav";
  for (const bool old : {false, true}) {
    SCOPED_TRACE(old ? "an old file in the way" : "no file in the way");
    fs::remove(path);
    if (old) std::ofstream(path) << "old";
    WavFile wav;
    std::string error;
    ASSERT_TRUE(wav_file_open(&wav, path, 44100, &error)) << error;
    const int16_t frames[2] = {7, -7};
    ASSERT_TRUE(wav_file_write(&wav, frames, 1, &error)) << error;
    ASSERT_TRUE(wav_file_finish(&wav, &error)) << error;
    EXPECT_EQ(entries(), std::vector<std::string>{"out.wav"});
    const std::vector<uint8_t> b = read_bytes(path);
    ASSERT_EQ(b.size(), kWavHeaderBytes + 4);
    EXPECT_EQ(std::memcmp(b.data() + kWavHeaderBytes, frames, 4), 0);
  }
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
