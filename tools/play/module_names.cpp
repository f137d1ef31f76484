#include "tools/play/module_names.h"

namespace {

// A cursor that cannot leave its bytes: a read past the end fails and marks
// the reader, so a walk over a damaged file stops instead of wandering off.
struct ByteReader {
  const uint8_t* bytes;
  size_t size;
  bool failed;
};

bool reader_has(const ByteReader& r, uint64_t offset, uint64_t count) {
  return offset <= r.size && count <= r.size - offset;
}

uint32_t reader_u8(ByteReader& r, uint64_t offset) {
  if (!reader_has(r, offset, 1)) {
    r.failed = true;
    return 0;
  }
  return r.bytes[offset];
}

uint32_t reader_u16(ByteReader& r, uint64_t offset) {
  return reader_u8(r, offset) | (reader_u8(r, offset + 1) << 8);
}

uint32_t reader_u32(ByteReader& r, uint64_t offset) {
  return reader_u16(r, offset) | (reader_u16(r, offset + 2) << 16);
}

std::string reader_text(ByteReader& r, uint64_t offset, size_t count) {
  if (!reader_has(r, offset, count)) {
    r.failed = true;
    return {};
  }
  return module_names_text(r.bytes + offset, count);
}

// Bytes that `cells` packed cells take from `offset`: a first byte with bit 7
// set says which of the five fields follow; otherwise all five are there.
uint64_t packed_cells_size(ByteReader& r, uint64_t offset, uint64_t cells) {
  uint64_t at = offset;
  for (uint64_t i = 0; i < cells && !r.failed; ++i) {
    const uint32_t b = reader_u8(r, at);
    if (b & 0x80) {
      at += 1 + __builtin_popcount(b & 0x1F);
    } else {
      at += 5;
    }
  }
  return at - offset;
}

}  // namespace

std::string module_names_text(const uint8_t* field, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && field[i] != 0; ++i) {
    const uint8_t c = field[i];
    text.push_back(c < 0x20 || c == 0x7F ? '.' : char(c));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

ModuleNames module_names_read(const uint8_t* bytes, size_t size) {
  ModuleNames names{};
  ByteReader r{bytes, size, false};
  names.module = reader_text(r, 17, 20);
  names.tracker = reader_text(r, 38, 20);

  const uint64_t header_size = reader_u32(r, 60);
  const uint32_t channels = reader_u16(r, 68);
  const uint32_t pattern_count = reader_u16(r, 70);
  const uint32_t instrument_count = reader_u16(r, 72);
  if (r.failed) return names;

  // Patterns follow the header; the loader decodes rows x channels cells from
  // the 9-byte pattern header on, so the walk does the same.
  uint64_t at = 60 + header_size;
  for (uint32_t p = 0; p < pattern_count && !r.failed; ++p) {
    const uint64_t rows = reader_u16(r, at + 5);
    const uint32_t packed = reader_u16(r, at + 7);
    at += 9;
    if (packed != 0) at += packed_cells_size(r, at, rows * channels);
  }

  for (uint32_t i = 0; i < instrument_count && !r.failed; ++i) {
    const uint64_t start = at;
    const uint64_t header = reader_u32(r, start);
    std::string name = reader_text(r, start + 4, 22);
    const uint32_t samples = reader_u16(r, start + 27);
    if (r.failed) break;
    names.instruments.push_back(name);
    at = start + header;
    if (samples == 0) continue;
    // Sample headers of 40 bytes, then the data; the length field counts bytes.
    uint64_t data = 0;
    for (uint32_t s = 0; s < samples && !r.failed; ++s) data += reader_u32(r, at + 40ull * s);
    at += 40ull * samples + data;
  }
  names.complete = !r.failed && names.instruments.size() == instrument_count;
  return names;
}
