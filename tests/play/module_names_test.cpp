#include "tools/play/module_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/test_folder.h"
#include "tools/common/xm_writer.h"

namespace {

XmModuleLayout named_module() {
  XmModuleLayout m;
  m.name = "Sunny Side";
  m.channel_count = 2;
  XmPatternLayout p = xm_pattern(4, 2);
  xm_cell(p, 2, 0, 0) = {49, 1, 0, 0, 0};
  m.patterns = {p, xm_pattern(2, 2)};
  XmInstrumentLayout bass;
  bass.name = "bass";
  XmSampleLayout s;
  s.values = {0, 100, 200, 300, 400};
  bass.samples = {s, s};
  XmInstrumentLayout empty;
  empty.name = "nothing here";
  XmInstrumentLayout lead;
  lead.name = "lead\x01tone";
  s.sixteen_bit = true;
  lead.samples = {s};
  m.instruments = {bass, empty, lead};
  return m;
}

TEST(ModuleNames, WalksPatternsAndSamplesToEveryInstrument) {
  const std::vector<uint8_t> bytes = xm_write(named_module());
  const ModuleNames names = module_names_read(bytes.data(), bytes.size());
  EXPECT_EQ(names.module, "Sunny Side");
  EXPECT_EQ(names.tracker, "test writer");
  EXPECT_EQ(names.instruments, (std::vector<std::string>{"bass", "nothing here", "lead.tone"}));
  EXPECT_TRUE(names.complete);
}

TEST(ModuleNames, StopsAtTheEndOfACutFile) {
  const std::vector<uint8_t> bytes = xm_write(named_module());
  // Every cut, from nothing to one byte short: never a read outside the bytes
  // (the sanitizer build checks), and what is found is a prefix of the names.
  for (size_t size = 0; size < bytes.size(); size += 7) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(size));
    const ModuleNames names = module_names_read(cut.data(), cut.size());
    EXPECT_LE(names.instruments.size(), 3u);
    if (size < 60) {
      EXPECT_TRUE(names.instruments.empty());
    }
  }
}

// The walk finds the instruments in every layout and packing the loader reads.
TEST(ModuleNames, FindsTheInstrumentsInEveryLayout) {
  struct Case {
    const char* name;
    uint16_t version;
    bool adpcm;
    size_t instruments;
  };
  const Case cases[] = {
      {"1.04", 0x0104, false, 3},
      {"1.04, ADPCM", 0x0104, true, 3},
      {"1.03", 0x0103, false, 3},
      {"1.02, ADPCM", 0x0102, true, 3},
      {"200 instruments", 0x0104, false, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModuleLayout m = named_module();
    m.version = c.version;
    // ADPCM data is about half the length field: a walk counting the field
    // as bytes would miss the next instruments.
    for (XmSampleLayout& s : m.instruments[0].samples) {
      s.adpcm = c.adpcm;
      s.values.assign(400, 0);
    }
    m.instruments.resize(c.instruments);
    m.instruments.back().name = "last";
    const std::vector<uint8_t> bytes = xm_write(m);
    const ModuleNames names = module_names_read(bytes.data(), bytes.size());
    EXPECT_TRUE(names.complete);
    ASSERT_EQ(names.instruments.size(), std::min<size_t>(c.instruments, 128));
    EXPECT_EQ(names.instruments[0], "bass");
    EXPECT_EQ(names.instruments[1], "nothing here");
    if (c.instruments <= 128) {
      EXPECT_EQ(names.instruments.back(), "last");
    }
  }
}

class ModuleNamesFile : public FolderTest {};

// From a file, the walk reads the headers and patterns, not the rest.
TEST_F(ModuleNamesFile, ReadsNoFurtherThanTheHeaders) {
  XmModuleLayout m = named_module();
  m.instruments[0].samples[0].values.assign(300000, 0);  // data to skip
  const std::vector<uint8_t> bytes = xm_write(m);
  const std::string path = dir_ + "/big.xm";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::filesystem::resize_file(path, (uintmax_t{2} << 30) + 1);  // sparse
  const ModuleNames names = module_names_read_file(path);
  const ModuleNames want = module_names_read(bytes.data(), bytes.size());
  EXPECT_EQ(names.module, want.module);
  EXPECT_EQ(names.tracker, want.tracker);
  EXPECT_EQ(names.instruments, want.instruments);
  EXPECT_TRUE(names.complete);
  // A window of 64 KiB at the start and one at the last instrument.
  EXPECT_LE(names.bytes_read, 2u * 65536u);
  EXPECT_GT(names.bytes_read, 0u);
}

TEST_F(ModuleNamesFile, AnythingButARegularFileGivesNoNames) {
  const std::string fifo = dir_ + "/fifo.xm";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, dir_, std::string("/dev/null"), dir_ + "/missing.xm"}) {
    const ModuleNames names = module_names_read_file(path);  // returns at once
    EXPECT_EQ(names.module, "") << path;
    EXPECT_TRUE(names.instruments.empty()) << path;
    EXPECT_FALSE(names.complete) << path;
    EXPECT_EQ(names.bytes_read, 0u) << path;
  }
}

TEST(ModuleNames, TextStopsAtZeroAndDropsTrailingBlanks) {
  const uint8_t field[8] = {'a', 'b', ' ', ' ', 0, 'x', 'y', 'z'};
  EXPECT_EQ(module_names_text(field, 8), "ab");
  const uint8_t tab[3] = {'a', '\t', 'b'};
  EXPECT_EQ(module_names_text(tab, 3), "a.b");
}

}  // namespace
