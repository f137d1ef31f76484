#pragma once
// Small MOD and S3M modules built byte by byte, for the loader and replay
// tests.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mod_s3m_fixture {

inline void put_u16be(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
inline void put_u16le(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void put_u32le(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put_u16le(b, at, v & 0xFFFF);
  put_u16le(b, at + 2, v >> 16);
}
inline void put_text(std::vector<uint8_t>& b, size_t at, const char* text) {
  std::memcpy(b.data() + at, text, std::strlen(text));
}

// ---- MOD fixtures ----

// One cell of pattern 0 besides the fixed ones.
struct ModCell {
  int32_t row;
  int32_t channel;
  uint16_t period;  // ProTracker's units; 0 none
  uint8_t sample;
  uint8_t effect;
  uint8_t parameter;
};

struct ModFixture {
  const char* signature = "M.K.";  // null: the 15-sample form
  int32_t channels = 4;
  int32_t patterns = 1;
  uint32_t sample_bytes = 32;  // sample 1's length; the others are empty
  uint32_t loop_start = 0;     // bytes
  uint32_t loop_length = 0;    // bytes; 2 or less: no loop
  uint8_t volume = 48;
  uint8_t finetune = 0;
  bool flt8 = false;
  std::vector<ModCell> cells;  // written after the fixed ones
};

constexpr size_t kModCells = 1084;

// Pattern p's cell (row, channel) in the file; FLT8 keeps two 4-channel
// halves one after the other.
inline size_t mod_cell_at(const ModFixture& m, size_t patterns_at, int32_t p, int32_t row,
                          int32_t c) {
  const size_t pattern_bytes = size_t(64 * m.channels * 4);
  if (m.flt8)
    return patterns_at + pattern_bytes * size_t(p) + size_t(c / 4) * pattern_bytes / 2 +
           size_t(row * 4 + c % 4) * 4;
  return patterns_at + pattern_bytes * size_t(p) + size_t(row * m.channels + c) * 4;
}

inline std::vector<uint8_t> mod_bytes(const ModFixture& m) {
  const int32_t samples = m.signature ? 31 : 15;
  const size_t patterns_at = m.signature ? kModCells : 600;
  const size_t orders_at = m.signature ? 950 : 470;
  std::vector<uint8_t> b(patterns_at + size_t(m.patterns * 64 * m.channels * 4) + m.sample_bytes);
  put_text(b, 0, "fixture");
  put_text(b, 20, "sample one");
  put_u16be(b, 20 + 22, m.sample_bytes / 2);
  b[20 + 24] = m.finetune;
  b[20 + 25] = m.volume;
  put_u16be(b, 20 + 26, m.signature ? m.loop_start / 2 : m.loop_start);
  put_u16be(b, 20 + 28, m.loop_length / 2);
  for (int32_t i = 1; i < samples; ++i) put_u16be(b, size_t(20 + 30 * i + 28), 1);
  b[orders_at] = uint8_t(m.patterns);
  b[orders_at + 1] = 127;
  for (int32_t p = 0; p < m.patterns; ++p)
    b[orders_at + 2 + size_t(p)] = uint8_t(m.flt8 ? 2 * p : p);
  if (m.signature) std::memcpy(b.data() + 1080, m.signature, 4);
  // Row 0, channel 0: C-2 (period 428) with sample 1 and A04; the last
  // channel of row 1: sample 1 alone.
  const size_t first = mod_cell_at(m, patterns_at, 0, 0, 0);
  b[first] = 0x01;
  b[first + 1] = 0xAC;  // 428
  b[first + 2] = 0x1A;  // sample 1, effect A
  b[first + 3] = 0x04;
  const size_t last = mod_cell_at(m, patterns_at, 0, 1, m.channels - 1);
  b[last + 2] = 0x10;
  for (const ModCell& c : m.cells) {
    const size_t at = mod_cell_at(m, patterns_at, 0, c.row, c.channel);
    b[at] = uint8_t((c.sample & 0xF0) | (c.period >> 8));
    b[at + 1] = uint8_t(c.period);
    b[at + 2] = uint8_t((c.sample << 4) | c.effect);
    b[at + 3] = c.parameter;
  }
  // The sample: a ramp of signed bytes.
  const size_t data = b.size() - m.sample_bytes;
  for (uint32_t k = 0; k < m.sample_bytes; ++k) b[data + k] = uint8_t(int8_t(k * 3 - 40));
  return b;
}

// ---- S3M fixtures ----

struct S3mInstrument {
  uint8_t type = 1;  // 1 PCM, 2 and up AdLib
  std::vector<uint8_t> data = {0x80, 0xC0, 0x40, 0x00};
  uint8_t flags = 0;  // 1 loop, 4 16-bit
  uint32_t c4_speed = 8363;
};

struct S3mFixture {
  std::vector<uint8_t> orders = {0, 255};
  std::vector<S3mInstrument> instruments = {S3mInstrument{}};
  uint16_t sample_form = 2;           // 1 signed, 2 unsigned
  uint8_t master_volume = 0xB0;       // bit 7: stereo
  uint16_t tracker_version = 0x1320;  // Scream Tracker 3.20
  std::vector<uint8_t> channel_settings = {0, 8, 1};
  // Pattern 0's first rows, packed, each without the 0 that ends it.
  std::vector<std::vector<uint8_t>> packed_rows;
};

inline std::vector<uint8_t> s3m_bytes(const S3mFixture& m) {
  std::vector<uint8_t> b(0x60, 0);
  put_text(b, 0, "s3m fixture");
  b[0x1C] = 0x1A;
  b[0x1D] = 16;
  put_u16le(b, 0x20, uint32_t(m.orders.size()));
  put_u16le(b, 0x22, uint32_t(m.instruments.size()));
  put_u16le(b, 0x24, 1);
  put_u16le(b, 0x28, m.tracker_version);
  put_u16le(b, 0x2A, m.sample_form);
  put_text(b, 0x2C, "SCRM");
  b[0x30] = 48;
  b[0x31] = 4;
  b[0x32] = 150;
  b[0x33] = m.master_volume;
  for (size_t c = 0; c < 32; ++c)
    b[0x40 + c] = c < m.channel_settings.size() ? m.channel_settings[c] : 255;
  b.insert(b.end(), m.orders.begin(), m.orders.end());
  const size_t pointers = b.size();
  b.resize(pointers + 2 * m.instruments.size() + 2);
  auto paragraph = [&b]() {
    b.resize((b.size() + 15) / 16 * 16);
    return uint32_t(b.size() / 16);
  };
  std::vector<size_t> headers;
  for (size_t i = 0; i < m.instruments.size(); ++i) {
    put_u16le(b, pointers + 2 * i, paragraph());
    headers.push_back(b.size());
    b.resize(b.size() + 80);
    const S3mInstrument& ins = m.instruments[i];
    b[headers[i]] = ins.type;
    const uint32_t values = uint32_t(ins.data.size()) / ((ins.flags & 4) ? 2 : 1);
    put_u32le(b, headers[i] + 16, values);
    put_u32le(b, headers[i] + 20, 1);
    put_u32le(b, headers[i] + 24, values);
    b[headers[i] + 28] = 40;
    b[headers[i] + 31] = ins.flags;
    put_u32le(b, headers[i] + 32, ins.c4_speed);
    put_text(b, headers[i] + 76, ins.type == 1 ? "SCRS" : "SCRI");
  }
  put_u16le(b, pointers + 2 * m.instruments.size(), paragraph());
  std::vector<uint8_t> rows;
  for (size_t r = 0; r < 64; ++r) {
    if (r < m.packed_rows.size())
      rows.insert(rows.end(), m.packed_rows[r].begin(), m.packed_rows[r].end());
    rows.push_back(0);
  }
  const size_t pattern = b.size();
  b.resize(pattern + 2);
  put_u16le(b, pattern, uint32_t(rows.size() + 2));
  b.insert(b.end(), rows.begin(), rows.end());
  for (size_t i = 0; i < m.instruments.size(); ++i) {
    const uint32_t at = paragraph();
    b[headers[i] + 13] = uint8_t(at >> 16);
    put_u16le(b, headers[i] + 14, at & 0xFFFF);
    b.insert(b.end(), m.instruments[i].data.begin(), m.instruments[i].data.end());
  }
  return b;
}

}  // namespace mod_s3m_fixture
