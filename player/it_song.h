#pragma once
// What an Impulse Tracker module holds beyond the song model that every
// format shares: its instruments (with their note-sample tables, new note
// actions, filters and three envelopes), its samples (with global volume,
// sustain loops and auto-vibrato), its mixing settings and its message.
//
// The song's patterns carry IT cells in the shared PatternCell record, read
// as this file describes (kItNote..., the volume column plus one, effect
// letters 1..26 as A..Z); only the IT replay (it_replay.h) reads them.

#include <cstdint>
#include <string>
#include <vector>

#include "player/song.h"

constexpr int kItNotes = 120;  // C-0..B-9
constexpr int kItChannels = 64;
constexpr int kItMaxInstruments = 99;  // what a cell can name
constexpr int kItMaxSamples = 99;
constexpr int kItEnvelopePoints = 25;

// Cell notes of an IT pattern: 1..120 play note - 1; the rest release.
constexpr uint8_t kItNoteOff = 255;
constexpr uint8_t kItNoteCut = 254;
constexpr uint8_t kItNoteFade = 253;
inline bool it_cell_has_note(const PatternCell& cell) {
  return cell.note >= 1 && cell.note <= kItNotes;
}

// Volume column bytes are stored plus one (0: empty), so they read as the
// file's 0..212: 0..64 volume, 65..74 fine up, 75..84 fine down, 85..94
// slide up, 95..104 slide down, 105..114 pitch down, 115..124 pitch up,
// 128..192 pan, 193..202 tone portamento, 203..212 vibrato.
inline bool it_cell_volume(const PatternCell& cell, int32_t* value) {
  if (cell.volume_column == 0) return false;
  *value = cell.volume_column - 1;
  return true;
}

// Envelope flags as the file stores them.
constexpr uint8_t kItEnvelopeOn = 0x01;
constexpr uint8_t kItEnvelopeLoop = 0x02;
constexpr uint8_t kItEnvelopeSustain = 0x04;
constexpr uint8_t kItEnvelopeCarry = 0x08;
constexpr uint8_t kItEnvelopeFilter = 0x80;  // the pitch envelope drives the filter

struct ItEnvelope {
  uint8_t flags;
  uint8_t points;  // 0..25
  uint8_t loop_start;
  uint8_t loop_end;
  uint8_t sustain_start;
  uint8_t sustain_end;
  int8_t value[kItEnvelopePoints];  // volume 0..64, pan and pitch -32..32
  uint16_t tick[kItEnvelopePoints];
};

// New note actions, and duplicate check types and actions.
enum ItNewNoteAction : uint8_t {
  kItNnaCut = 0,
  kItNnaContinue = 1,
  kItNnaNoteOff = 2,
  kItNnaNoteFade = 3,
};
enum ItDuplicateCheck : uint8_t {
  kItDctOff = 0,
  kItDctNote = 1,
  kItDctSample = 2,
  kItDctInstrument = 3,
};

struct ItInstrument {
  std::string name;
  std::string file_name;
  uint8_t new_note_action;       // an ItNewNoteAction
  uint8_t duplicate_check;       // an ItDuplicateCheck
  uint8_t duplicate_action;      // cut, note off, note fade
  uint16_t fadeout;              // subtracted from 1024 each tick once faded
  int8_t pitch_pan_separation;   // -32..32
  uint8_t pitch_pan_centre;      // 0..119
  uint8_t global_volume;         // 0..128
  uint8_t default_pan;           // 0..64; bit 7: not used
  uint8_t random_volume;         // 0..100 percent
  uint8_t random_pan;            // 0..64
  uint8_t filter_cutoff;         // 0..127; bit 7: set
  uint8_t filter_resonance;      // 0..127; bit 7: set
  uint8_t note_map[kItNotes];    // the note played, 0..119
  uint8_t sample_map[kItNotes];  // 1-based sample, 0 none
  ItEnvelope volume;
  ItEnvelope pan;
  ItEnvelope pitch;
};

// Sample flags as the file stores them.
constexpr uint8_t kItSampleHasData = 0x01;
constexpr uint8_t kItSample16Bit = 0x02;
constexpr uint8_t kItSampleStereo = 0x04;
constexpr uint8_t kItSampleCompressed = 0x08;
constexpr uint8_t kItSampleLoop = 0x10;
constexpr uint8_t kItSampleSustainLoop = 0x20;
constexpr uint8_t kItSamplePingPong = 0x40;
constexpr uint8_t kItSamplePingPongSustain = 0x80;

struct ItSample {
  std::string name;
  std::string file_name;
  uint8_t flags;          // as stored
  uint8_t global_volume;  // 0..64
  uint8_t volume;         // default volume 0..64
  uint8_t default_pan;    // 0..64; bit 7: used
  uint32_t c5_speed;      // the rate C-5 plays at
  uint32_t frames;        // as stored, before any cut
  // The sound with its own loop, and (for a sample with a sustain loop) the
  // same sound looping on the sustain loop, played while the note is held.
  // Both hold their own data, since each patches the value after its loop.
  Sample* sound;
  Sample* sustained;  // null without a sustain loop
  uint8_t vibrato_speed;
  uint8_t vibrato_depth;
  uint8_t vibrato_rate;
  uint8_t vibrato_type;  // 0 sine, 1 ramp down, 2 square, 3 random
};

// Header flags.
constexpr uint16_t kItFlagStereo = 0x01;
constexpr uint16_t kItFlagInstruments = 0x04;
constexpr uint16_t kItFlagLinearSlides = 0x08;
constexpr uint16_t kItFlagOldEffects = 0x10;
constexpr uint16_t kItFlagCompatibleGxx = 0x20;

struct ItModule {
  uint16_t flags;
  uint16_t special;
  uint16_t created_with;     // Cwt/v
  uint16_t compatible_with;  // Cmwt
  uint8_t mix_volume;        // 0..128
  uint8_t separation;        // 0..128
  uint8_t pitch_wheel_depth;
  uint8_t channel_pan[kItChannels];     // 0..64, 100 surround; bit 7 disabled
  uint8_t channel_volume[kItChannels];  // 0..64
  std::vector<ItInstrument> instruments;
  std::vector<ItSample> samples;
  std::string message;  // lines end in '\n'
  void* play;           // the replay's state while the song plays (it_replay.cpp); else null
};

// Frees what the module holds (null is fine).
void it_module_free(ItModule* module);

// What the replay may take for granted of a loaded IT song, as song_check.
std::string it_song_check(const Song& song);
