#pragma once
// Channel operations shared by row processing and tick effects: periods,
// envelopes, the volume column, portamento, vibrato, tremor, and the push of
// a channel's state to its voice.
//
// Every row and every tick of a channel ends with channel_auto_vibrato and
// then channel_update_voice, in that order.

#include <cstdint>

#include "player/envelope.h"
#include "player/period.h"
#include "player/song.h"

// Limits that keep malformed modules inside their arrays. Valid modules never
// reach them, so they change nothing for those.
constexpr int kKeymapNotes = 96;           // notes 0..95 have a keymap entry
constexpr int32_t kPeriodLimit = 1 << 24;  // periods saturate at +-2^24

// Sets the channel up for a newly given instrument: the sample's volume and
// pan, fresh envelopes, no key-off, no fade, auto-vibrato and tremor reset.
void channel_reset(Channel* channel, const Sample* sample);

// channel_reset for the instrument the channel plays, where the profile keeps
// the envelopes that instrument has off as they stood.
void channel_start_instrument(const Song* song, Channel* channel, const Sample* sample);

// The volume envelope's value the voice hears: full for an envelope the
// playing instrument has off, where the profile keeps its state; in 256ths
// where the profile hears the fractions.
int32_t channel_volume_envelope_value(const Song* song, const Channel* channel);

// One row's or tick's step of the instrument's volume and panning envelopes
// (those that are on and not finished) and, once the note is released, of
// its fadeout.
void channel_step_envelopes(const Song* song, Channel* channel, const Instrument* instrument);

// The period a note starts at: 64 units a semitone on the linear table,
// Amiga periods otherwise; the sample's finetune in sixteenths of a
// semitone where the profile says so.
int32_t channel_note_period(const Song* song, int32_t real_note, int32_t finetune);

// Where instruments wait for a note: a retrigger (Rxy, E9x) starts the
// channel's last note again with the instrument the cells named last, at
// the note's own period; nothing before the channel's first note.
void channel_start_note_again(const Song* song, Channel* channel);

// A release: the envelopes go on past their sustain and the fadeout runs.
// Without a volume envelope the note is silenced, or where the profile says
// so its volume is set to 0.
void channel_key_off(const Song* song, Channel* channel, const Instrument* instrument);

// The row-time meaning of a volume-column byte.
void channel_volume_column(Channel* channel, uint8_t value);

// One step of tone portamento, vibrato (the position is advanced by the
// caller), the instrument's auto-vibrato, and tremor.
void channel_tone_porta(Channel* channel);
void channel_vibrato(Channel* channel);
void channel_vibrato_advance(Channel* channel);
void channel_auto_vibrato(Channel* channel, const Instrument* instrument);
void channel_tremor(Channel* channel);
// Where tremor acts on its own counter: a note that tremor left off stays
// silent after the effect until its volume is set again or an instrument
// number gives it back (a note or retrigger without one stays silent).
// On a row's first tick a Txy cell keeps it silent too: the effect acts on
// the later ticks only.
void channel_tremor_hold(Channel* channel, const PatternCell& cell, bool first_tick);
// Where the profile plays tremolo: the swing it last gave is heard until the
// volume changes or an instrument number gives it back (a note without one
// keeps it); on later ticks of a 7xy row the effect gives it anew.
void channel_tremolo_hold(Channel* channel, const PatternCell& cell, bool first_tick);
// 256 sin(pi q / 32) for q in 0..31: the vibrato's wave, also the tremolo's.
int32_t vibrato_sine_value(int32_t q);

// Where the profile counts Rxy from row to row: one tick's count, and at the
// interval the restart with its volume change (the volume column's volume or
// pan, when the cell has one, is set again).
void channel_multi_retrig_ft2(const Song* song, Channel* channel, const PatternCell& cell);
// Where the profile asks for glissando and E3x turned it on: the period of
// the semitone nearest to the sliding period, as the sounding period.
void channel_glissando(const Song* song, Channel* channel);
// The last 0-based note (after the relative note) that plays where the
// profile checks the range: A#9.
constexpr int32_t kLastPlayedNote = 118;

// Slides with their limits: volume 0..64 and pan 0..255.
void channel_volume_slide(Channel* channel);  // effects 5, 6, A with volume_slide
void channel_add_volume(Channel* channel, int32_t delta);
void channel_add_pan(Channel* channel, int32_t delta);
// Adds to the period, saturating at +-kPeriodLimit so that runaway slides
// in long songs cannot overflow.
void channel_add_period(Channel* channel, int32_t delta);
// A portamento's slide of the period: channel_add_period, or where the
// profile keeps periods 16-bit, the tracker's limits and wrap.
void channel_slide_period(const Song* song, Channel* channel, int32_t delta);

// Pushes what update_flags names to the channel's voice. sample is the sample
// the row or tick selected.
void channel_update_voice(Channel* channel, Sample* sample, const Song* song);

// The voice volume the channel's state gives: volume, envelope, fade and
// the song's global volume.
int32_t channel_voice_level(const Channel* channel, const Song* song);
// Where the profile asks, a global volume changed during a row or tick
// (from global_before) reaches every channel's voice at once.
void channel_global_volume_heard(Song* song, int32_t global_before);

// ---- Shared by row processing and tick effects ----

// The channel's instrument and the sample its note selects. Instruments not
// below instrument_count give g_dummy_instrument and g_dummy_sample; keymap
// slots of 16 or more, and null slots, give g_dummy_sample.
struct ChannelSelection {
  const Instrument* instrument;
  Sample* sample;
};
ChannelSelection channel_select(const Song* song, const Channel* channel);

// Rxy (Qxy in IT): the volume after a retrigger, for the code of the upper
// nibble (8 and 0: unchanged); the caller limits it to 0..64.
int32_t retrig_volume(int32_t code, int32_t volume);
