// The Impulse Tracker replay.
//
// A note's sound is a "playing note" (ItNote): its instrument and sample,
// volume, pan, pitch, envelopes, fade and filter. Channel c's note is
// notes[c] and plays on voice c; when a new note comes and the instrument's
// new note action says the old one goes on, the old ItNote and its voice
// are copied to a background slot, where the note runs its envelopes and
// fade until it ends. Effects act on the channel's own note only.
//
// Pitches are kept as IT keeps them: a frequency in Hz with linear slides
// (slid by 2^(n/768) for n 64ths of a semitone), or a period (14317456 / Hz,
// slid in steps of 4 units a parameter unit) with Amiga slides.
#include "player/it_replay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "player/channel.h"
#include "player/it_song.h"
#include "player/player.h"
#include "player/voice.h"

const ReplayProfile kReplayImpulseTracker = {.name = "it"};

namespace {

constexpr int32_t kFadeFull = 1024;
constexpr int64_t kPeriodBase = 14317456;  // 1712 * 8363: period times Hz
constexpr int32_t kMinPeriod = 1;
constexpr int32_t kMaxPeriod = 0x7FFFFFFF / 4;
constexpr int32_t kMaxFrequency = 0x7FFFFFFF / 4;

// Letters as the cells store them.
enum ItLetter : uint8_t {
  kA = 1,
  kB,
  kC,
  kD,
  kE,
  kF,
  kG,
  kH,
  kI,
  kJ,
  kK,
  kL,
  kM,
  kN,
  kO,
  kP,
  kQ,
  kR,
  kS,
  kT,
  kU,
  kV,
  kW,
  kX,
  kY,
  kZ
};

struct EnvelopeCursor {
  int32_t tick;  // position on the envelope's ticks
  bool on;       // S77..S7C may switch it
  bool ended;    // past the last point with no loop
};

struct ItNote {
  bool active;
  const ItInstrument* instrument;  // null in sample mode
  const ItSample* sample;
  int32_t note;            // 0..119, after the note map
  int32_t pitch;           // Hz (linear) or period (Amiga)
  int32_t volume;          // 0..64
  int32_t channel_volume;  // 0..64, the channel's as the note left it
  int32_t pan;             // 0..64
  bool surround;
  bool released;  // note off: sustain loops end
  bool fading;
  bool cut;      // SCx or ^^^ silenced it: an instrument number alone starts it again
  int32_t fade;  // 0..1024
  EnvelopeCursor volume_env;
  EnvelopeCursor pan_env;
  EnvelopeCursor pitch_env;
  int32_t auto_vibrato_position;
  int32_t auto_vibrato_depth;  // 8.8 ramped toward the sample's depth
  int32_t cutoff;              // 0..127
  int32_t resonance;           // 0..127
  int32_t owner;               // the channel that started it
  int32_t random_volume;       // the instrument's variation, percent of the volume
  int32_t random_pan;
};

struct ItChannelState {
  int32_t instrument;  // 1-based, 0 none yet
  int32_t last_note;   // 0..119, the cell's note before the map
  bool has_played;     // a note has started on the channel
  int32_t volume;      // note volume as set on the channel, 0..64
  int32_t channel_volume;
  int32_t pan;  // 0..64
  bool surround;
  int32_t porta_target;
  // Memories.
  uint8_t volume_slide;  // D, K, L
  uint8_t volume_column_slide;
  uint8_t porta;                // E, F (and G, where the compatible-Gxx flag links them)
  uint8_t volume_column_porta;  // the row's volume-column slide, from that memory
  uint8_t tone_porta;
  uint8_t vibrato_speed;
  uint8_t vibrato_depth;  // in 1/4 of H's units (U's)
  uint8_t vibrato_waveform;
  int32_t vibrato_position;
  uint8_t tremolo_speed;
  uint8_t tremolo_depth;
  uint8_t tremolo_waveform;
  int32_t tremolo_position;
  uint8_t panbrello_speed;
  uint8_t panbrello_depth;
  uint8_t panbrello_waveform;
  int32_t panbrello_position;
  int32_t panbrello_value;
  uint8_t tremor;
  int32_t tremor_count;
  bool tremor_off;
  uint8_t arpeggio;
  uint8_t channel_volume_slide;
  uint8_t offset;
  int32_t offset_high;
  uint8_t pan_slide;
  uint8_t retrig;
  int32_t retrig_count;
  uint8_t tempo_slide;
  uint8_t global_volume_slide;
  uint8_t s_memory;
  int32_t loop_row;
  int32_t loop_count;
  int32_t nna_override;  // -1: the instrument's
  int32_t cutoff;        // the channel's filter, as Zxx and instruments set it
  int32_t resonance;
  // The row's running effects.
  uint8_t effect;
  uint8_t parameter;
  int32_t volume_column;    // -1 none
  int32_t vibrato_offset;   // this tick's vibrato, in 64ths of a semitone
  int32_t arpeggio_offset;  // semitones
  int32_t tremolo_offset;
  int32_t cut_tick;    // SCx: -1 none
  int32_t delay_tick;  // SDx: -1 none
  PatternCell delayed;
  bool porta_active;
};

struct ItPlay {
  ItNote notes[kVoiceCount];
  ItChannelState channels[kItChannels];
  int32_t linear_table[256 * 4];  // 65536 * 2^(i/768), i = 0..1023
  uint32_t random;
};

ItPlay* play_of(const Song* song) {
  return song->it != nullptr ? static_cast<ItPlay*>(song->it->play) : nullptr;
}

bool old_effects(const Song* song) {
  return (song->it->flags & kItFlagOldEffects) != 0;
}

bool instrument_mode(const Song* song) {
  return (song->it->flags & kItFlagInstruments) != 0;
}

bool linear_slides(const Song* song) {
  return (song->it->flags & kItFlagLinearSlides) != 0;
}

// A deterministic sequence for random variations and the random waveform.
int32_t random_next(ItPlay* play, int32_t range) {
  play->random = play->random * 1103515245u + 12345u;
  return range > 0 ? int32_t((play->random >> 16) % uint32_t(range)) : 0;
}

// ---- Pitch ----

int32_t slide_factor(const ItPlay* play, int32_t units) {
  return play->linear_table[std::clamp(units, 0, 1023)];
}

// The pitch moved by units 64ths of a semitone (positive: higher).
int32_t pitch_moved(const Song* song, const ItPlay* play, int32_t pitch, int32_t units) {
  if (linear_slides(song)) {
    int64_t f = pitch;
    while (units > 0) {
      const int32_t step = std::min(units, 1023);
      f = (f * slide_factor(play, step)) >> 16;
      units -= step;
    }
    while (units < 0) {
      const int32_t step = std::min(-units, 1023);
      f = (f << 16) / slide_factor(play, step);
      units += step;
    }
    return int32_t(std::clamp<int64_t>(f, 1, kMaxFrequency));
  }
  return std::clamp(pitch - units, kMinPeriod, kMaxPeriod);
}

// The pitch a note starts at: C-5 (60) plays at the sample's C5 speed.
int32_t pitch_of_note(const Song* song, int32_t note, uint32_t c5_speed) {
  const double hz = double(c5_speed) * std::exp2(double(note - 60) / 12.0);
  if (linear_slides(song)) return int32_t(std::clamp(std::lround(hz), 1L, long{kMaxFrequency}));
  return int32_t(
      std::clamp(std::lround(double(kPeriodBase) / hz), long{kMinPeriod}, long{kMaxPeriod}));
}

int32_t hz_of_pitch(const Song* song, int32_t pitch) {
  if (linear_slides(song)) return pitch;
  return int32_t(std::min<int64_t>(kPeriodBase / std::max(pitch, 1), kMaxFrequency));
}

// Slides toward target by units; true on arrival.
bool pitch_toward(const Song* song, const ItPlay* play, int32_t* pitch, int32_t target,
                  int32_t units) {
  const bool up = linear_slides(song) ? target > *pitch : target < *pitch;
  const int32_t moved = pitch_moved(song, play, *pitch, up ? units : -units);
  const bool passed = linear_slides(song) ? (up ? moved >= target : moved <= target)
                                          : (up ? moved <= target : moved >= target);
  *pitch = passed ? target : moved;
  return passed;
}

// ---- Waveforms: 256 steps a cycle, -64..64 ----

int32_t waveform_value(ItPlay* play, uint8_t waveform, int32_t position) {
  position &= 255;
  switch (waveform & 3) {
    case 1: return 64 - (position >> 1);         // ramp down
    case 2: return position < 128 ? 64 : -64;    // square
    case 3: return random_next(play, 129) - 64;  // random
    default:
      return int32_t(
          std::lround(64.0 * std::sin(double(position) * 3.14159265358979323846 / 128.0)));
  }
}

// ---- Envelopes ----

// The envelope's value at the cursor, times 256 (volume 0..64, pan and pitch
// -32..32), then the cursor moved on a tick.
int32_t envelope_step(const ItEnvelope& e, EnvelopeCursor* c, bool released) {
  const int32_t n = e.points;
  if (n == 0) return 0;
  int32_t value;
  const int32_t t = c->tick;
  if (t <= e.tick[0]) {
    value = e.value[0] * 256;
  } else if (t >= e.tick[n - 1]) {
    value = e.value[n - 1] * 256;
  } else {
    int32_t k = 0;
    while (k + 1 < n && e.tick[k + 1] <= t) ++k;
    const int32_t t0 = e.tick[k];
    const int32_t t1 = e.tick[k + 1];
    const int32_t v0 = e.value[k] * 256;
    const int32_t v1 = e.value[k + 1] * 256;
    value = t1 > t0 ? v0 + (v1 - v0) * (t - t0) / (t1 - t0) : v1;
  }
  // Move on, looping at the sustain loop while held, else at the loop.
  int32_t next = t + 1;
  if ((e.flags & kItEnvelopeSustain) != 0 && !released) {
    if (next > e.tick[e.sustain_end]) next = e.tick[e.sustain_start];
  } else if ((e.flags & kItEnvelopeLoop) != 0) {
    if (next > e.tick[e.loop_end]) next = e.tick[e.loop_start];
  } else if (next > e.tick[n - 1]) {
    next = e.tick[n - 1];
    c->ended = true;
  }
  c->tick = next;
  return value;
}

bool envelope_on(const ItEnvelope& e, const EnvelopeCursor& c) {
  return c.on && e.points > 0;
}

// ---- Voices ----

Voice* voice_of(int32_t index) {
  return g_voices != nullptr ? &g_voices[index] : nullptr;
}

void note_stop(ItPlay* play, int32_t index) {
  play->notes[index].active = false;
  if (g_voices != nullptr) voice_stop(index);
}

// A background slot: a free voice above the channels, else the quietest
// background voice, cut.
int32_t background_slot(const Song* song, ItPlay* play) {
  if (g_voices == nullptr) return -1;
  int32_t quietest = -1;
  int32_t level = INT32_MAX;
  for (int32_t i = song->channel_count; i < kVoiceCount; ++i) {
    if (!play->notes[i].active || g_voices[i].sample == nullptr) {
      play->notes[i].active = false;
      return i;
    }
    const int32_t v = g_voices[i].left_volume + g_voices[i].right_volume;
    if (v < level) {
      level = v;
      quietest = i;
    }
  }
  if (quietest >= 0) note_stop(play, quietest);
  return quietest;
}

// Moves channel c's note to a background voice, where it goes on; the
// channel's voice then starts its next note from silence.
int32_t note_to_background(const Song* song, ItPlay* play, int32_t c) {
  Voice* from = voice_of(c);
  if (!play->notes[c].active || from == nullptr || from->sample == nullptr) return -1;
  const int32_t slot = background_slot(song, play);
  if (slot < 0) return -1;
  Voice* to = voice_of(slot);
  Voice* const next = to->next;
  Voice* const prev = to->prev;
  *to = *from;
  to->next = next;
  to->prev = prev;
  to->index = slot;
  to->fade_owner = c + 1;
  to->fade_ticks = 0;
  play->notes[slot] = play->notes[c];
  from->current_left = 0;
  from->current_right = 0;
  from->ramp_remaining = 0;
  from->sample = nullptr;
  play->notes[c].active = false;
  return slot;
}

// A released note's sample leaves its sustain loop for its own loop, from
// where it plays, forward unless that loop is ping-pong too.
void sustain_loop_leave(int32_t index, const ItNote& n) {
  Voice* voice = voice_of(index);
  if (voice == nullptr || n.sample == nullptr || n.sample->sustained == nullptr ||
      voice->sample != n.sample->sustained)
    return;
  voice->sample = n.sample->sound;
  if (n.sample->sound->loop_mode != kLoopPingPong) voice->direction = 1;
}

// A note held again (a tone portamento with an instrument number after its
// release) loops on its sample's sustain loop once more.
void sustain_loop_return(int32_t index, const ItNote& n) {
  Voice* voice = voice_of(index);
  if (voice == nullptr || n.sample == nullptr || n.sample->sustained == nullptr ||
      voice->sample != n.sample->sound)
    return;
  const Sample* held = n.sample->sustained;
  voice->sample = n.sample->sustained;
  if (voice->position >= held->loop_start + held->loop_length) {
    voice->position = held->loop_start;
    voice->position_fraction = 0;
  }
  if (held->loop_mode != kLoopPingPong) voice->direction = 1;
}

// The actions on an old note: 0 cut, 1 continue, 2 note off, 3 fade.
void note_release(ItNote* n);

void note_act(ItPlay* play, int32_t index, int32_t action) {
  ItNote& n = play->notes[index];
  switch (action) {
    case kItNnaCut: {
      // Cut, over the mixer's short ramp: the voice falls silent and stops
      // at the next tick.
      n.volume = 0;
      n.fade = 0;
      n.fading = true;
      break;
    }
    case kItNnaNoteOff:
      note_release(&n);
      sustain_loop_leave(index, n);
      break;
    case kItNnaNoteFade: n.fading = true; break;
    default: break;
  }
}

void note_release(ItNote* n) {
  n->released = true;
  const ItInstrument* ins = n->instrument;
  if (ins == nullptr) return;
  // Without a volume envelope, or with one that loops, a release fades.
  if (!envelope_on(ins->volume, n->volume_env) || (ins->volume.flags & kItEnvelopeLoop) != 0)
    n->fading = true;
}

// The final volume of a note, 0..32640 (a fine-level voice's full volume
// at its centre).
int32_t note_level(const Song* song, ItNote* n, const ItChannelState* ch, int32_t envelope) {
  const ItSample* s = n->sample;
  int64_t v = int64_t{std::clamp(n->volume + (ch != nullptr ? ch->tremolo_offset : 0), 0, 64)};
  v = v * n->channel_volume;                            // 0..4096
  v = v * (s != nullptr ? s->global_volume : 64) >> 6;  // sample global volume
  if (n->instrument != nullptr) v = v * n->instrument->global_volume >> 7;
  v = v * std::clamp(song->global_volume, 0, 128) >> 7;
  v = v * envelope >> 14;  // envelope 0..64 * 256
  v = v * n->fade >> 10;
  // Mix volume: 128 is full; the show's mixer has voices at 32640 full.
  v = v * song->it->mix_volume >> 7;
  return int32_t(std::clamp<int64_t>(v * 32640 / 4096 * 2, 0, kFineFullScale));
}

void voice_push(const Song* song, ItPlay* play, int32_t index, const ItChannelState* ch) {
  ItNote& n = play->notes[index];
  Voice* voice = voice_of(index);
  if (voice == nullptr || !n.active) return;
  if (voice->sample == nullptr) {
    n.active = false;
    return;
  }
  const ItInstrument* ins = n.instrument;
  voice->fine_levels = 1;
  voice->equal_power = 0;
  voice->ramp_frames = 0;
  // Envelopes.
  int32_t volume_env = 64 * 256;
  int32_t pan_env = 0;
  int32_t pitch_env = 0;
  bool filter_env = false;
  if (ins != nullptr) {
    if (envelope_on(ins->volume, n.volume_env)) {
      volume_env = envelope_step(ins->volume, &n.volume_env, n.released);
      if (n.volume_env.ended) n.fading = true;
    }
    if (envelope_on(ins->pan, n.pan_env)) pan_env = envelope_step(ins->pan, &n.pan_env, n.released);
    if (envelope_on(ins->pitch, n.pitch_env)) {
      pitch_env = envelope_step(ins->pitch, &n.pitch_env, n.released);
      filter_env = (ins->pitch.flags & kItEnvelopeFilter) != 0;
    }
  }
  if (n.fading) {
    n.fade -= ins != nullptr ? ins->fadeout : kFadeFull;
    if (ins != nullptr && ins->fadeout == 0 && n.volume == 0) n.fade = 0;
    n.fade = std::max(n.fade, 0);
  }
  const int32_t level = note_level(song, &n, ch, volume_env);
  voice_set_volume(voice, level);
  if (n.fade == 0 && n.fading) {
    // Silent for good: the voice ramps down and stops at the next tick.
    if (voice->left_volume == 0 && voice->right_volume == 0 && voice->current_left == 0 &&
        voice->current_right == 0) {
      note_stop(play, index);
      return;
    }
  }
  // Pan: the note's, the panbrello, the envelope (within the room to either
  // side), and the song's separation.
  int32_t pan = n.pan + (ch != nullptr ? ch->panbrello_value : 0);
  pan = std::clamp(pan, 0, 64) * 256;
  pan += pan_env * (32 * 256 - std::abs(pan - 32 * 256)) / (32 * 256);
  pan = std::clamp(pan, 0, 64 * 256);
  pan = 32 * 256 + (pan - 32 * 256) * song->it->separation / 128;
  if (n.surround || (song->it->flags & kItFlagStereo) == 0) pan = 32 * 256;
  voice_set_pan(voice, std::min(pan / 64, 255));
  // Pitch: vibrato, arpeggio, envelope and auto-vibrato.
  int32_t units = 0;
  if (ch != nullptr) units += ch->vibrato_offset + 64 * ch->arpeggio_offset;
  if (!filter_env) units += pitch_env / 8;  // -32..32 is -16..16 semitones
  if (n.sample != nullptr && n.sample->vibrato_depth != 0) {
    const ItSample& s = *n.sample;
    n.auto_vibrato_depth = std::min(n.auto_vibrato_depth + s.vibrato_rate, s.vibrato_depth * 256);
    const int32_t wave = waveform_value(play, uint8_t(s.vibrato_type == 1 ? 1 : s.vibrato_type),
                                        n.auto_vibrato_position);
    units += wave * (n.auto_vibrato_depth >> 8) / 64;
    n.auto_vibrato_position += s.vibrato_speed;
  }
  const int32_t pitch = units != 0 ? pitch_moved(song, play, n.pitch, units) : n.pitch;
  voice_set_frequency(voice, hz_of_pitch(song, pitch));
  // Filter.
  const int32_t cutoff = std::clamp(n.cutoff, 0, 127);
  const int32_t env = filter_env ? std::clamp(pitch_env / 32, -256, 255) : 0;
  const bool filtered = filter_env || cutoff < 127 || n.resonance > 0;
  voice->filter_cutoff = filtered ? cutoff * (256 + env) : -1;
  voice->filter_resonance = uint8_t(std::clamp(n.resonance, 0, 127));
}

// ---- Notes ----

// The instrument and sample a cell's note selects, and the note they play.
struct Selection {
  const ItInstrument* instrument;
  const ItSample* sample;
  int32_t note;
};

Selection selection_of(const Song* song, int32_t number, int32_t note) {
  const ItModule& it = *song->it;
  Selection s{nullptr, nullptr, note};
  if (number < 1) return s;
  if (instrument_mode(song)) {
    if (number > int32_t(it.instruments.size())) return s;
    const ItInstrument& ins = it.instruments[size_t(number - 1)];
    s.instrument = &ins;
    s.note = ins.note_map[note];
    const int32_t sample = ins.sample_map[note];
    if (sample >= 1 && sample <= int32_t(it.samples.size()))
      s.sample = &it.samples[size_t(sample - 1)];
    return s;
  }
  if (number <= int32_t(it.samples.size())) s.sample = &it.samples[size_t(number - 1)];
  return s;
}

void envelopes_reset(ItNote* n, const ItNote* old, bool same_instrument) {
  const ItInstrument* ins = n->instrument;
  auto reset = [&](EnvelopeCursor* c, const EnvelopeCursor* was, const ItEnvelope* e) {
    const bool carry = ins != nullptr && (e->flags & kItEnvelopeCarry) != 0 && same_instrument &&
                       old != nullptr && old->active;
    if (carry) {
      *c = *was;
      return;
    }
    c->tick = 0;
    c->ended = false;
    c->on = ins != nullptr && (e->flags & kItEnvelopeOn) != 0;
  };
  if (ins == nullptr) {
    n->volume_env = n->pan_env = n->pitch_env = EnvelopeCursor{};
    return;
  }
  reset(&n->volume_env, old != nullptr ? &old->volume_env : nullptr, &ins->volume);
  reset(&n->pan_env, old != nullptr ? &old->pan_env : nullptr, &ins->pan);
  reset(&n->pitch_env, old != nullptr ? &old->pitch_env : nullptr, &ins->pitch);
}

// The duplicate check of the new note's instrument against the channel's
// background notes.
void duplicates_check(const Song* song, ItPlay* play, int32_t c, const Selection& sel) {
  const ItInstrument* ins = sel.instrument;
  if (ins == nullptr || ins->duplicate_check == kItDctOff) return;
  for (int32_t i = song->channel_count; i < kVoiceCount; ++i) {
    ItNote& n = play->notes[i];
    if (!n.active || n.owner != c || n.instrument != ins) continue;
    bool same = false;
    switch (ins->duplicate_check) {
      case kItDctNote: same = n.note == sel.note && n.sample == sel.sample; break;
      case kItDctSample: same = n.sample == sel.sample; break;
      default: same = true; break;
    }
    if (!same) continue;
    const int32_t action = ins->duplicate_action == 0   ? kItNnaCut
                           : ins->duplicate_action == 1 ? kItNnaNoteOff
                                                        : kItNnaNoteFade;
    note_act(play, i, action);
  }
}

// The channel's playing note meets a new one: its new note action.
void old_note_handle(const Song* song, ItPlay* play, int32_t c) {
  ItChannelState& ch = play->channels[c];
  ItNote& old = play->notes[c];
  if (!old.active) return;
  int32_t action = kItNnaCut;
  if (old.instrument != nullptr) action = old.instrument->new_note_action;
  if (ch.nna_override >= 0) action = ch.nna_override;
  if (action == kItNnaCut) {
    // The old sound fades over the short ramp on a background voice.
    const int32_t slot = note_to_background(song, play, c);
    if (slot >= 0) {
      play->notes[slot].fade = 0;
      play->notes[slot].fading = true;
      voice_set_volume(voice_of(slot), 0);
    }
    return;
  }
  const int32_t slot = note_to_background(song, play, c);
  if (slot >= 0) note_act(play, slot, action);
}

void note_start(Song* song, ItPlay* play, int32_t c, const Selection& sel, bool restart_only) {
  ItChannelState& ch = play->channels[c];
  ItNote& n = play->notes[c];
  const ItNote old = n;
  if (!restart_only) {
    duplicates_check(song, play, c, sel);
    old_note_handle(song, play, c);
  } else if (voice_of(c) != nullptr) {
    voice_fade_to(voice_of(c), nullptr);
  }
  ch.nna_override = -1;
  n = ItNote{};
  n.active = true;
  n.owner = c;
  n.instrument = sel.instrument;
  n.sample = sel.sample;
  n.note = sel.note;
  n.pitch = pitch_of_note(song, sel.note, sel.sample->c5_speed);
  n.volume = ch.volume;
  n.channel_volume = ch.channel_volume;
  n.pan = ch.pan;
  // The pitch-pan separation moves the note's pan from the channel's, by
  // the key played (before the note map).
  if (sel.instrument != nullptr && sel.instrument->pitch_pan_separation != 0)
    n.pan = std::clamp(n.pan + (ch.last_note - sel.instrument->pitch_pan_centre) *
                                   sel.instrument->pitch_pan_separation / 8,
                       0, 64);
  n.surround = ch.surround;
  n.fade = kFadeFull;
  n.cutoff = ch.cutoff;
  n.resonance = ch.resonance;
  envelopes_reset(&n, &old, old.instrument == sel.instrument);
  Voice* voice = voice_of(c);
  if (voice == nullptr) return;
  Sample* sound = sel.sample->sustained != nullptr ? sel.sample->sustained : sel.sample->sound;
  uint32_t offset = uint32_t(ch.offset) * 256 + uint32_t(ch.offset_high) * 65536;
  if (ch.effect != kO) offset = 0;
  if (offset >= sound->length) offset = old_effects(song) ? sound->length : 0;
  voice->start_offset = offset;
  voice->filter_restart = 1;
  voice_start(c, sound);
  if (offset >= sound->length && sound->length > 0) voice->sample = nullptr;
  ch.vibrato_position = (ch.vibrato_waveform & 4) != 0 ? ch.vibrato_position : 0;
  ch.tremolo_position = (ch.tremolo_waveform & 4) != 0 ? ch.tremolo_position : 0;
  ch.retrig_count = 0;
  ch.tremor_count = 0;
  ch.tremor_off = false;
}

// A tone portamento with an instrument number that names another sample:
// the voice goes on with that sample, where it was (from its start when
// past the new one's end).
void porta_sample_change(int32_t index, ItNote* n, const Selection& sel) {
  n->sample = sel.sample;
  n->instrument = sel.instrument;
  Voice* voice = voice_of(index);
  if (voice == nullptr || voice->sample == nullptr) return;
  Sample* sound = sel.sample->sustained != nullptr ? sel.sample->sustained : sel.sample->sound;
  voice->sample = sound;
  if (voice->position >= sound->loop_start + sound->loop_length) {
    voice->position = 0;
    voice->position_fraction = 0;
  }
  voice->direction = 1;
}

// A note's start from the channel's cell values: the instrument's defaults
// where the cell names one.
void cell_note(Song* song, ItPlay* play, int32_t c, const PatternCell& cell) {
  ItChannelState& ch = play->channels[c];
  ItNote& n = play->notes[c];
  const bool has_note = it_cell_has_note(cell);
  if (cell.instrument != 0) ch.instrument = cell.instrument;
  if (has_note) ch.last_note = cell.note - 1;
  const Selection sel = selection_of(song, ch.instrument, ch.last_note);
  if (cell.instrument != 0 && sel.sample != nullptr) {
    // An instrument number gives its sample's volume.
    ch.volume = sel.sample->volume;
    if (sel.instrument != nullptr) {
      if ((sel.instrument->filter_cutoff & 0x80) != 0)
        ch.cutoff = sel.instrument->filter_cutoff & 0x7F;
      if ((sel.instrument->filter_resonance & 0x80) != 0)
        ch.resonance = sel.instrument->filter_resonance & 0x7F;
    }
    if (!has_note && n.active) {
      // Alone, beside a note that fades or was released, it starts its
      // envelopes and fadeout again, and holds it once more.
      n.volume = ch.volume;
      if ((n.fading && n.fade > 0) || n.released) {
        envelopes_reset(&n, nullptr, false);
        n.fading = false;
        n.fade = kFadeFull;
        n.released = false;
        sustain_loop_return(c, n);
      }
    }
  }
  // An instrument number alone where the note was cut or has ended plays
  // the channel's last note again.
  const bool again = !has_note && cell.instrument != 0 && (!n.active || n.cut) &&
                     ch.last_note >= 0 && ch.has_played;
  if (!has_note && !again) return;
  if (sel.sample == nullptr || sel.sample->sound == nullptr || sel.sample->sound->length == 0) {
    // No sample under the note: the old one is cut (as a note cut).
    if (instrument_mode(song) && sel.instrument != nullptr) return;
    return;
  }
  const bool porta =
      ch.effect == kG || ch.effect == kL || (ch.volume_column >= 193 && ch.volume_column <= 202);
  if (porta && n.active) {
    ch.porta_target = pitch_of_note(song, sel.note, sel.sample->c5_speed);
    ch.porta_active = true;
    if (cell.instrument != 0) {
      n.volume = ch.volume;
      n.pan = ch.pan;
      n.fade = kFadeFull;
      n.fading = false;
      envelopes_reset(&n, nullptr, false);
      if (sel.sample != n.sample) porta_sample_change(c, &n, sel);
      if (!n.released) sustain_loop_return(c, n);
    }
    return;
  }
  // Every note takes the default pans, the instrument's and then the
  // sample's, where they are set.
  if (sel.instrument != nullptr && (sel.instrument->default_pan & 0x80) == 0) {
    ch.pan = sel.instrument->default_pan;
    ch.surround = false;
  }
  if ((sel.sample->default_pan & 0x80) != 0) {
    ch.pan = sel.sample->default_pan & 0x7F;
    ch.surround = false;
  }
  note_start(song, play, c, sel, false);
  ch.has_played = true;
  ItNote& fresh = play->notes[c];
  // Random variations of volume and pan.
  if (sel.instrument != nullptr) {
    if (sel.instrument->random_volume != 0) {
      const int32_t r =
          random_next(play, 2 * sel.instrument->random_volume + 1) - sel.instrument->random_volume;
      fresh.volume = std::clamp(fresh.volume + fresh.volume * r / 100, 0, 64);
    }
    if (sel.instrument->random_pan != 0) {
      const int32_t r =
          random_next(play, 2 * sel.instrument->random_pan + 1) - sel.instrument->random_pan;
      fresh.pan = std::clamp(fresh.pan + r, 0, 64);
    }
  }
}

// ---- Effects ----

void volume_add(int32_t* volume, int32_t delta, int32_t top = 64) {
  *volume = std::clamp(*volume + delta, 0, top);
}

// Dxy's meaning on a tick: fine slides on the first, plain ones after.
int32_t volume_slide_delta(uint8_t p, bool first_tick) {
  const int32_t x = p >> 4;
  const int32_t y = p & 15;
  if (y == 0x0F && x != 0) return first_tick ? x : 0;   // DxF fine up
  if (x == 0x0F && y != 0) return first_tick ? -y : 0;  // DFy fine down
  if (first_tick) return 0;
  if (y == 0) return x;
  if (x == 0) return -y;
  return 0;
}

void channel_volume_set(ItPlay* play, int32_t c, int32_t volume) {
  play->channels[c].volume = volume;
  play->notes[c].volume = volume;
}

void volume_slide(ItPlay* play, int32_t c, bool first_tick) {
  ItChannelState& ch = play->channels[c];
  const int32_t delta = volume_slide_delta(ch.volume_slide, first_tick);
  if (delta == 0) return;
  int32_t v = ch.volume;
  volume_add(&v, delta);
  channel_volume_set(play, c, v);
}

void porta_slide(Song* song, ItPlay* play, int32_t c, int32_t units) {
  ItNote& n = play->notes[c];
  if (!n.active) return;
  n.pitch = pitch_moved(song, play, n.pitch, units);
}

// E (down) and F (up): xx * 4 units a tick after the first; EFx and EEx fine
// on the first tick.
void porta_effect(Song* song, ItPlay* play, int32_t c, bool up, bool first_tick) {
  const uint8_t p = play->channels[c].parameter;  // after the memory
  int32_t units = 0;
  if (p >= 0xF0) {
    units = first_tick ? 4 * (p & 15) : 0;
  } else if (p >= 0xE0) {
    units = first_tick ? (p & 15) : 0;
  } else {
    units = first_tick ? 0 : 4 * p;
  }
  if (units != 0) porta_slide(song, play, c, up ? units : -units);
}

void tone_porta(Song* song, ItPlay* play, int32_t c, int32_t speed) {
  ItChannelState& ch = play->channels[c];
  ItNote& n = play->notes[c];
  if (!n.active || !ch.porta_active || speed == 0) return;
  if (pitch_toward(song, play, &n.pitch, ch.porta_target, 4 * speed)) ch.porta_active = false;
}

void vibrato(ItPlay* play, int32_t c, int32_t depth_shift, bool old_fx) {
  ItChannelState& ch = play->channels[c];
  const int32_t wave = waveform_value(play, ch.vibrato_waveform, ch.vibrato_position);
  int32_t delta = wave * ch.vibrato_depth * depth_shift / 64;
  if (old_fx) delta = -delta * 2;
  // The volume column's vibrato beside Hxy adds to it (twice as deep).
  ch.vibrato_offset += delta;
  ch.vibrato_position += 4 * ch.vibrato_speed;
}

void tremolo(ItPlay* play, int32_t c) {
  ItChannelState& ch = play->channels[c];
  const int32_t wave = waveform_value(play, ch.tremolo_waveform, ch.tremolo_position);
  ch.tremolo_offset = wave * ch.tremolo_depth / 16;
  ch.tremolo_position += 4 * ch.tremolo_speed;
}

void panbrello(ItPlay* play, int32_t c) {
  ItChannelState& ch = play->channels[c];
  const int32_t wave = waveform_value(play, ch.panbrello_waveform, ch.panbrello_position);
  ch.panbrello_value = wave * ch.panbrello_depth / 64;
  ch.panbrello_position += ch.panbrello_speed;
}

void tremor(const Song* song, ItPlay* play, int32_t c) {
  ItChannelState& ch = play->channels[c];
  int32_t on = ch.tremor >> 4;
  int32_t off = ch.tremor & 15;
  if (old_effects(song)) {
    ++on;
    ++off;
  } else {
    on = std::max(on, 1);
    off = std::max(off, 1);
  }
  if (ch.tremor_count <= 0) {
    ch.tremor_off = !ch.tremor_off;
    ch.tremor_count = ch.tremor_off ? off : on;
  }
  --ch.tremor_count;
  ch.tremolo_offset = ch.tremor_off ? -64 : 0;
}

void retrig(Song* song, ItPlay* play, int32_t c) {
  ItChannelState& ch = play->channels[c];
  ItNote& n = play->notes[c];
  const int32_t interval = std::max(ch.retrig & 15, 1);
  if (++ch.retrig_count < interval) return;
  ch.retrig_count = 0;
  if (!n.active || n.sample == nullptr) return;
  channel_volume_set(play, c, std::clamp(retrig_volume(ch.retrig >> 4, ch.volume), 0, 64));
  // The sample starts again; envelopes, fade and pitch go on.
  Voice* voice = voice_of(c);
  if (voice == nullptr) return;
  Sample* sound =
      n.sample->sustained != nullptr && !n.released ? n.sample->sustained : n.sample->sound;
  voice_fade_to(voice, nullptr);
  voice->start_offset = 0;
  voice_start(c, sound);
  (void)song;
}

void global_volume_slide(Song* song, uint8_t p, bool first_tick) {
  const int32_t delta = volume_slide_delta(p, first_tick);
  if (delta != 0) song->global_volume = std::clamp(song->global_volume + delta, 0, 128);
}

void pan_slide(ItPlay* play, int32_t c, bool first_tick) {
  ItChannelState& ch = play->channels[c];
  // P0x slides right, Px0 left; PxF and PFx are fine.
  const int32_t delta = -volume_slide_delta(ch.pan_slide, first_tick);
  if (delta == 0) return;
  ch.pan = std::clamp(ch.pan + delta, 0, 64);
  ch.surround = false;
  play->notes[c].pan = ch.pan;
  play->notes[c].surround = false;
}

void channel_volume_slide(ItPlay* play, int32_t c, bool first_tick) {
  ItChannelState& ch = play->channels[c];
  const int32_t delta = volume_slide_delta(ch.channel_volume_slide, first_tick);
  if (delta == 0) return;
  ch.channel_volume = std::clamp(ch.channel_volume + delta, 0, 64);
  play->notes[c].channel_volume = ch.channel_volume;
}

// Effect memories on the row: a parameter of 0 takes the last.
void memories_take(const Song* song, ItChannelState* ch) {
  uint8_t& p = ch->parameter;
  auto keep = [&](uint8_t* memory) {
    if (p != 0) *memory = p;
    p = *memory;
  };
  const bool linked_g = (song->it->flags & kItFlagCompatibleGxx) != 0;
  switch (ch->effect) {
    case kD:
    case kK:
    case kL: keep(&ch->volume_slide); break;
    case kE:
    case kF:
      keep(&ch->porta);
      if (linked_g) ch->tone_porta = ch->porta;
      break;
    case kG:
      if (linked_g) {
        keep(&ch->porta);
        ch->tone_porta = ch->porta;
      } else {
        keep(&ch->tone_porta);
      }
      break;
    case kI: keep(&ch->tremor); break;
    case kJ: keep(&ch->arpeggio); break;
    case kN: keep(&ch->channel_volume_slide); break;
    case kO: keep(&ch->offset); break;
    case kP: keep(&ch->pan_slide); break;
    case kQ: keep(&ch->retrig); break;
    case kS: keep(&ch->s_memory); break;
    case kT:
      if (p != 0) ch->tempo_slide = p;
      if (p < 0x20) p = ch->tempo_slide;
      break;
    case kW: keep(&ch->global_volume_slide); break;
    case kH:
    case kU:
      if ((p >> 4) != 0) ch->vibrato_speed = p >> 4;
      if ((p & 15) != 0) ch->vibrato_depth = uint8_t((p & 15) * (ch->effect == kH ? 4 : 1));
      break;
    case kR:
      if ((p >> 4) != 0) ch->tremolo_speed = p >> 4;
      if ((p & 15) != 0) ch->tremolo_depth = p & 15;
      break;
    case kY:
      if ((p >> 4) != 0) ch->panbrello_speed = p >> 4;
      if ((p & 15) != 0) ch->panbrello_depth = p & 15;
      break;
    default: break;
  }
}

void s_effect_row(Song* song, ItPlay* play, int32_t c, bool* loop_jumped) {
  ItChannelState& ch = play->channels[c];
  const int32_t x = ch.parameter >> 4;
  const int32_t y = ch.parameter & 15;
  switch (x) {
    case 0x3: ch.vibrato_waveform = uint8_t(y & 3); break;
    case 0x4: ch.tremolo_waveform = uint8_t(y & 3); break;
    case 0x5: ch.panbrello_waveform = uint8_t(y & 3); break;
    case 0x6: song->pattern_delay += y; break;  // extra ticks on this row
    case 0x7:
      if (y <= 2) {
        // Past notes of the channel: cut, off, fade.
        for (int32_t i = song->channel_count; i < kVoiceCount; ++i) {
          if (play->notes[i].active && play->notes[i].owner == c)
            note_act(play, i, y == 0 ? kItNnaCut : y == 1 ? kItNnaNoteOff : kItNnaNoteFade);
        }
      } else if (y <= 6) {
        ch.nna_override = y - 3;
        if (play->notes[c].active && play->notes[c].instrument != nullptr) {
          // Sets the playing note's action too: kept in the override until
          // the next note.
        }
      } else if (y <= 12) {
        ItNote& n = play->notes[c];
        const bool on = (y & 1) == 0;
        EnvelopeCursor* cursor = y <= 8 ? &n.volume_env : y <= 10 ? &n.pan_env : &n.pitch_env;
        cursor->on = on;
      }
      break;
    case 0x8:
      ch.pan = std::min(y * 64 / 15, 64);
      ch.surround = false;
      play->notes[c].pan = ch.pan;
      play->notes[c].surround = false;
      break;
    case 0x9:
      if (y == 1) {
        ch.surround = true;
        play->notes[c].surround = true;
      }
      break;
    case 0xA: ch.offset_high = y; break;
    case 0xB:
      if (y == 0) {
        ch.loop_row = song->row;
      } else if (!*loop_jumped) {
        if (ch.loop_count == 0) {
          ch.loop_count = y;
        } else {
          --ch.loop_count;
        }
        if (ch.loop_count > 0) {
          song->next_row = ch.loop_row;
          // A loop start past the pattern's end (left there by a loop that
          // ended on its last row) goes on to the next pattern.
          const Pattern* pattern = song_pattern_at(song, song->order_position);
          if (pattern != nullptr && ch.loop_row >= song_pattern_rows(song, pattern)) {
            song->next_row = 0;
            song->next_order_position = song->order_position + 1;
            if (song->next_order_position >= song->song_length) {
              song->next_order_position = 0;
              song->looped = 1;
            }
          }
          *loop_jumped = true;
        } else {
          ch.loop_row = song->row + 1;
        }
      }
      if (song->channels != nullptr) {
        song->channels[c].loop_row = ch.loop_row;
        song->channels[c].loop_count = ch.loop_count;
      }
      break;
    case 0xC: ch.cut_tick = y == 0 ? 1 : y; break;
    case 0xE:
      if (song->pattern_delay < song->speed) song->pattern_delay += song->speed * y;
      break;
    default: break;
  }
}

void z_macro(ItPlay* play, int32_t c) {
  ItChannelState& ch = play->channels[c];
  const int32_t p = ch.parameter;
  if (p < 0x80) {
    ch.cutoff = p;
  } else if (p < 0x90) {
    ch.resonance = (p & 15) * 8;
  } else {
    return;
  }
  play->notes[c].cutoff = ch.cutoff;
  play->notes[c].resonance = ch.resonance;
}

// The volume column's pitch slides and tone portamento write the memories
// the effect column reads, before it reads them.
void volume_column_memory(const Song* song, ItChannelState* ch, const PatternCell& cell) {
  int32_t v = 0;
  if (!it_cell_volume(cell, &v)) return;
  const bool linked_g = (song->it->flags & kItFlagCompatibleGxx) != 0;
  if (v >= 105 && v <= 124) {
    const int32_t x = (v - 105) % 10;
    if (x != 0) ch->porta = uint8_t(4 * x);
    if (linked_g) ch->tone_porta = ch->porta;
  } else if (v >= 193 && v <= 202) {
    static constexpr uint8_t kPortaSpeeds[10] = {0, 1, 4, 8, 16, 32, 64, 96, 128, 255};
    const uint8_t speed = kPortaSpeeds[v - 193];
    if (speed != 0) {
      ch->tone_porta = speed;
      if (linked_g) ch->porta = speed;
    }
  }
}

// The volume column on the first tick.
void volume_column_row(ItPlay* play, int32_t c) {
  ItChannelState& ch = play->channels[c];
  const int32_t v = ch.volume_column;
  if (v < 0) return;
  if (v <= 64) {
    channel_volume_set(play, c, v);
  } else if (v <= 84) {
    const int32_t x = (v - 65) % 10;
    if (x != 0) ch.volume_column_slide = uint8_t(x);
    int32_t vol = ch.volume;
    volume_add(&vol, v <= 74 ? ch.volume_column_slide : -ch.volume_column_slide);
    channel_volume_set(play, c, vol);
  } else if (v <= 104) {
    const int32_t x = (v - 85) % 10;
    if (x != 0) ch.volume_column_slide = uint8_t(x);
  } else if (v <= 124) {
    ch.volume_column_porta = ch.porta;
  } else if (v >= 128 && v <= 192) {
    ch.pan = v - 128;
    ch.surround = false;
    play->notes[c].pan = ch.pan;
    play->notes[c].surround = false;
  } else if (v >= 193 && v <= 202) {
    // Its memory was taken before the effect's (volume_column_memory).
  } else if (v >= 203 && v <= 212) {
    const int32_t x = v - 203;
    if (x != 0) ch.vibrato_depth = uint8_t(x * 4);
  }
}

void volume_column_tick(Song* song, ItPlay* play, int32_t c) {
  ItChannelState& ch = play->channels[c];
  const int32_t v = ch.volume_column;
  if (v >= 85 && v <= 104) {
    int32_t vol = ch.volume;
    volume_add(&vol, v <= 94 ? ch.volume_column_slide : -ch.volume_column_slide);
    channel_volume_set(play, c, vol);
  } else if (v >= 105 && v <= 124) {
    porta_slide(song, play, c, v <= 114 ? -4 * ch.volume_column_porta : 4 * ch.volume_column_porta);
  } else if (v >= 193 && v <= 202) {
    tone_porta(song, play, c, ch.tone_porta);
  } else if (v >= 203 && v <= 212) {
    vibrato(play, c, 1, old_effects(song));
  }
}

// The effect column on the first tick (after the note).
void effect_row(Song* song, ItPlay* play, int32_t c, bool* jumped, bool* broke, bool* loop_jumped) {
  ItChannelState& ch = play->channels[c];
  const uint8_t p = ch.parameter;
  switch (ch.effect) {
    case kA:
      if (p != 0) song->speed = p;
      break;
    case kB:
      song->next_order_position = p < song->song_length ? p : 0;
      if (!*broke) song->next_row = 0;
      *jumped = true;
      break;
    case kC:
      song->next_row = p;
      if (!*jumped) song->next_order_position = song->order_position + 1;
      if (song->next_order_position >= song->song_length) song->next_order_position = 0;
      *broke = true;
      break;
    case kD: volume_slide(play, c, true); break;
    case kE: porta_effect(song, play, c, false, true); break;
    case kF: porta_effect(song, play, c, true, true); break;
    case kH:
    case kU:
      if (!old_effects(song)) vibrato(play, c, ch.effect == kH ? 1 : 1, false);
      break;
    case kK: volume_slide(play, c, true); break;
    case kL: volume_slide(play, c, true); break;
    case kM:
      if (p <= 64) {
        ch.channel_volume = p;
        play->notes[c].channel_volume = p;
      }
      break;
    case kN: channel_volume_slide(play, c, true); break;
    case kP: pan_slide(play, c, true); break;
    case kS: s_effect_row(song, play, c, loop_jumped); break;
    case kT:
      if (p >= 0x20) song_set_bpm(song, p);
      break;
    case kV:
      if (p <= 128) song->global_volume = p;
      break;
    case kW: global_volume_slide(song, p, true); break;
    case kX:
      ch.pan = p * 64 / 255;
      ch.surround = false;
      play->notes[c].pan = ch.pan;
      play->notes[c].surround = false;
      break;
    case kZ: z_macro(play, c); break;
    case kI: tremor(song, play, c); break;
    case kR: tremolo(play, c); break;
    case kY: panbrello(play, c); break;
    default: break;
  }
}

void effect_tick(Song* song, ItPlay* play, int32_t c) {
  ItChannelState& ch = play->channels[c];
  const uint8_t p = ch.parameter;
  switch (ch.effect) {
    case kD: volume_slide(play, c, false); break;
    case kE: porta_effect(song, play, c, false, false); break;
    case kF: porta_effect(song, play, c, true, false); break;
    case kG: tone_porta(song, play, c, ch.tone_porta); break;
    case kH:
    case kU: vibrato(play, c, 1, old_effects(song)); break;
    case kI: tremor(song, play, c); break;
    case kJ: {
      const int32_t step = song->tick % 3;
      ch.arpeggio_offset = step == 0 ? 0 : step == 1 ? (ch.arpeggio >> 4) : (ch.arpeggio & 15);
      break;
    }
    case kK:
      vibrato(play, c, 1, old_effects(song));
      volume_slide(play, c, false);
      break;
    case kL:
      tone_porta(song, play, c, ch.tone_porta);
      volume_slide(play, c, false);
      break;
    case kN: channel_volume_slide(play, c, false); break;
    case kP: pan_slide(play, c, false); break;
    case kQ: retrig(song, play, c); break;
    case kR: tremolo(play, c); break;
    case kT:
      if (p < 0x10) {
        song_set_bpm(song, std::max(song->bpm - (p & 15), 32));
      } else if (p < 0x20) {
        song_set_bpm(song, std::min(song->bpm + (p & 15), 255));
      }
      break;
    case kW: global_volume_slide(song, p, false); break;
    case kY: panbrello(play, c); break;
    default: break;
  }
}

// The cell's note column, instrument and volume column, and the effect's
// first tick (at the row's start, or at a note delay's tick).
void cell_play(Song* song, ItPlay* play, int32_t c, const PatternCell& cell, bool* jumped,
               bool* broke, bool* loop_jumped) {
  ItChannelState& ch = play->channels[c];
  int32_t v = 0;
  ch.volume_column = it_cell_volume(cell, &v) ? v : -1;
  if (it_cell_has_note(cell) || cell.instrument != 0) cell_note(song, play, c, cell);
  ItNote& n = play->notes[c];
  switch (cell.note) {
    case kItNoteOff:
      if (n.active) note_release(&n);
      if (n.active) sustain_loop_leave(c, n);
      // In sample mode a sample without a sustain loop stops.
      if (n.active && n.instrument == nullptr && n.sample != nullptr &&
          n.sample->sustained == nullptr)
        n.fading = true;
      break;
    case kItNoteCut:
      if (n.active) note_act(play, c, kItNnaCut);
      break;
    case kItNoteFade:
      if (n.active) n.fading = true;
      break;
    default: break;
  }
  volume_column_row(play, c);
  effect_row(song, play, c, jumped, broke, loop_jumped);
  if (ch.effect == kG || ch.effect == kL || (ch.volume_column >= 193 && ch.volume_column <= 202)) {
    // A tone portamento without a note keeps going to the last target.
  }
}

void channel_row(Song* song, ItPlay* play, int32_t c, const PatternCell& cell, bool* jumped,
                 bool* broke, bool* loop_jumped) {
  ItChannelState& ch = play->channels[c];
  ch.effect = cell.effect;
  ch.parameter = cell.parameter;
  ch.vibrato_offset = 0;
  ch.arpeggio_offset = 0;
  ch.tremolo_offset = 0;
  ch.cut_tick = -1;
  ch.delay_tick = -1;
  ch.delayed = PatternCell{};
  if (ch.effect != kY) ch.panbrello_value = 0;
  memories_take(song, &ch);
  volume_column_memory(song, &ch, cell);
  if (ch.effect == kS && (ch.parameter >> 4) == 0xD) {
    const int32_t y = ch.parameter & 15;
    ch.delay_tick = y == 0 ? 1 : y;
    ch.delayed = cell;
    return;
  }
  if (ch.effect != kQ) ch.retrig_count = 0;
  cell_play(song, play, c, cell, jumped, broke, loop_jumped);
}

void notes_push(Song* song, ItPlay* play) {
  for (int32_t i = 0; i < kVoiceCount; ++i) {
    ItNote& n = play->notes[i];
    if (!n.active) continue;
    const ItChannelState* ch = i < song->channel_count ? &play->channels[i] : nullptr;
    if (ch != nullptr) {
      n.channel_volume = ch->channel_volume;
    }
    voice_push(song, play, i, ch);
  }
}

}  // namespace

bool it_replay_start(Song* song) {
  if (song->it == nullptr) return false;
  auto* play = static_cast<ItPlay*>(std::calloc(1, sizeof(ItPlay)));
  if (play == nullptr) return false;
  for (int32_t i = 0; i < 1024; ++i)
    play->linear_table[i] = int32_t(std::lround(65536.0 * std::exp2(double(i) / 768.0)));
  play->random = 0x1234567u;
  for (int32_t c = 0; c < kItChannels; ++c) {
    ItChannelState& ch = play->channels[c];
    const uint8_t pan = song->it->channel_pan[c];
    ch.pan = (pan & 0x7F) == 100 ? 32 : (pan & 0x7F);
    ch.surround = (pan & 0x7F) == 100;
    ch.channel_volume = song->it->channel_volume[c];
    ch.nna_override = -1;
    ch.cutoff = 127;
    ch.resonance = 0;
    ch.cut_tick = -1;
    ch.delay_tick = -1;
    ch.volume_column = -1;
  }
  song->it->play = play;
  return true;
}

void it_replay_stop(Song* song) {
  if (song->it == nullptr) return;
  std::free(song->it->play);
  song->it->play = nullptr;
}

void it_process_row(Song* song) {
  song->next_order_position = -1;
  song->next_row = -1;
  ItPlay* play = play_of(song);
  if (play == nullptr) return;
  const PatternCell* cells = song_row_cells(song);
  bool jumped = false;
  bool broke = false;
  bool loop_jumped = false;
  if (cells != nullptr) {
    // A channel the header disables plays nothing.
    for (int32_t c = 0; c < song->channel_count; ++c) {
      if ((song->it->channel_pan[c] & 0x80) == 0)
        channel_row(song, play, c, cells[c], &jumped, &broke, &loop_jumped);
    }
  }
  notes_push(song, play);
}

void it_process_tick(Song* song) {
  ItPlay* play = play_of(song);
  if (play == nullptr) return;
  bool jumped = false;
  bool broke = false;
  bool loop_jumped = false;
  const int32_t tick = song->tick % std::max(song->speed, 1);
  for (int32_t c = 0; c < song->channel_count; ++c) {
    ItChannelState& ch = play->channels[c];
    ch.vibrato_offset = 0;
    ch.arpeggio_offset = 0;
    if (ch.effect != kI) ch.tremolo_offset = 0;
    if (ch.delay_tick >= 0 && song->tick == ch.delay_tick) {
      cell_play(song, play, c, ch.delayed, &jumped, &broke, &loop_jumped);
      ch.delay_tick = -1;
      continue;
    }
    if (ch.delay_tick >= 0) continue;
    effect_tick(song, play, c);
    volume_column_tick(song, play, c);
    if (ch.cut_tick >= 0 && song->tick == ch.cut_tick) {
      ch.volume = 0;
      play->notes[c].volume = 0;
      play->notes[c].cut = true;
    }
  }
  (void)tick;
  notes_push(song, play);
}
