/*
 * Turns an XmModuleLayout into the bytes of an XM file, every number little-endian through
 * put_u8/put_u16/put_u32. xm_write writes the fixed module header and pads or cuts it to
 * header_size. For version 0x0102 or 0x0103 it then writes every instrument and sample header, the
 * patterns, and all sample data last. For any other version it writes the patterns, then each
 * instrument followed by its sample headers and data. An override field below zero falls back to
 * the count of the matching vector. Cells are packed by pack_cell; sample values are delta-coded,
 * or ADPCM-packed by adpcm_pack.
 */
#include "tools/common/xm_writer.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace {

// Keeps only the low 8 bits of v; wider callers rely on this truncation.
void put_u8(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
}

// Low byte first: 0x0104 is written as 04 01.
void put_u16(std::vector<uint8_t>& out, uint32_t v) {
  put_u8(out, v & 0xFF);
  put_u8(out, (v >> 8) & 0xFF);
}

// Low half first, so 276 is written as 14 01 00 00.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}

// Exactly `size` bytes of text, zero-padded.
void put_text(std::vector<uint8_t>& out, const std::string& text, size_t size) {
  // Text longer than size is cut, and a name that fills the field gets no terminating zero.
  for (size_t i = 0; i < size; ++i) put_u8(out, i < text.size() ? uint8_t(text[i]) : 0);
}

// Packs one cell: all five fields as they stand when each is present, else a
// mask byte followed by the present fields.
void pack_cell(std::vector<uint8_t>& out, const XmCell& c) {
  // Mask bit 7 marks a packed cell, and bits 0..4 flag note, instrument, volume, effect and
  // parameter.
  const uint8_t fields[5] = {c.note, c.instrument, c.volume_column, c.effect, c.parameter};
  uint8_t mask = 0x80;
  for (int i = 0; i < 5; ++i)
    if (fields[i] != 0) mask |= uint8_t(1 << i);
  // With all five fields set, the plain five bytes are shorter than mask plus fields. The note
  // must stay below 0x80 so a reader cannot take it for a mask. Example: note 49 with instrument 1
  // packs as 83 31 01, and an empty cell packs as the single byte 80.
  if (mask == 0x9F && c.note < 0x80) {
    for (uint8_t f : fields) put_u8(out, f);
    return;
  }
  put_u8(out, mask);
  for (int i = 0; i < 5; ++i)
    if (mask & (1 << i)) put_u8(out, fields[i]);
}

void write_pattern(std::vector<uint8_t>& out, const XmPatternLayout& p, int32_t channels,
                   uint16_t version) {
  std::vector<uint8_t> packed;
  // raw_packed wins over empty_packed; empty_packed leaves `packed` empty, so the size field is 0.
  if (!p.raw_packed.empty()) {
    packed = p.raw_packed;
  } else if (!p.empty_packed) {
    const size_t count = size_t(std::max(p.rows, 0)) * size_t(std::max(channels, 0));
    for (size_t i = 0; i < count; ++i)
      pack_cell(packed, i < p.cells.size() ? p.cells[i] : XmCell{});
    // The packed size is stored in a u16.
    if (packed.size() > 0xFFFF) throw std::invalid_argument("pattern too large to pack");
  }
  // 1.02 headers are 8 bytes long and hold rows - 1 in one byte, so 64 rows is stored as 63. Other
  // versions use a 9-byte header with a u16 row count.
  if (version == 0x0102) {
    put_u32(out, 8);
    put_u8(out, 0);
    put_u8(out, uint32_t(p.rows - 1));
  } else {
    put_u32(out, 9);
    put_u8(out, 0);
    put_u16(out, uint32_t(p.rows));
  }
  put_u16(out, uint32_t(packed.size()));
  out.insert(out.end(), packed.begin(), packed.end());
}

// Always 12 points of {x, y} u16, 48 bytes: missing points are zero and points past the twelfth
// are dropped.
void write_envelope_points(std::vector<uint8_t>& out, const XmEnvelopeLayout& e) {
  for (size_t i = 0; i < 12; ++i) {
    put_u16(out, i < e.points.size() ? e.points[i][0] : 0);
    put_u16(out, i < e.points.size() ? e.points[i][1] : 0);
  }
}

// The count may exceed 12, even though only 12 points are written.
uint32_t envelope_count(const XmEnvelopeLayout& e) {
  return e.point_count >= 0 ? uint32_t(e.point_count) : uint32_t(e.points.size());
}

// Used only when length_bytes is negative: raw_data's size, else one or two bytes per value.
uint32_t sample_data_bytes(const XmSampleLayout& s) {
  if (!s.raw_data.empty()) return uint32_t(s.raw_data.size());
  return uint32_t(s.values.size()) * (s.sixteen_bit ? 2 : 1);
}

// Only an 8-bit sample given as values is packed; raw_data goes out as it stands, and a 16-bit
// sample gets only the 0xAD mark.
bool adpcm_packed(const XmSampleLayout& s) {
  return s.adpcm && !s.sixteen_bit && s.raw_data.empty();
}

// 4-bit ADPCM: the table of 16 steps (the distinct differences between
// successive 8-bit values, in order of first use), then a nibble per value,
// the low nibble first.
std::vector<uint8_t> adpcm_pack(const std::vector<int16_t>& values) {
  // Steps are byte differences modulo 256 from the previous value, starting at 0. Example: values
  // 0,2,4,2 give the steps 0, 2 and -2 and the indices 0,1,1,2. The table is followed by the bytes
  // 0x10 and 0x21.
  std::vector<int8_t> steps;
  std::vector<uint8_t> indices;
  uint8_t previous = 0;
  for (int16_t v : values) {
    const auto step = int8_t(uint8_t(uint8_t(v) - previous));
    previous = uint8_t(v);
    auto it = std::find(steps.begin(), steps.end(), step);
    if (it == steps.end()) {
      // A seventeenth distinct step cannot be given a 4-bit index.
      if (steps.size() == 16) throw std::invalid_argument("more than 16 different ADPCM steps");
      it = steps.insert(steps.end(), step);
    }
    indices.push_back(uint8_t(it - steps.begin()));
  }
  // The table is always 16 bytes, its unused entries zero.
  std::vector<uint8_t> out(16, 0);
  std::copy(steps.begin(), steps.end(), out.begin());
  for (size_t k = 0; k < indices.size(); k += 2) {
    // With an odd count the last byte's high nibble is 0.
    const uint8_t high = k + 1 < indices.size() ? indices[k + 1] : 0;
    out.push_back(uint8_t(indices[k] | high << 4));
  }
  return out;
}

// The header is 40 bytes, the size write_instrument declares.
void write_sample_header(std::vector<uint8_t>& out, const XmSampleLayout& s) {
  const uint32_t unit = s.sixteen_bit ? 2 : 1;
  // The byte fields take their override when it is 0 or more. Otherwise the loop fields are values
  // times the unit: a 16-bit loop of 4 values is written as 8.
  put_u32(out, s.length_bytes >= 0 ? uint32_t(s.length_bytes) : sample_data_bytes(s));
  put_u32(out, s.loop_start_bytes >= 0 ? uint32_t(s.loop_start_bytes) : s.loop_start * unit);
  put_u32(out, s.loop_length_bytes >= 0 ? uint32_t(s.loop_length_bytes) : s.loop_length * unit);
  put_u8(out, s.volume);
  put_u8(out, uint8_t(s.finetune));
  // Loop bits 0..1, plus bit 4 for a 16-bit sample.
  put_u8(out, (s.loop_type & 3) | (s.sixteen_bit ? 0x10 : 0));
  put_u8(out, s.pan);
  put_u8(out, uint8_t(s.relative_note));
  put_u8(out, s.adpcm ? 0xAD : 0);
  put_text(out, s.name, 22);
}

// omit_data beats raw_data, which beats ADPCM packing.
void write_sample_data(std::vector<uint8_t>& out, const XmSampleLayout& s) {
  if (s.omit_data) return;
  if (!s.raw_data.empty()) {
    out.insert(out.end(), s.raw_data.begin(), s.raw_data.end());
    return;
  }
  if (adpcm_packed(s)) {
    const std::vector<uint8_t> packed = adpcm_pack(s.values);
    out.insert(out.end(), packed.begin(), packed.end());
    return;
  }
  // Each stored value is the difference from the one before, starting from 0 and wrapped to 8 or
  // 16 bits. Example: 0,1000,2000,1000 is stored as 0,1000,1000,-1000 (0xFC18).
  int32_t previous = 0;
  for (int16_t v : s.values) {
    const int32_t delta = int32_t(v) - previous;
    previous = v;
    if (s.sixteen_bit) {
      put_u16(out, uint32_t(delta) & 0xFFFF);
    } else {
      put_u8(out, uint32_t(delta) & 0xFF);
    }
  }
}

// with_data is false for the older layout, whose sample data xm_write appends after the patterns.
void write_instrument(std::vector<uint8_t>& out, const XmInstrumentLayout& ins, bool with_data) {
  const size_t start = out.size();
  const uint32_t n =
      ins.sample_count >= 0 ? uint32_t(ins.sample_count) : uint32_t(ins.samples.size());
  put_u32(out, ins.header_size);
  put_text(out, ins.name, 22);
  put_u8(out, 0);
  put_u16(out, n);
  // The extended part exists only for an instrument with samples; the written header is 29 bytes
  // without it and 241 with it.
  if (n > 0) {
    put_u32(out, 40);
    out.insert(out.end(), ins.keymap.begin(), ins.keymap.end());
    write_envelope_points(out, ins.volume_envelope);
    write_envelope_points(out, ins.panning_envelope);
    put_u8(out, envelope_count(ins.volume_envelope));
    put_u8(out, envelope_count(ins.panning_envelope));
    put_u8(out, ins.volume_envelope.sustain);
    put_u8(out, ins.volume_envelope.loop_start);
    put_u8(out, ins.volume_envelope.loop_end);
    put_u8(out, ins.panning_envelope.sustain);
    put_u8(out, ins.panning_envelope.loop_start);
    put_u8(out, ins.panning_envelope.loop_end);
    put_u8(out, ins.volume_envelope.type);
    put_u8(out, ins.panning_envelope.type);
    put_u8(out, ins.vibrato_type);
    put_u8(out, ins.vibrato_sweep);
    put_u8(out, ins.vibrato_depth);
    put_u8(out, ins.vibrato_rate);
    put_u16(out, ins.fadeout);
  }
  // Pad (or cut) the header to its declared size.
  out.resize(start + ins.header_size, 0);
  // A sample header is written for every entry of `samples`, whatever the sample_count override
  // says.
  for (const XmSampleLayout& s : ins.samples) write_sample_header(out, s);
  if (with_data) {
    for (const XmSampleLayout& s : ins.samples) write_sample_data(out, s);
  }
}

}  // namespace

// A negative rows or channels leaves no cells, while p.rows keeps the given value.
XmPatternLayout xm_pattern(int32_t rows, int32_t channels) {
  XmPatternLayout p;
  p.rows = rows;
  p.cells.assign(size_t(std::max(rows, 0)) * size_t(std::max(channels, 0)), XmCell{});
  return p;
}

// Row-major: with 4 channels, row 2 channel 1 is cell 9. `at` throws std::out_of_range past the
// vector.
XmCell& xm_cell(XmPatternLayout& pattern, int32_t channels, int32_t row, int32_t channel) {
  return pattern.cells.at(size_t(row) * size_t(channels) + size_t(channel));
}

std::vector<uint8_t> xm_write(const XmModuleLayout& m) {
  std::vector<uint8_t> out;
  // Signature 17, name 20, 0x1A, tracker 20 and version 2 make 60 bytes before the header-size
  // field.
  put_text(out, m.signature, 17);
  put_text(out, m.name, 20);
  put_u8(out, 0x1A);
  put_text(out, m.tracker, 20);
  put_u16(out, m.version);
  const size_t header_start = out.size();  // 60
  put_u32(out, m.header_size);
  // header_size counts from its own field: these nine fields plus the 256-byte order table are
  // exactly 276, the default.
  put_u16(out, m.song_length >= 0 ? uint32_t(m.song_length) : uint32_t(m.order.size()));
  put_u16(out, m.restart_position);
  put_u16(out, m.channel_count);
  put_u16(out, m.pattern_count >= 0 ? uint32_t(m.pattern_count) : uint32_t(m.patterns.size()));
  put_u16(out,
          m.instrument_count >= 0 ? uint32_t(m.instrument_count) : uint32_t(m.instruments.size()));
  put_u16(out, m.flags);
  put_u16(out, m.speed);
  put_u16(out, m.bpm);
  // The order table is always 256 bytes; entries past 256 are dropped.
  for (size_t i = 0; i < 256; ++i) put_u8(out, i < m.order.size() ? m.order[i] : 0);
  out.resize(header_start + m.header_size, 0);
  if (m.version == 0x0102 || m.version == 0x0103) {
    for (const XmInstrumentLayout& ins : m.instruments) write_instrument(out, ins, false);
    for (const XmPatternLayout& p : m.patterns) write_pattern(out, p, m.channel_count, m.version);
    for (const XmInstrumentLayout& ins : m.instruments) {
      for (const XmSampleLayout& s : ins.samples) write_sample_data(out, s);
    }
    return out;
  }
  // Version 0x0104, and any version other than the two older ones.
  for (const XmPatternLayout& p : m.patterns) write_pattern(out, p, m.channel_count, m.version);
  for (const XmInstrumentLayout& ins : m.instruments) write_instrument(out, ins, true);
  return out;
}
