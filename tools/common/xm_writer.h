#pragma once
// A small XM writer: describe a module with plain records, get the bytes of
// a valid XM file back. The asset generator writes the show's module with it,
// and the tests their fixtures.
//
//   XmModuleLayout m;                      // 4 channels, speed 6, 125 BPM, linear
//   m.order = {0};                       // song_length follows order.size()
//   XmPatternLayout p = xm_pattern(64, m.channel_count);
//   xm_cell(p, m.channel_count, 0, 0) = {49, 1, 0, 0, 0};   // C-4, instrument 1
//   m.patterns.push_back(p);
//   XmInstrumentLayout ins;
//   ins.keymap.fill(0);                  // every note plays sample slot 0
//   XmSampleLayout s;
//   s.values = {0, 1000, 2000, 1000};    // plain values, the writer delta-codes
//   s.sixteen_bit = true;
//   s.loop_type = 1; s.loop_start = 0; s.loop_length = 4;  // in values
//   ins.samples.push_back(s);
//   m.instruments.push_back(ins);
//   std::vector<uint8_t> bytes = xm_write(m);
//
// Everything is written as the format lays it out; the "override" fields let a
// test write values that disagree with the data (malformed modules). Loop
// positions and lengths are in sample values and converted to bytes for
// 16-bit samples. 8-bit samples use the low byte of each value (-128..127).
//
// m.version = 0x0102 or 0x0103 writes the older layout: instrument and sample
// headers, then the patterns (1.02: 8-byte headers, rows - 1 in a byte), then
// all sample data. s.adpcm = true packs an 8-bit sample in 4-bit ADPCM: the
// steps between its values may take at most 16 different values.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct XmCell {
  uint8_t note = 0;  // 0 none, 1..96 notes, 97 key off
  uint8_t instrument = 0;
  uint8_t volume_column = 0;
  uint8_t effect = 0;
  uint8_t parameter = 0;
};

struct XmPatternLayout {
  int32_t rows = 64;          // written as u16
  std::vector<XmCell> cells;  // rows * channel_count, row-major; missing cells are empty
  // When not empty, written instead of packing `cells` (the packed size is its size).
  std::vector<uint8_t> raw_packed;
  bool empty_packed = false;  // write a packed size of 0 and no data
};

struct XmEnvelopeLayout {
  std::vector<std::array<uint16_t, 2>> points;  // {x, y}; the first 12 are written
  int32_t point_count = -1;                     // override of the written count
  uint8_t sustain = 0;
  uint8_t loop_start = 0;
  uint8_t loop_end = 0;
  uint8_t type = 0;  // bit 0 on, bit 1 sustain, bit 2 loop
};

struct XmSampleLayout {
  std::vector<int16_t> values;    // plain values; delta-coded by the writer
  std::vector<uint8_t> raw_data;  // when not empty: written verbatim as the data
  bool sixteen_bit = false;
  uint8_t loop_type = 0;     // bits 0 (forward) and 1 (ping-pong) of the type byte
  uint32_t loop_start = 0;   // in values
  uint32_t loop_length = 0;  // in values
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t pan = 128;
  int8_t relative_note = 0;
  std::string name;
  int64_t length_bytes = -1;      // override of the header's length field
  int64_t loop_start_bytes = -1;  // overrides of the header's loop fields (bytes)
  int64_t loop_length_bytes = -1;
  bool omit_data = false;  // write the header but no data
  // Mark the sample as 4-bit ADPCM (reserved byte 0xAD). An 8-bit sample's
  // values are then written packed, raw_data as it stands; a 16-bit sample
  // gets only the mark.
  bool adpcm = false;
};

struct XmInstrumentLayout {
  std::string name;
  std::vector<XmSampleLayout> samples;
  std::array<uint8_t, 96> keymap{};  // sample slot per note
  XmEnvelopeLayout volume_envelope;
  XmEnvelopeLayout panning_envelope;
  uint8_t vibrato_type = 0;
  uint8_t vibrato_sweep = 0;
  uint8_t vibrato_depth = 0;
  uint8_t vibrato_rate = 0;
  uint16_t fadeout = 0;        // as the file stores it
  uint32_t header_size = 263;  // S; the header is padded (or cut) to it
  int32_t sample_count = -1;   // override of the written N
};

struct XmModuleLayout {
  std::string name = "test";
  std::string tracker = "test writer";  // 20 bytes are written
  uint16_t channel_count = 4;
  uint16_t flags = 1;  // linear frequency table
  uint16_t speed = 6;
  uint16_t bpm = 125;
  uint16_t restart_position = 0;
  std::vector<uint8_t> order = {0};  // up to 256 entries
  std::vector<XmPatternLayout> patterns;
  std::vector<XmInstrumentLayout> instruments;
  uint32_t header_size = 276;                   // H: the first pattern starts at 60 + H
  int32_t song_length = -1;                     // override; default order.size()
  int32_t pattern_count = -1;                   // override; default patterns.size()
  int32_t instrument_count = -1;                // override; default instruments.size()
  std::string signature = "Extended Module: ";  // 17 bytes are written
  uint16_t version = 0x0104;                    // 0x0102, 0x0103: the older layout
};

// A pattern of `rows` empty rows for `channels` channels.
XmPatternLayout xm_pattern(int32_t rows, int32_t channels);
// The cell of row `row`, channel `channel` (the pattern must hold its cells).
XmCell& xm_cell(XmPatternLayout& pattern, int32_t channels, int32_t row, int32_t channel);
// The bytes of the module.
std::vector<uint8_t> xm_write(const XmModuleLayout& module);
