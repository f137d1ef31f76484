#include "tools/assetgen/show_song.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "tools/assetgen/sample_synth.h"

// Arrangement. Seven patterns of 4 bars (16 rows per bar, 4 rows per beat):
//   0  intro and outro: pads swell, a soft bass and a sparse pluck, no drums
//   1  the bass walks in quarters, plucked arpeggios, offbeat hats
//   2  kick and half-time snare, eighth-note bass, a pick-up into the theme
//   3  main theme on the lead over the full groove
//   4  the answer: Dm Am F E, lead higher, bass slides
//   5  the build: long lead notes, pads swelling, arpeggio shimmer, snare roll
//   6  the peak: the lead at the top of its range, a retriggered snare roll
//   7  the ending: one last A minor and a bell that die away before the picture is black
// Order 0 1 2 3 4 5 6 3 3 7.

namespace {

enum Channel { kDrums, kHat, kBass, kPadLow, kPadMid, kPadHigh, kLead, kPluck };
enum Instrument {
  kKick = 1,
  kSnare = 2,
  kHatIns = 3,
  kBassIns = 4,
  kPad = 5,
  kLeadIns = 8,
  kPluckIns = 10,
  kBellIns = 11
};

constexpr uint8_t kKeyOff = 97;
constexpr uint8_t kVolume = 0x10;           // volume column: 0x10 + 0..64 sets the volume
constexpr uint8_t kVolumeSlideDown = 0x60;  // volume column: 0x60 + x slides down x a tick

// Effect numbers as the XM format counts them.
constexpr uint8_t kArpeggio = 0x0, kTonePorta = 0x3, kVibrato = 0x4, kVolumeSlide = 0xA,
                  kSetPan = 0x8, kExtended = 0xE, kPanSlide = 25, kMultiRetrig = 27;

// "C-4", "G#5": note numbers of the file, 1 = C-0.
uint8_t note(const char* name) {
  static const char* const names = "C-C#D-D#E-F-F#G-G#A-A#B-";
  const std::string s(name);
  for (int semitone = 0; semitone < 12; ++semitone) {
    if (s.compare(0, 2, std::string(names + 2 * semitone, 2)) == 0)
      return uint8_t(12 * (s[2] - '0') + semitone + 1);
  }
  throw std::runtime_error("bad note name " + s);
}

struct Chord {
  const char* bass;    // root in the bass register
  const char* pad[3];  // pad voicing, low to high
  const char* arp[4];  // plucked chord tones
  uint8_t arpeggio;    // 0xy for the shimmer: minor 0x37, major 0x47
};

const Chord kAm = {"A-2", {"A-3", "C-4", "E-4"}, {"A-4", "C-5", "E-5", "A-5"}, 0x37};
const Chord kF = {"F-2", {"A-3", "C-4", "F-4"}, {"F-4", "A-4", "C-5", "F-5"}, 0x47};
const Chord kC = {"C-3", {"G-3", "C-4", "E-4"}, {"G-4", "C-5", "E-5", "G-5"}, 0x47};
const Chord kG = {"G-2", {"G-3", "B-3", "D-4"}, {"G-4", "B-4", "D-5", "G-5"}, 0x47};
const Chord kDm = {"D-3", {"A-3", "D-4", "F-4"}, {"F-4", "A-4", "D-5", "F-5"}, 0x37};
const Chord kE = {"E-2", {"G#3", "B-3", "E-4"}, {"G#4", "B-4", "E-5", "G#5"}, 0x47};
const Chord kEm = {"E-3", {"G-3", "B-3", "E-4"}, {"G-4", "B-4", "E-5", "G-5"}, 0x37};

constexpr int kChannels = 8;

// Sample loop types as the file stores them.
constexpr uint8_t kLoopNone = 0, kLoopForward = 1, kLoopPingPong = 2;

struct Writer {
  XmModuleLayout& m;
  int pattern;
  XmCell& at(int row, int channel) {
    return xm_cell(m.patterns.at(size_t(pattern)), kChannels, row, channel);
  }
  void play(int row, int channel, uint8_t n, uint8_t instrument, int volume = -1,
            uint8_t effect = 0, uint8_t parameter = 0) {
    XmCell& c = at(row, channel);
    c.note = n;
    c.instrument = instrument;
    c.volume_column = volume < 0 ? 0 : uint8_t(kVolume + volume);
    c.effect = effect;
    c.parameter = parameter;
  }
  void effect(int row, int channel, uint8_t effect, uint8_t parameter) {
    at(row, channel).effect = effect;
    at(row, channel).parameter = parameter;
  }
};

uint8_t up(const char* name, int semitones) {
  return uint8_t(note(name) + semitones);
}

// ---- pads: three voices, panned left, centre and right ----
const uint8_t kPadPan[3] = {0x48, 0x80, 0xB8};

void pad_strike(Writer& w, int row, const Chord& c, int volume) {
  for (int v = 0; v < 3; ++v)
    w.play(row, kPadLow + v, note(c.pad[v]), kPad, volume, kSetPan, kPadPan[v]);
}
// Chord changes glide: tone portamento without an instrument keeps the
// envelope running, so the pad never re-attacks between chords.
void pad_glide(Writer& w, int row, const Chord& c, int volume = -1) {
  for (int v = 0; v < 3; ++v) w.play(row, kPadLow + v, note(c.pad[v]), 0, volume, kTonePorta, 0x18);
}

// ---- bass ----
// A bass note that follows straight on another slides the one before out on
// the row in between, so the restart never cuts into a sounding wave.
void bass_release(Writer& w, int row) {
  if (row >= 0 && w.at(row, kBass).volume_column == 0 && w.at(row, kBass).note == 0)
    w.at(row, kBass).volume_column = kVolumeSlideDown + 9;
}
void bass_held(Writer& w, int bar, const Chord& c, int volume) {
  w.play(bar * 16, kBass, note(c.bass), kBassIns, volume);
  w.play(bar * 16 + 14, kBass, kKeyOff, 0);
  bass_release(w, bar * 16 + 15);  // the release is still sounding: slide it out
}
void bass_quarters(Writer& w, int bar, const Chord& c, int volume) {
  const int offsets[4] = {0, 0, 12, 7};
  const int rows[4] = {0, 6, 8, 12};
  for (int i = 0; i < 4; ++i) {
    w.play(bar * 16 + rows[i], kBass, up(c.bass, offsets[i]), kBassIns, volume);
    bass_release(w, bar * 16 + rows[i] - 1);
  }
  if (bar == 3) bass_release(w, 63);  // the next pattern starts on a bass note
}
void bass_eighths(Writer& w, int bar, const Chord& c, int volume) {
  const int offsets[8] = {0, 0, 12, 0, 0, 0, 12, 0};
  for (int i = 0; i < 8; ++i) {
    const int accent = (i % 2 == 0) ? 4 : 0;
    w.play(bar * 16 + 2 * i, kBass, up(c.bass, offsets[i]), kBassIns, volume + accent);
    bass_release(w, bar * 16 + 2 * i - 1);
  }
  if (bar == 3) bass_release(w, 63);  // the next pattern starts on a bass note
}

// ---- drums ----
void kick(Writer& w, int row, int volume = 60) {
  w.play(row, kDrums, note("C-4"), kKick, volume);
}
void snare(Writer& w, int row, int volume = 46) {
  w.play(row, kDrums, note("C-4"), kSnare, volume);
}
void groove(Writer& w, int bar, bool ghost) {
  const int r = bar * 16;
  kick(w, r);
  snare(w, r + 4);
  kick(w, r + 8);
  kick(w, r + 10, 48);
  snare(w, r + 12);
  if (ghost) snare(w, r + 15, 14);
}
void half_time(Writer& w, int bar) {
  const int r = bar * 16;
  kick(w, r);
  kick(w, r + 6, 44);
  snare(w, r + 8, 42);
  kick(w, r + 10, 50);
}

// ---- hats: closed ones are cut after three ticks ----
void hat_closed(Writer& w, int row, int volume) {
  w.play(row, kHat, note("C-4"), kHatIns, volume, kExtended, 0xC3);
}
void hat_open(Writer& w, int row, int volume) {
  w.play(row, kHat, note("C-4"), kHatIns, volume);
}
void hats_offbeat(Writer& w, int bar, int volume) {
  for (int beat = 0; beat < 4; ++beat) hat_closed(w, bar * 16 + beat * 4 + 2, volume);
}
void hats_eighths(Writer& w, int bar, int volume) {
  for (int i = 0; i < 8; ++i) hat_closed(w, bar * 16 + 2 * i, i % 2 ? volume : volume - 6);
}
void hats_sixteenths(Writer& w, int bar, int volume, bool open_end) {
  for (int i = 0; i < 16; ++i) {
    const int v = (i % 4 == 2) ? volume : (i % 2 == 0 ? volume - 5 : volume - 9);
    if (open_end && i == 14)
      hat_open(w, bar * 16 + i, volume - 2);
    else if (!(open_end && i == 15))
      hat_closed(w, bar * 16 + i, v);
  }
}

// ---- pluck: chord tones thrown left and right ----
// A pluck never restarts over the one before: with a row to spare, that one
// slides out through the volume column on the row before; in running
// sixteenths each note slides itself out within its row.
void pluck_figure(Writer& w, int bar, const Chord& c, const int* tones, int count, int spacing,
                  int volume) {
  for (int i = 0; i < count; ++i) {
    const uint8_t pan = (i % 2) ? 0xC8 : 0x38;
    const int row = bar * 16 + i * spacing;
    w.play(row, kPluck, note(c.arp[tones[i]]), kPluckIns, volume - (i % 2 ? 3 : 0),
           spacing > 1 ? kSetPan : kVolumeSlide, spacing > 1 ? pan : 0x04);
    if (spacing > 1 && row + spacing - 1 < 64)
      w.at(row + spacing - 1, kPluck).volume_column = kVolumeSlideDown + 5;
  }
}
// One held root with the arpeggio effect: the chord shimmers at the tick rate.
void pluck_shimmer(Writer& w, int bar, const Chord& c, int volume) {
  for (int beat = 0; beat < 4; ++beat) {
    const int row = bar * 16 + beat * 4;
    w.play(row, kPluck, up(c.arp[0], 12), kPluckIns, volume, kArpeggio, c.arpeggio);
    for (int k = 1; k < 4; ++k) w.effect(row + k, kPluck, kArpeggio, c.arpeggio);
  }
  // The panning slides across the bar and back.
  w.effect(bar * 16 + 2, kPluck, kPanSlide, (bar % 2) ? 0x0C : 0xC0);
  w.effect(bar * 16 + 6, kPluck, kPanSlide, 0);
  w.effect(bar * 16 + 10, kPluck, kPanSlide, 0);
}

// ---- lead ----
struct LeadNote {
  int row;
  const char* name;  // "" = key off
  int length;        // rows
  bool glide;        // reach the note with tone portamento
};

void lead_line(Writer& w, const LeadNote* notes, int count, int volume) {
  for (int i = 0; i < count; ++i) {
    const LeadNote& n = notes[i];
    if (n.name[0] == 0) {
      w.play(n.row, kLead, kKeyOff, 0);
      continue;
    }
    if (n.glide) {
      w.play(n.row, kLead, note(n.name), 0, volume, kTonePorta, 0x12);
    } else {
      w.play(n.row, kLead, note(n.name), kLeadIns, volume);
      // A note struck straight after another slides that one out on the row
      // before, so the restart does not cut into a sounding wave.
      const bool follows =
          i > 0 && notes[i - 1].name[0] != 0 && notes[i - 1].row + notes[i - 1].length >= n.row;
      if (follows && n.row > 0 && w.at(n.row - 1, kLead).volume_column == 0)
        w.at(n.row - 1, kLead).volume_column = kVolumeSlideDown + 8;
    }
    // Long notes sing: vibrato from the third row on, speed 5, depth 3.
    if (n.length >= 6) {
      w.effect(n.row + 3, kLead, kVibrato, 0x53);
      for (int r = n.row + 4; r < n.row + n.length && r < 64; ++r) w.effect(r, kLead, kVibrato, 0);
    }
  }
}

// ---- the patterns ----

void pattern_0(Writer& w) {  // intro and outro
  const Chord* chords[4] = {&kAm, &kF, &kC, &kG};
  pad_strike(w, 0, kAm, 26);
  for (int bar = 0; bar < 4; ++bar) {
    if (bar > 0) pad_glide(w, bar * 16, *chords[bar]);
    bass_held(w, bar, *chords[bar], 30);
    const int tones[3] = {0, 2, 1};
    pluck_figure(w, bar, *chords[bar], tones, 3, 5, 18);
  }
}

void pattern_1(Writer& w) {  // the rings appear
  const Chord* chords[4] = {&kAm, &kF, &kC, &kG};
  for (int bar = 0; bar < 4; ++bar) {
    pad_glide(w, bar * 16, *chords[bar], bar == 0 ? 26 : -1);
    bass_quarters(w, bar, *chords[bar], 36);
    hats_offbeat(w, bar, 16 + 2 * bar);
    const int tones[8] = {0, 1, 2, 3, 2, 1, 2, 1};
    pluck_figure(w, bar, *chords[bar], tones, 8, 2, 20);
  }
}

void pattern_2(Writer& w) {  // the rings move
  const Chord* chords[4] = {&kAm, &kF, &kC, &kG};
  for (int bar = 0; bar < 4; ++bar) {
    pad_glide(w, bar * 16, *chords[bar]);
    bass_eighths(w, bar, *chords[bar], 38);
    hats_eighths(w, bar, 22);
    half_time(w, bar);
    const int tones[8] = {0, 2, 1, 3, 0, 2, 1, 3};
    pluck_figure(w, bar, *chords[bar], tones, 8, 2, 18);
  }
  // Fill and pick-up into the theme.
  snare(w, 60, 30);
  snare(w, 62, 38);
  snare(w, 63, 44);
  const LeadNote pickup[] = {{56, "B-4", 4, false}, {60, "D-5", 2, false}, {62, "", 2, false}};
  lead_line(w, pickup, 3, 34);
}

const LeadNote kTheme[] = {{0, "E-5", 6, false},   {6, "D-5", 2, false},  {8, "C-5", 4, false},
                           {12, "B-4", 2, false},  {14, "C-5", 2, false}, {16, "A-4", 10, false},
                           {26, "G-4", 2, false},  {28, "A-4", 2, false}, {30, "C-5", 2, false},
                           {32, "G-5", 6, true},   {38, "E-5", 2, false}, {40, "D-5", 4, false},
                           {44, "C-5", 2, false},  {46, "D-5", 2, false}, {48, "B-4", 4, false},
                           {52, "D-5", 10, false}, {62, "", 2, false}};

void pattern_3(Writer& w) {  // main theme
  const Chord* chords[4] = {&kAm, &kF, &kC, &kG};
  // The pads are still sounding whichever pattern came before (2, 6 or this
  // one): they glide into the theme rather than restart under it.
  for (int bar = 0; bar < 4; ++bar) {
    pad_glide(w, bar * 16, *chords[bar], bar == 0 ? 22 : -1);
    bass_eighths(w, bar, *chords[bar], 40);
    hats_sixteenths(w, bar, 22, bar % 2 == 1);
    groove(w, bar, bar % 2 == 0);
    const int tones[8] = {3, 1, 2, 0, 3, 1, 2, 1};
    pluck_figure(w, bar, *chords[bar], tones, 8, 2, 13);
  }
  snare(w, 62, 30);  // a lift before the turn-around
  lead_line(w, kTheme, int(sizeof kTheme / sizeof kTheme[0]), 40);
}

void pattern_4(Writer& w) {  // the answer
  const Chord* chords[4] = {&kDm, &kAm, &kF, &kE};
  for (int bar = 0; bar < 4; ++bar) {
    pad_glide(w, bar * 16, *chords[bar]);
    bass_eighths(w, bar, *chords[bar], 40);
    hats_sixteenths(w, bar, 22, bar % 2 == 1);
    groove(w, bar, bar % 2 == 0);
    const int tones[8] = {0, 2, 3, 1, 0, 2, 3, 2};
    pluck_figure(w, bar, *chords[bar], tones, 8, 2, 13);
  }
  // The bass slides down into the last bar's E.
  w.at(47, kBass).volume_column = 0;  // a slide does not restart: nothing to release
  XmCell& slide = w.at(48, kBass);
  slide.instrument = 0;
  slide.effect = kTonePorta;
  slide.parameter = 0x20;
  const LeadNote line[] = {{0, "F-5", 6, false},  {6, "E-5", 2, false},   {8, "D-5", 4, false},
                           {12, "A-5", 4, true},  {16, "E-5", 10, false}, {26, "C-5", 2, false},
                           {28, "B-4", 2, false}, {30, "C-5", 2, false},  {32, "A-4", 4, false},
                           {36, "C-5", 4, false}, {40, "F-5", 6, true},   {46, "E-5", 2, false},
                           {48, "B-4", 4, false}, {52, "E-5", 4, false},  {56, "G#5", 8, true}};
  lead_line(w, line, int(sizeof line / sizeof line[0]), 40);
}

void pattern_5(Writer& w) {  // the build
  const Chord* chords[4] = {&kF, &kG, &kEm, &kAm};
  for (int bar = 0; bar < 4; ++bar) {
    pad_glide(w, bar * 16, *chords[bar], bar == 0 ? 18 : -1);
    // Fine volume slides: the pads rise by one every four rows.
    for (int r = bar * 16 + 4; r < bar * 16 + 16; r += 4)
      for (int v = 0; v < 3; ++v) w.effect(r, kPadLow + v, kExtended, 0xA1);
    bass_eighths(w, bar, *chords[bar], 40);
    pluck_shimmer(w, bar, *chords[bar], 16 + 2 * bar);
    if (bar < 3) {
      groove(w, bar, true);
      hats_eighths(w, bar, 20 + 2 * bar);
    } else {
      hats_sixteenths(w, bar, 26, false);
    }
  }
  // Snare roll: eighths, then sixteenths, growing louder.
  for (int i = 0; i < 4; ++i) snare(w, 48 + 2 * i, 24 + 4 * i);
  kick(w, 48);
  for (int i = 0; i < 8; ++i) snare(w, 56 + i, 36 + 3 * i);
  const LeadNote line[] = {{0, "A-5", 12, false},  {12, "G-5", 2, false}, {14, "F-5", 2, false},
                           {16, "G-5", 12, false}, {28, "F-5", 2, false}, {30, "D-5", 2, false},
                           {32, "E-5", 12, false}, {44, "D-5", 2, false}, {46, "B-4", 2, false},
                           {48, "C-5", 4, false},  {52, "E-5", 4, false}, {56, "A-5", 8, true}};
  lead_line(w, line, int(sizeof line / sizeof line[0]), 38);
  // The lead swells into the peak.
  for (int r = 48; r < 64; r += 4)
    w.at(r + 2, kLead).volume_column = uint8_t(kVolume + 40 + (r - 48) / 4);
}

void pattern_6(Writer& w) {  // the peak
  const Chord* chords[4] = {&kF, &kG, &kAm, &kE};
  for (int bar = 0; bar < 4; ++bar) {
    pad_glide(w, bar * 16, *chords[bar], bar == 0 ? 30 : -1);
    bass_eighths(w, bar, *chords[bar], 42);
    hats_sixteenths(w, bar, 24, true);
    if (bar < 3) groove(w, bar, true);
    const int tones[16] = {0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 3, 1, 2, 0, 2};
    if (bar < 3) pluck_figure(w, bar, *chords[bar], tones, 16, 1, 14);
  }
  pluck_shimmer(w, 3, kE, 18);
  kick(w, 48);
  snare(w, 52, 44);
  kick(w, 54, 50);
  // Multi retrig: one snare stroke repeated every second tick, each a little louder.
  snare(w, 56, 26);
  w.effect(56, kDrums, kMultiRetrig, 0x92);
  for (int r = 57; r < 64; ++r) {
    w.effect(r, kDrums, kMultiRetrig, 0);
    if (r % 2 == 0) w.at(r, kDrums).volume_column = uint8_t(kVolume + 26 + (r - 56) * 3);
  }
  const LeadNote line[] = {
      {0, "C-6", 6, false},  {6, "A-5", 2, false},  {8, "F-5", 4, false},  {12, "A-5", 2, false},
      {14, "C-6", 2, false}, {16, "D-6", 6, true},  {22, "B-5", 2, false}, {24, "G-5", 4, false},
      {28, "B-5", 2, false}, {30, "D-6", 2, false}, {32, "E-6", 8, false}, {40, "D-6", 2, false},
      {42, "C-6", 2, false}, {44, "B-5", 2, false}, {46, "A-5", 2, false}, {48, "G#5", 4, false},
      {52, "B-5", 4, false}, {56, "E-6", 6, true},  {62, "", 2, false}};
  lead_line(w, line, int(sizeof line / sizeof line[0]), 42);
  // The last note fades a little into the return of the theme.
  w.effect(60, kLead, kVolumeSlide, 0x02);
  w.effect(61, kLead, kVolumeSlide, 0);
}

// A held note dies away through the volume column, one step a row (the mixer
// ramps each change), reaching zero at the last row and then keyed off.
void fade_out(Writer& w, int channel, int first, int last, int volume, double rows_per_e) {
  for (int row = first; row < last; ++row) {
    const double v = double(volume) * std::exp(-double(row - first + 1) / rows_per_e);
    w.at(row, channel).volume_column = uint8_t(kVolume + std::lround(v));
  }
  w.at(last, channel).volume_column = kVolume;
  w.play(last + 1, channel, kKeyOff, 0);
}

void pattern_7(Writer& w) {  // the ending
  // One last A minor: the pads glide home from the G, the lead lands on the
  // tonic, a bell rings over them, and everything has died away before the
  // picture is black. The looped voices fade through the volume column, whose
  // last step (a 64th) still leaves them some 48 dB down, so they are gone
  // under the bell; the bell's own tail, a 16-bit wave that falls to zero,
  // is the last thing heard.
  pad_glide(w, 0, kAm, 22);
  for (int v = 0; v < 3; ++v) fade_out(w, kPadLow + v, 1, 12, 22, 3.2);
  const LeadNote last[] = {{0, "A-5", 14, false}};
  lead_line(w, last, 1, 40);
  fade_out(w, kLead, 2, 11, 40, 2.5);
  kick(w, 0, 60);
  hat_open(w, 0, 20);
  w.play(2, kHat, note("A-4"), kBellIns, 20);  // the hat has rung out by then
  w.play(0, kBass, note("A-2"), kBassIns, 44);
  fade_out(w, kBass, 1, 9, 44, 2.5);
  // The chord rolled upwards on the pluck.
  const int tones[4] = {0, 1, 2, 3};
  pluck_figure(w, 0, kAm, tones, 4, 1, 16);
}

XmInstrumentLayout instrument_with(const char* name, XmSampleLayout sample) {
  XmInstrumentLayout ins;
  ins.name = name;
  ins.samples.push_back(std::move(sample));
  return ins;
}

XmSampleLayout bell_sample() {
  XmSampleLayout s;
  s.name = "glass bell";
  s.values = synth_bell();
  s.sixteen_bit = true;
  return s;
}

XmSampleLayout sample_of(const char* name, const std::vector<int8_t>& data, uint8_t loop_type,
                       int8_t relative, uint8_t pan = 0x80) {
  XmSampleLayout s;
  s.name = name;
  s.loop_type = loop_type;
  if (loop_type != kLoopNone) s.loop_length = uint32_t(data.size());
  s.values.assign(data.begin(), data.end());  // 8-bit values
  s.relative_note = relative;
  s.pan = pan;
  return s;
}

std::vector<XmInstrumentLayout> instruments() {
  std::vector<XmInstrumentLayout> list(11);
  list[0] = instrument_with("kick", sample_of("sine drop + click", synth_kick(), kLoopNone, 12));
  list[1] = instrument_with("snare", sample_of("tone + noise", synth_snare(), kLoopNone, 12));
  list[2] = instrument_with("hat", sample_of("metal noise", synth_hat(), kLoopNone, 19, 0xA8));

  XmInstrumentLayout bass =
      instrument_with("bass", sample_of("soft saw", synth_bass(), kLoopForward, 24));
  bass.volume_envelope = {
      .points = {{0, 64}, {5, 44}, {18, 32}, {40, 0}}, .sustain = 2, .type = 1 | 2};
  bass.fadeout = 0x600;
  list[3] = bass;

  XmInstrumentLayout pad =
      instrument_with("pad", sample_of("three saws", synth_pad(), kLoopPingPong, 12));
  // Slow swell to a sustain, long release; the pan sways on a loop.
  pad.volume_envelope = {.points = {{0, 0}, {24, 40}, {56, 60}, {80, 64}, {140, 36}, {220, 0}},
                         .sustain = 3,
                         .type = 1 | 2};
  pad.panning_envelope = {
      .points = {{0, 32}, {60, 42}, {120, 32}, {180, 22}, {240, 32}}, .loop_end = 4, .type = 1 | 4};
  pad.vibrato_type = 0;
  pad.vibrato_sweep = 60;
  pad.vibrato_depth = 3;
  pad.vibrato_rate = 6;
  pad.fadeout = 0x100;
  list[4] = pad;

  list[5].name = "Quandrel";  // empty instruments: the credits
  list[6].name = "music made from source";

  XmInstrumentLayout lead =
      instrument_with("lead", sample_of("saw + square", synth_lead(), kLoopForward, 12));
  lead.volume_envelope = {
      .points = {{0, 52}, {3, 64}, {12, 54}, {30, 0}}, .sustain = 2, .type = 1 | 2};
  lead.vibrato_type = 0;
  lead.vibrato_sweep = 40;
  lead.vibrato_depth = 5;
  lead.vibrato_rate = 14;
  lead.fadeout = 0x400;
  list[7] = lead;

  list[8].name = "for the show: tune in";

  XmInstrumentLayout pluck =
      instrument_with("pluck", sample_of("plucked string", synth_pluck(), kLoopNone, 12));
  pluck.fadeout = 0x800;
  list[9] = pluck;

  list[10] = instrument_with("bell", bell_sample());
  for (XmInstrumentLayout& ins : list) {
    if (ins.samples.empty()) ins.header_size = 29;  // the header of an instrument without samples
  }
  return list;
}

}  // namespace

XmModuleLayout show_song_build() {
  XmModuleLayout m;
  m.name = "Quandrel";
  m.tracker = "quandrel-assetgen";
  m.channel_count = kChannels;
  m.speed = 6;
  m.bpm = 125;
  m.restart_position = 0;
  m.order = {0, 1, 2, 3, 4, 5, 6, 3, 3, 7};
  m.patterns.assign(8, xm_pattern(64, kChannels));
  void (*const builders[8])(Writer&) = {pattern_0, pattern_1, pattern_2, pattern_3,
                                        pattern_4, pattern_5, pattern_6, pattern_7};
  for (int i = 0; i < 8; ++i) {
    Writer w{m, i};
    builders[i](w);
  }
  m.instruments = instruments();
  return m;
}
