/*
 * Builds a module whose one instrument holds a single looping eight-value 16-bit sample, with
 * empty patterns and one note in the first cell.
 */
#include "tests/support/test_modules.h"

#include <utility>

XmModuleLayout xm_square_module(int32_t channels, std::vector<uint8_t> order, int32_t patterns,
                                int32_t rows) {
  XmModuleLayout m;
  m.channel_count = static_cast<uint16_t>(channels);
  m.order = std::move(order);
  for (int32_t i = 0; i < patterns; ++i) m.patterns.push_back(xm_pattern(rows, channels));
  // Needs patterns of at least 1, since patterns[0] is indexed without a check.
  xm_cell(m.patterns[0], channels, 0, 0) = {49, 1, 0, 0, 0};
  XmInstrumentLayout ins;
  ins.name = "square";
  XmSampleLayout s;
  s.sixteen_bit = true;
  s.values = {8000, 8000, 8000, 8000, -8000, -8000, -8000, -8000};
  s.loop_type = 1;
  s.loop_length = 8;
  ins.samples.push_back(s);
  m.instruments.push_back(ins);
  return m;
}
