#pragma once
// Files for the tests: a fresh folder per test, reading files whole, and the
// WAV files the tools write.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// A new empty folder in the system's temporary folder; empty when none can
// be made (the failure is reported).
std::string test_folder_make();

// A test that works in a fresh empty folder of its own, dir_, removed with
// everything in it afterwards.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Every name in dir_, hidden ones included, sorted.
  std::vector<std::string> entries() const;

  std::string dir_;
};

// What a name is: a symbolic link (not followed), a character device
// (followed).
bool is_link(const std::string& path);
bool is_character_device(const std::string& path);

// A listening Unix socket bound at path (a name in the file system that is
// not a file); its descriptor, -1 with the failure reported.
int test_socket_make(const std::string& path);

std::string read_text(const std::string& path);
std::vector<uint8_t> read_bytes(const std::string& path);

// The data of a WAV file a tool wrote, after checking that its header
// describes 16-bit stereo at `rate` and agrees with the file's size; empty
// (and a failure reported) when the file is too short to hold a header.
std::vector<uint8_t> wav_data_checked(const std::string& path, uint32_t rate);

// The same check of a WAV file's bytes caught some other way (a pipe); name
// is for the failure messages.
std::vector<uint8_t> wav_bytes_data_checked(const std::vector<uint8_t>& bytes, uint32_t rate,
                                            const std::string& name);
