#pragma once
// Small modules the tool tests play, built with the XM writer.

#include <cstdint>
#include <vector>

#include "tools/common/xm_writer.h"

// `patterns` empty patterns of `rows` rows over `channels` channels, played in
// `order`, with one looping square wave (8000 / -8000, 8 values) started on
// channel 0 at row 0 of pattern 0: a note that sounds throughout. Speed 6 at
// 125 BPM.
XmModuleLayout xm_square_module(int32_t channels, std::vector<uint8_t> order, int32_t patterns,
                                int32_t rows);
