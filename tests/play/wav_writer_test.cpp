#include "tools/play/wav_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;

using WavWriterTest = FolderTest;

// Many more chunks than buffers, of uneven lengths (one empty): the file holds
// every queued frame once, where it was queued to go, and nothing past a
// chunk's queued length. The later piece is written first and flushed, as a
// process of a split rendering does before it takes the next piece; the
// length set at the end cuts off what lies past it. The same with the writes
// on the thread and at each hand-over.
TEST_F(WavWriterTest, WritesEveryChunkInPlace) {
  for (const bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "on the thread" : "at the hand-over");
    const std::string path = dir_ + (threaded ? "/thread.wav" : "/inline.wav");
    WavFile wav;
    std::string error;
    ASSERT_TRUE(wav_file_open(&wav, path, 44100, &error)) << error;
    constexpr int32_t kBufferFrames = 1000;
    std::vector<int16_t> pieces[2];
    int16_t next = 0;
    for (int piece = 0; piece < 2; ++piece) {
      for (int chunk = 0; chunk < 40; ++chunk) {
        const int32_t frames = chunk == 7 ? 0 : chunk * 37 % kBufferFrames + 1;
        for (int32_t i = 0; i < 2 * frames; ++i) pieces[piece].push_back(next++);
      }
    }
    const uint64_t first_frames = pieces[0].size() / 2;
    WavWriter writer;
    wav_writer_start(&writer, &wav, kBufferFrames, threaded);
    for (int piece : {1, 0}) {
      uint64_t at = piece == 0 ? 0 : first_frames;
      size_t taken = 0;
      for (int chunk = 0; chunk < 40; ++chunk) {
        int16_t* buffer = wav_writer_buffer(&writer);
        const uint64_t frames = chunk == 7 ? 0 : uint64_t(chunk * 37 % kBufferFrames + 1);
        for (int32_t i = 0; i < 2 * kBufferFrames; ++i) buffer[i] = int16_t(-1);  // past the end
        std::copy_n(pieces[piece].begin() + ptrdiff_t(taken), 2 * frames, buffer);
        ASSERT_TRUE(wav_writer_queue(&writer, at, frames, &error)) << error;
        taken += 2 * frames;
        at += frames;
      }
      ASSERT_TRUE(wav_writer_flush(&writer, &error)) << error;
    }
    ASSERT_TRUE(wav_writer_stop(&writer, &error)) << error;
    std::vector<int16_t> expected = pieces[0];
    expected.insert(expected.end(), pieces[1].begin(), pieces[1].end() - 20);
    ASSERT_TRUE(wav_file_set_length(&wav, expected.size() / 2, &error)) << error;
    ASSERT_TRUE(wav_file_finish(&wav, &error)) << error;

    const std::vector<uint8_t> b = read_bytes(path);
    ASSERT_EQ(b.size(), kWavHeaderBytes + expected.size() * 2);
    EXPECT_EQ(std::memcmp(b.data() + kWavHeaderBytes, expected.data(), expected.size() * 2), 0);
    uint8_t header[kWavHeaderBytes];
    wav_header(header, 44100, expected.size() / 2);
    EXPECT_EQ(std::memcmp(b.data(), header, kWavHeaderBytes), 0);
  }
}

// A write that fails is reported by the hand-over that sees it (on the
// thread: the next one, at the latest once every buffer has come back), the
// flush and the stop, with the file's own reason.
TEST_F(WavWriterTest, ReportsAFailedWrite) {
  for (const bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "on the thread" : "at the hand-over");
    WavFile wav;
    std::string error;
    ASSERT_TRUE(wav_file_open(&wav, dir_ + "/long.wav", 44100, &error)) << error;
    WavWriter writer;
    wav_writer_start(&writer, &wav, 100, threaded);
    const uint64_t at = kWavMaxDataBytes / 4 - 10;  // nearly 4 GiB in
    bool refused = false;
    for (int i = 0; i < kWavWriterBuffers + 2 && !refused; ++i) {
      wav_writer_buffer(&writer);
      refused = !wav_writer_queue(&writer, at + uint64_t(i) * 100, 100, &error);
      if (!threaded) {
        EXPECT_TRUE(refused);  // the first hand-over writes, and fails
      }
    }
    EXPECT_TRUE(refused);
    EXPECT_NE(error.find("too long"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(wav_writer_flush(&writer, &error));
    EXPECT_NE(error.find("too long"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(wav_writer_stop(&writer, &error));
    EXPECT_NE(error.find("too long"), std::string::npos) << error;
    wav_file_discard(&wav);
  }
}

}  // namespace
