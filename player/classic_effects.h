#pragma once
// The effects of the ProTracker and Scream Tracker 3 replays that the XM
// replay lacks, and their quirks: row processing and tick effects call in
// here for what they do not handle themselves, each behaviour asked of the
// song's replay profile.

#include "player/song.h"

// The cell as the replay reads it: where the profile shares one memory among
// D, E, F, I, J, K, L, Q, R and S, a parameter of 0 takes the last non-zero
// one. On the row (first_tick) the memory is kept; the later ticks read the
// parameter the row took.
PatternCell cell_for_replay(const Song* song, Channel* channel, const PatternCell& cell,
                            bool first_tick);

// What the effects numbered past the XM letters do on the row (Axx speed,
// Txx tempo, S3M slides, fine vibrato, S6x), and of E7x.
void channel_row_effect_classic(Song* song, Channel* channel, const PatternCell& cell);
// What they do on the later ticks.
void channel_tick_effect_classic(Song* song, Channel* channel, const PatternCell& cell);

// What the row does after its effects, where the profile says so: a note cut
// (^^, a key-off in the model) stops the voice; a new note restarts the
// vibrato and tremolo waveforms unless E4x/E7x asked to keep them.
void channel_row_classic_after(const Song* song, Channel* channel, const PatternCell& cell);

// Holds the period within the limits of the profile's tracker after a slide
// (Scream Tracker 3's: a slide up to 0 or below cuts the note).
void channel_hold_period(const Song* song, Channel* channel);

// The period the voice plays (before the period offset): the channel's, or
// where Scream Tracker 3's limits hold, no higher a pitch than period 64.
int32_t channel_played_period(const Song* song, const Channel* channel);

// What the song does once every channel has had its row, where the profile
// says so: a break or jump drops the row's pattern delay.
void song_row_classic_after(Song* song);

// A note that starts again on a later tick of the row begins at the held
// sample offset, where the profile holds one.
void channel_restart_at_held_offset(const Song* song, Channel* channel);

// Jxy where the profile plays it from the note: on this tick the note, +x
// or +y semitones (the tick count modulo 3), from Scream Tracker 3's period
// of that note, whatever slides did to the channel's period.
void channel_arpeggio_from_note(const Song* song, Channel* channel, const Sample* sample,
                                uint8_t parameter);

// Whether the cell delays its note (EDx, x > 0).
bool cell_delays_note(const PatternCell& cell);

// Scream Tracker 3's period of a 0-based note (octave x 12 + semitone) for a
// sample: 8363 x 16 x (the octave-0 period >> octave) / C-4 speed. A sample
// without a speed (not from an S3M) counts as 8363 Hz.
int32_t st3_period(int32_t note, const Sample& sample);
