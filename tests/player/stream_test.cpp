// Stream callbacks, the memory and file streams, lists and tempo.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "player/file_stream.h"
#include "player/memory_stream.h"
#include "player/player.h"
#include "player/stream.h"
#include "tests/support/test_folder.h"

namespace {

// The size of the show's module: the boundary cases use its numbers.
constexpr int32_t kModuleSize = 27564;

std::vector<uint8_t> counting_bytes(int32_t size) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(k * 7 + 3);
  return bytes;
}

// The memory stream and the file stream behave alike: each case runs over
// both, on the same bytes.
struct StreamKind {
  const char* name;
  void* (*open)(const std::vector<uint8_t>& bytes, const std::string& path);
  void (*close)(void* stream);
  int32_t (*read)(void* buffer, int32_t count, void* stream);
  void (*seek)(void* stream, int32_t offset, int32_t mode);
  int32_t (*tell)(void* stream);
};

const StreamKind kStreamKinds[] = {
    {"memory",
     [](const std::vector<uint8_t>& bytes, const std::string&) {
       memory_stream_set_data(bytes.data(), static_cast<int32_t>(bytes.size()));
       return memory_stream_open("ignored");
     },
     memory_stream_close, memory_stream_read, memory_stream_seek, memory_stream_tell},
    {"file",
     [](const std::vector<uint8_t>& bytes, const std::string& path) {
       std::FILE* f = std::fopen(path.c_str(), "wb");
       if (f == nullptr) return static_cast<void*>(nullptr);
       std::fwrite(bytes.data(), 1, bytes.size(), f);
       std::fclose(f);
       return file_stream_open(path.c_str());
     },
     file_stream_close, file_stream_read, file_stream_seek, file_stream_tell},
};

class StreamTest : public ::testing::TestWithParam<StreamKind> {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "quandrel_stream_test_" + std::to_string(::getpid()) + ".bin";
    stream_ = GetParam().open(bytes_, path_);
    ASSERT_NE(stream_, nullptr);
  }
  void TearDown() override {
    if (stream_ != nullptr) GetParam().close(stream_);
    std::remove(path_.c_str());
  }
  int32_t read(void* buffer, int32_t count) { return GetParam().read(buffer, count, stream_); }
  void seek(int32_t offset, int32_t mode) { GetParam().seek(stream_, offset, mode); }
  int32_t tell() { return GetParam().tell(stream_); }

  std::vector<uint8_t> bytes_ = counting_bytes(kModuleSize);
  std::string path_;
  void* stream_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Kinds, StreamTest, ::testing::ValuesIn(kStreamKinds),
                         [](const ::testing::TestParamInfo<StreamKind>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_P(StreamTest, OpensAtTheStartOfTheRealSize) {
  EXPECT_EQ(tell(), 0);
  seek(0, 2);
  EXPECT_EQ(tell(), kModuleSize);
}

TEST_P(StreamTest, ReadStopsAtTheEnd) {
  seek(27500, 0);
  std::vector<uint8_t> buffer(100, 0xEE);
  EXPECT_EQ(read(buffer.data(), 100), 64);
  EXPECT_EQ(tell(), kModuleSize);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 64, bytes_.begin() + 27500));
  EXPECT_EQ(buffer[64], 0xEE);

  std::fill(buffer.begin(), buffer.end(), 0xEE);
  EXPECT_EQ(read(buffer.data(), 100), 0);
  EXPECT_EQ(buffer[0], 0xEE);
}

TEST_P(StreamTest, NegativeCountCopiesNothing) {
  seek(10, 0);
  uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(read(buffer, -5), 0);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(tell(), 10);
}

TEST_P(StreamTest, SeekKeepsThePositionInsideTheStream) {
  struct Case {
    int32_t start, offset, mode, expected;
  };
  const Case cases[] = {
      {100, -10, 2, kModuleSize},          // to the end: the offset is ignored
      {100, 30000, 0, kModuleSize},        // past the end
      {100, 5, 7, 100},                    // unknown mode: unchanged
      {100, 5, 0x100, 5},                  // only the low byte of the mode counts
      {100, 50, 1, 150},                   // from the current position
      {100, -500, 1, 0},                   // before the start: clamped at 0
      {100, -1, 0, 0},                     //
      {27000, INT32_MAX, 1, kModuleSize},  // no wrap-around
  };
  for (const Case& c : cases) {
    seek(c.start, 0);
    seek(c.offset, c.mode);
    EXPECT_EQ(tell(), c.expected) << "from " << c.start << " offset " << c.offset << " mode "
                                  << c.mode;
  }
}

// The memory stream reads the caller's bytes where they are.
TEST(MemoryStream, ReadsTheBytesInPlace) {
  std::vector<uint8_t> bytes = counting_bytes(64);
  memory_stream_set_data(bytes.data(), 64);
  auto* stream = static_cast<MemoryStream*>(memory_stream_open("ignored"));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->data, bytes.data());
  EXPECT_EQ(stream->size, 64);
  memory_stream_close(stream);
}

TEST(StreamCallbacks, OneNullPointerUninstallsAllFive) {
  std::vector<uint8_t> bytes = counting_bytes(64);
  for (int missing = 0; missing < 5; ++missing) {
    memory_stream_install(bytes.data(), 64);
    ASSERT_TRUE(stream_callbacks_installed());
    player_set_stream_callbacks(
        missing == 0 ? nullptr : memory_stream_open, missing == 1 ? nullptr : memory_stream_close,
        missing == 2 ? nullptr : memory_stream_read, missing == 3 ? nullptr : memory_stream_seek,
        missing == 4 ? nullptr : memory_stream_tell);
    EXPECT_FALSE(stream_callbacks_installed()) << "missing " << missing;
    EXPECT_EQ(stream_open("module"), nullptr);
    EXPECT_EQ(song_load("module", nullptr), nullptr);
    EXPECT_STREQ(song_load_error(), "cannot open the module");
  }
}

TEST(StreamCallbacks, HandleLayerPassesThroughAndIgnoresNull) {
  std::vector<uint8_t> bytes = counting_bytes(64);
  memory_stream_install(bytes.data(), 64);
  StreamHandle* handle = stream_open("module");
  ASSERT_NE(handle, nullptr);
  uint8_t buffer[8] = {};
  stream_seek(handle, 10, 0);
  EXPECT_EQ(stream_read(buffer, 8, handle), 8);
  EXPECT_EQ(buffer[0], bytes[10]);
  EXPECT_EQ(stream_tell(handle), 18);
  stream_close(handle);

  EXPECT_EQ(stream_read(buffer, 8, nullptr), 0);
  EXPECT_EQ(stream_tell(nullptr), 0);
  stream_seek(nullptr, 5, 0);
  stream_close(nullptr);
}

TEST(StreamCallbacks, FailedOpenGivesNoHandle) {
  player_set_stream_callbacks([](const char*) -> void* { return nullptr; }, memory_stream_close,
                              memory_stream_read, memory_stream_seek, memory_stream_tell);
  EXPECT_EQ(stream_open("module"), nullptr);
  player_set_stream_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(FileStream, AMissingFileDoesNotOpen) {
  EXPECT_EQ(file_stream_open((::testing::TempDir() + "quandrel-no-such-file.bin").c_str()),
            nullptr);
}

// Only regular files open, at once: nothing waits for a FIFO's writer. The
// reason reaches song_load_error.
class FileStreamKinds : public FolderTest {};

TEST_F(FileStreamKinds, AnythingButARegularFileIsRefusedWithWhatItIs) {
  const std::string fifo = dir_ + "/fifo.xm";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = dir_ + "/socket.xm";
  const int sock = test_socket_make(socket_path);
  ASSERT_GE(sock, 0);
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {fifo, "it is a FIFO, not a regular file"},
      {dir_, "it is a folder, not a regular file"},
      {"/dev/null", "it is a character device, not a regular file"},
      {socket_path, "it is a socket, not a regular file"},
      {dir_ + "/missing.xm", "No such file or directory"},
  };
  file_stream_install();
  for (const Case& c : cases) {
    EXPECT_EQ(file_stream_open(c.path.c_str()), nullptr) << c.path;
    EXPECT_STREQ(file_stream_open_error(), c.reason) << c.path;
    EXPECT_EQ(song_load(c.path.c_str(), nullptr), nullptr) << c.path;
    EXPECT_EQ(song_load_error(), std::string("cannot open the module: ") + c.reason) << c.path;
  }
  close(sock);
  player_set_stream_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Positions are 32-bit: a larger file opens with its size held at INT32_MAX.
TEST_F(FileStreamKinds, AFileBeyond2GiBOpensWithItsSizeHeld) {
  const std::string path = dir_ + "/big.bin";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const uint8_t head[4] = {1, 2, 3, 4};
  ASSERT_EQ(write(fd, head, 4), 4);
  ASSERT_EQ(ftruncate(fd, (off_t{3} << 30) + 5), 0);  // sparse: takes no room
  close(fd);
  void* s = file_stream_open(path.c_str());
  ASSERT_NE(s, nullptr) << file_stream_open_error();
  EXPECT_STREQ(file_stream_open_error(), "");
  uint8_t buffer[8] = {};
  EXPECT_EQ(file_stream_read(buffer, 8, s), 8);
  EXPECT_EQ(buffer[3], 4);
  file_stream_seek(s, 0, 2);
  EXPECT_EQ(file_stream_tell(s), INT32_MAX);
  file_stream_seek(s, -4, 1);
  EXPECT_EQ(file_stream_read(buffer, 8, s), 4);  // up to the held end, not past it
  EXPECT_EQ(file_stream_tell(s), INT32_MAX);
  file_stream_close(s);
}

// Small reads come from the bytes read ahead, long ones straight from the
// file: a file of several buffers' worth, read in steps that cross, start
// inside and jump back into what was read ahead, gives its own bytes each time.
TEST_F(FileStreamKinds, ReadsOfAnySizeAndPlaceGiveTheFileBytes) {
  constexpr int32_t kSize = 200000;  // three read-ahead buffers and a bit
  const std::vector<uint8_t> bytes = counting_bytes(kSize);
  const std::string path = dir_ + "/long.bin";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  void* s = file_stream_open(path.c_str());
  ASSERT_NE(s, nullptr) << file_stream_open_error();
  struct Step {
    int32_t at;     // seek here first; -1 reads on from where the last step ended
    int32_t count;  // bytes asked for
    int32_t got;    // bytes delivered
  };
  const Step steps[] = {
      {0, 17, 17},
      {-1, 300, 300},  // small reads from the start
      {65530, 12, 12},
      {-1, 65536, 65536},  // across a buffer's end; a long read
      {65540, 4, 4},
      {10, 4, 4},              // back before where the buffer begins
      {131000, 70000, 69000},  // a long read past the end
      {199990, 4, 4},
      {-1, 100, 6},  // short reads up to the end
      {-1, 8, 0},    //
      {100, 65535, 65535},
      {-1, 65537, 65537},  // just under and just over a buffer
  };
  std::vector<uint8_t> buffer;
  int32_t at = 0;
  for (const Step& step : steps) {
    if (step.at >= 0) {
      file_stream_seek(s, step.at, 0);
      at = step.at;
    }
    buffer.assign(size_t(step.count), 0xEE);
    ASSERT_EQ(file_stream_read(buffer.data(), step.count, s), step.got) << "at " << at;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + step.got, bytes.begin() + at))
        << "at " << at << ", " << step.count << " bytes";
    at += step.got;
    EXPECT_EQ(file_stream_tell(s), at);
  }
  file_stream_close(s);
}

bool g_stopped = false;

// A stop turns every read into the end of the file.
TEST_F(FileStreamKinds, ReadsEndOnceAStopIsRequested) {
  const std::string path = dir_ + "/bytes.bin";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("0123456789", f);
  std::fclose(f);
  void* s = file_stream_open(path.c_str());
  ASSERT_NE(s, nullptr);
  file_stream_set_stop([] { return g_stopped; });
  char buffer[4];
  EXPECT_EQ(file_stream_read(buffer, 4, s), 4);
  g_stopped = true;
  EXPECT_EQ(file_stream_read(buffer, 4, s), 0);
  EXPECT_EQ(file_stream_tell(s), 4);
  file_stream_set_stop(nullptr);
  EXPECT_EQ(file_stream_read(buffer, 4, s), 4);
  file_stream_close(s);
}

TEST(List, InsertBeforeAppendsAndUnlinkSelfLinks) {
  ListLink sentinel = {&sentinel, &sentinel};
  ListLink a, b, c;
  for (ListLink* node : {&a, &b, &c}) list_insert_before(node, &sentinel);
  std::vector<ListLink*> order;
  for (ListLink* n = sentinel.next; n != &sentinel; n = n->next) order.push_back(n);
  EXPECT_EQ(order, (std::vector<ListLink*>{&a, &b, &c}));
  EXPECT_EQ(sentinel.prev, &c);

  EXPECT_EQ(list_unlink(&b), &b);
  EXPECT_EQ(b.next, &b);
  EXPECT_EQ(b.prev, &b);
  EXPECT_EQ(a.next, &c);
  EXPECT_EQ(c.prev, &a);
  list_unlink(&b);  // a self-linked node stays as it is
  EXPECT_EQ(b.next, &b);
  EXPECT_EQ(a.next, &c);
}

TEST(Tempo, StartsWithNoRateAndAnEmptySongList) {
  EXPECT_EQ(g_mix_rate, 0);
  EXPECT_EQ(g_song_list.next, &g_song_list);
  EXPECT_EQ(g_song_list.prev, &g_song_list);
}

TEST(Tempo, TickLengthUsesSinglePrecisionConstants) {
  struct Case {
    int32_t rate, bpm, frames;
  };
  const Case cases[] = {
      {44100, 125, 882},   {44100, 126, 875},  // exact decimals would give 874
      {44100, 32, 3445},   {44100, 255, 432},  //
      {0, 125, 0},                             // before the first player_open
      {44100, 0, 110250},                      // below 1 counts as 1
      {44100, -5, 110250},
  };
  Song song = {};
  for (const Case& c : cases) {
    g_mix_rate = c.rate;
    song_set_bpm(&song, c.bpm);
    EXPECT_EQ(song.bpm, c.bpm);
    EXPECT_EQ(song.samples_per_tick, c.frames) << c.bpm << " BPM at " << c.rate;
  }
  g_mix_rate = 0;
}

}  // namespace
