#pragma once
// A small in-memory XM module and its writer: the generator fills the record,
// xm_module_write turns it into the bytes of a version 0x0104 file.

#include <cstdint>
#include <string>
#include <vector>

struct XmCell {
  uint8_t note = 0;  // 0 none, 1..96 (1 = C-0), 97 key off
  uint8_t instrument = 0;
  uint8_t volume = 0;  // volume column byte
  uint8_t effect = 0;
  uint8_t parameter = 0;
};

struct XmPattern {
  int rows = 64;
  std::vector<XmCell> cells;  // rows * channels, row-major
};

struct XmEnvelope {
  std::vector<std::pair<uint16_t, uint16_t>> points;  // (tick, value 0..64), 12 at most
  uint8_t sustain = 0;
  uint8_t loop_start = 0;
  uint8_t loop_end = 0;
  uint8_t type = 0;  // bit 0 on, bit 1 sustain, bit 2 loop
};

constexpr uint8_t kLoopNone = 0;
constexpr uint8_t kLoopForward = 1;
constexpr uint8_t kLoopPingPong = 2;

struct XmSample {
  std::string name;
  std::vector<int8_t> data;  // plain 8-bit values; delta-coded when written
  uint32_t loop_start = 0;
  uint32_t loop_length = 0;
  uint8_t loop_type = kLoopNone;
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t pan = 128;
  int8_t relative_note = 0;
};

struct XmInstrument {
  std::string name;               // 22 characters at most
  std::vector<XmSample> samples;  // none: an empty instrument (a name only)
  XmEnvelope volume_envelope;
  XmEnvelope panning_envelope;
  uint8_t vibrato_type = 0;
  uint8_t vibrato_sweep = 0;
  uint8_t vibrato_depth = 0;
  uint8_t vibrato_rate = 0;
  uint16_t fadeout = 0;
};

struct XmModule {
  std::string name;
  int channels = 8;
  int speed = 6;
  int bpm = 125;
  int restart_position = 0;
  std::vector<uint8_t> order;
  std::vector<XmPattern> patterns;
  std::vector<XmInstrument> instruments;
};

XmCell& xm_cell(XmModule& module, int pattern, int row, int channel);
std::vector<uint8_t> xm_module_write(const XmModule& module);
