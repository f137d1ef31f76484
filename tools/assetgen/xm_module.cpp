/*
 * Turns an XmModule into the bytes of an XM file. The fixed header comes first, ending in a
 * 256-entry order table. Each pattern follows, packed cell by cell, and then each instrument with
 * its sample headers and delta-coded sample data. Every multi-byte value is written little-endian
 * through the put_ helpers. The size constants must match the fields actually written, because
 * they are stored in the file as block lengths.
 */
#include "tools/assetgen/xm_module.h"

#include <stdexcept>

namespace {

void put_u8(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(uint8_t(v));
}
// Low byte first: 0x0104 is written as 04 01.
void put_u16(std::vector<uint8_t>& out, unsigned v) {
  put_u8(out, v & 0xFF);
  put_u8(out, (v >> 8) & 0xFF);
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}
// Fixed-width text field, padded with zeros (names longer than the field are an error).
void put_text(std::vector<uint8_t>& out, const std::string& text, size_t width) {
  if (text.size() > width) throw std::runtime_error("name too long: " + text);
  for (size_t i = 0; i < width; ++i) put_u8(out, i < text.size() ? uint8_t(text[i]) : 0);
}
void put_padding(std::vector<uint8_t>& out, size_t count) {
  out.insert(out.end(), count, 0);
}

// Packed cell: all five fields present are stored raw (the note byte has bit 7
// clear); otherwise a mask byte with bit 7 set names the fields that follow.
void put_cell(std::vector<uint8_t>& out, const XmCell& c) {
  // Bit i of the mask marks field i as nonzero: note is bit 0 and parameter is bit 4.
  const uint8_t fields[5] = {c.note, c.instrument, c.volume, c.effect, c.parameter};
  unsigned mask = 0;
  for (int i = 0; i < 5; ++i)
    if (fields[i] != 0) mask |= 1u << i;
  // A full cell is stored raw, one byte shorter than a mask plus five fields. A note is at most
  // 97, so its top bit never looks like the mask marker.
  if (mask == 0x1F) {
    for (uint8_t f : fields) put_u8(out, f);
    return;
  }
  // Example: a cell with only note 49 becomes 0x81, 49, and an all-zero cell becomes the single
  // byte 0x80.
  put_u8(out, 0x80 | mask);
  for (int i = 0; i < 5; ++i)
    if (mask & (1u << i)) put_u8(out, fields[i]);
}

void put_envelope_points(std::vector<uint8_t>& out, const XmEnvelope& env) {
  if (env.points.size() > 12) throw std::runtime_error("envelope with more than 12 points");
  // Always 12 (tick, value) pairs, 48 bytes, with unused ones zero, so the instrument header keeps
  // its fixed layout.
  for (size_t i = 0; i < 12; ++i) {
    put_u16(out, i < env.points.size() ? env.points[i].first : 0);
    put_u16(out, i < env.points.size() ? env.points[i].second : 0);
  }
}

// 276 is the header-size field itself (4 bytes), plus the eight 16-bit fields after it (16), plus
// the 256-byte order table.
constexpr uint32_t kHeaderSize = 276;            // from offset 60 to the first pattern
// 241 is 29 bytes shared with the empty header, plus 4 for the sample header size, 96 for the note
// map, 2 x 48 for the envelopes, 14 one-byte fields and 2 for fadeout.
constexpr uint32_t kInstrumentHeaderSize = 263;  // with samples: 241 used + 22 reserved
constexpr uint32_t kEmptyInstrumentHeaderSize = 29;
// Three 4-byte words, six single bytes and a 22-byte name make 40.
constexpr uint32_t kSampleHeaderSize = 40;

void put_instrument(std::vector<uint8_t>& out, const XmInstrument& ins) {
  const size_t start = out.size();
  const bool empty = ins.samples.empty();
  put_u32(out, empty ? kEmptyInstrumentHeaderSize : kInstrumentHeaderSize);
  put_text(out, ins.name, 22);
  put_u8(out, 0);  // type
  put_u16(out, unsigned(ins.samples.size()));
  if (empty) return;
  put_u32(out, kSampleHeaderSize);
  put_padding(out, 96);  // every note plays sample 0
  put_envelope_points(out, ins.volume_envelope);
  put_envelope_points(out, ins.panning_envelope);
  put_u8(out, unsigned(ins.volume_envelope.points.size()));
  put_u8(out, unsigned(ins.panning_envelope.points.size()));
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
  // Zero-fills from where the fields ended up to exactly kInstrumentHeaderSize bytes past this
  // instrument's start.
  put_padding(out, start + kInstrumentHeaderSize - out.size());

  // All sample headers are written first, then all sample data in the same order.
  for (const XmSample& s : ins.samples) {
    put_u32(out, uint32_t(s.data.size()));
    put_u32(out, s.loop_start);
    put_u32(out, s.loop_length);
    put_u8(out, s.volume);
    put_u8(out, uint8_t(s.finetune));
    put_u8(out, s.loop_type);  // 8-bit data: bit 4 clear
    put_u8(out, s.pan);
    put_u8(out, uint8_t(s.relative_note));
    put_u8(out, 0);
    put_text(out, s.name, 22);
  }
  for (const XmSample& s : ins.samples) {
    int8_t previous = 0;
    for (int8_t v : s.data) {
      // Each byte is the difference from the previous value, wrapped to 8 bits: data 10, 12, 5 is
      // written as 10, 2, 249.
      put_u8(out, uint8_t(v - previous));  // delta coding, modulo 256
      previous = v;
    }
  }
}

}  // namespace

XmCell& xm_cell(XmModule& module, int pattern, int row, int channel) {
  XmPattern& p = module.patterns.at(size_t(pattern));
  // Cells are row-major. at() throws std::out_of_range when the pattern number or the computed
  // index falls outside its vector.
  return p.cells.at(size_t(row * module.channels + channel));
}

std::vector<uint8_t> xm_module_write(const XmModule& module) {
  std::vector<uint8_t> out;
  for (const char* c = "Extended Module: "; *c != 0; ++c) put_u8(out, uint8_t(*c));
  put_text(out, module.name, 20);
  put_u8(out, 0x1A);
  put_text(out, "quandrel-assetgen", 20);
  put_u16(out, 0x0104);
  put_u32(out, kHeaderSize);
  put_u16(out, unsigned(module.order.size()));
  put_u16(out, unsigned(module.restart_position));
  put_u16(out, unsigned(module.channels));
  put_u16(out, unsigned(module.patterns.size()));
  put_u16(out, unsigned(module.instruments.size()));
  put_u16(out, 1);  // linear frequency table
  put_u16(out, unsigned(module.speed));
  put_u16(out, unsigned(module.bpm));
  // The order table is always 256 bytes, and entries past the song length are zero.
  for (size_t i = 0; i < 256; ++i) put_u8(out, i < module.order.size() ? module.order[i] : 0);

  for (const XmPattern& p : module.patterns) {
    std::vector<uint8_t> packed;
    for (const XmCell& c : p.cells) put_cell(packed, c);
    // The packed length is stored in a 16-bit field, so it must not exceed 0xFFFF.
    if (packed.size() > 0xFFFF) throw std::runtime_error("pattern too large");
    // 9 is this pattern header's own length: 4 for this field, 1 for the packing type, 2 for rows
    // and 2 for the packed size.
    put_u32(out, 9);
    put_u8(out, 0);
    put_u16(out, unsigned(p.rows));
    put_u16(out, unsigned(packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
  }
  // The instruments come after every pattern; their count was already written in the header.
  for (const XmInstrument& ins : module.instruments) put_instrument(out, ins);
  return out;
}
