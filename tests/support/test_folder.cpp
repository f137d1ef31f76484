/*
 * Support for the tests that work with files. FolderTest gives each test a fresh folder made with
 * mkdtemp and removes it afterwards. The reading helpers return a file's whole contents, and the
 * WAV check compares a 44-byte header against fixed offsets, reporting mismatches as gtest
 * failures. Further helpers bind a Unix socket at a path and tell symbolic links and character
 * devices apart.
 */
#include "tests/support/test_folder.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  // Little-endian: bytes 01 00 02 00 give 0x00020001; the top byte is widened first so the shift
  // by 24 stays unsigned.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

std::string test_folder_make() {
  std::string pattern = (fs::temp_directory_path() / "quandrel-test-XXXXXX").string();
  // mkdtemp writes the generated name into pattern in place and makes the folder.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a folder like " << pattern;
    return {};
  }
  return pattern;
}

void FolderTest::SetUp() {
  dir_ = test_folder_make();
  // A failed make is already reported; this stops the test body from running.
  ASSERT_FALSE(dir_.empty());
}

void FolderTest::TearDown() {
  // An empty dir_ means nothing was made, so nothing is removed.
  if (!dir_.empty()) fs::remove_all(dir_);
}

std::vector<std::string> FolderTest::entries() const {
  std::vector<std::string> names;
  // The iterator leaves out "." and "..", but not other names starting with a dot.
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_text(const std::string& path) {
  // A missing or unreadable file gives an empty result.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> wav_data_checked(const std::string& path, uint32_t rate) {
  return wav_bytes_data_checked(read_bytes(path), rate, path);
}

std::vector<uint8_t> wav_bytes_data_checked(const std::vector<uint8_t>& b, uint32_t rate,
                                            const std::string& path) {
  // 44 bytes hold the RIFF header, a 16-byte fmt chunk and the data chunk's header, at the offsets
  // read below.
  if (b.size() < 44) {
    ADD_FAILURE() << path << ": " << b.size() << " bytes";
    return {};
  }
  EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
  // The RIFF size counts everything after its own 8 bytes.
  EXPECT_EQ(u32_at(b, 4), b.size() - 8);
  EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
  // Format tag 1 in the low half, channel count 2 in the high half.
  EXPECT_EQ(u32_at(b, 20), 0x00020001u);  // PCM, two channels
  EXPECT_EQ(u32_at(b, 24), rate);
  // Block size 4 in the low half, 16 bits per sample in the high half; the byte rate at offset 28
  // is not checked.
  EXPECT_EQ(u32_at(b, 32), 0x00100004u);  // 4 bytes a frame, 16 bits
  EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
  // These are EXPECTs, so the data is returned even when a field disagrees.
  EXPECT_EQ(u32_at(b, 40), b.size() - 44);
  return {b.begin() + 44, b.end()};
}

int test_socket_make(const std::string& path) {
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit in sun_path with its terminating NUL.
  if (sock < 0 || path.size() >= sizeof address.sun_path) {
    ADD_FAILURE() << path << ": no socket can be made there";
    if (sock >= 0) close(sock);
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // bind makes the socket's name in the file system, and fails when that name already exists.
  if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << path << ": cannot bind a socket: " << std::strerror(errno);
    close(sock);
    return -1;
  }
  return sock;
}

bool is_link(const std::string& path) {
  struct stat st;
  // lstat reports the link itself, whereas stat in is_character_device follows it.
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_character_device(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}
