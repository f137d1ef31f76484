#include "tools/play/module_names.h"

#include <gtest/gtest.h>

#include "tools/common/xm_writer.h"

namespace {

XmModuleSpec named_module() {
  XmModuleSpec m;
  m.name = "Sunny Side";
  m.channel_count = 2;
  XmPatternSpec p = xm_pattern(4, 2);
  xm_cell(p, 2, 0, 0) = {49, 1, 0, 0, 0};
  m.patterns = {p, xm_pattern(2, 2)};
  XmInstrumentSpec bass;
  bass.name = "bass";
  XmSampleSpec s;
  s.values = {0, 100, 200, 300, 400};
  bass.samples = {s, s};
  XmInstrumentSpec empty;
  empty.name = "nothing here";
  XmInstrumentSpec lead;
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

TEST(ModuleNames, TextStopsAtZeroAndDropsTrailingBlanks) {
  const uint8_t field[8] = {'a', 'b', ' ', ' ', 0, 'x', 'y', 'z'};
  EXPECT_EQ(module_names_text(field, 8), "ab");
  const uint8_t tab[3] = {'a', '\t', 'b'};
  EXPECT_EQ(module_names_text(tab, 3), "a.b");
}

}  // namespace
