#pragma once
// The voice table: 256 sound sources of the mixer.

#include <cstdint>

#include "player/song.h"

constexpr int kVoiceCount = 256;
constexpr int32_t kFineFullScale = 255 * 256;  // full scale of a voice with fine levels

struct Voice {
  Voice* next;
  Voice* prev;
  int32_t index;  // 0..255
  int32_t volume;
  int32_t pan;
  uint32_t start_offset;
  Sample* sample;  // null: silent
  // Side volumes: 0..255 of full scale, or 0..kFineFullScale for a voice
  // with fine levels.
  uint16_t left_volume;
  uint16_t right_volume;
  uint32_t position;  // 32.32 play position: whole frames first
  uint32_t position_fraction;
  uint32_t step_fraction;  // 32.32 step: fraction first
  uint32_t step;
  int32_t direction;  // 1 forward, 2 backward
  // The voice has crossed its loop's end (or turned) since it started: the
  // frames before the loop start now play as the loop's end (a forward loop)
  // or mirrored (ping-pong) to an interpolation that reads them.
  uint8_t looped;
  // Ramp state, owned by the mixer, in the units of the side volumes.
  uint16_t ramp_seen_left;
  uint16_t ramp_seen_right;
  uint16_t current_left;
  uint16_t current_right;
  float ramp_step_left;
  float ramp_step_right;
  uint32_t ramp_remaining;
  // Filter state, owned by the mixer: the cutoff, resonance and mixing rate
  // (negative for the extended range) its coefficients were computed for,
  // the coefficients, and the filter's last two outputs (held to its clip
  // range).
  int32_t filter_seen_cutoff;
  int32_t filter_seen_rate;
  uint8_t filter_seen_resonance;
  double filter_a0;
  double filter_b0;
  double filter_b1;
  double filter_y1;
  double filter_y2;
  uint8_t equal_power;  // sides by the square root of the pan (a replay profile's pan law)
  // Volume and sides in steps 256 times finer: the volume 0..32640 for the
  // channel's 0..127.5, full scale kFineFullScale (a replay profile's switch).
  uint8_t fine_levels;
  // Frames a new ramp of this voice lasts; 0: the mixer's short ramp.
  int32_t ramp_frames;
  int32_t fade_owner;  // a spare voice fading a channel's old note out: channel + 1; else 0
  int32_t fade_ticks;  // ticks since that fade began
  // A sample that takes over where the playing one reaches its loop's end
  // (or its end), from its own loop start; one without a loop stops the
  // voice there (ProTracker's instrument swap). Null: none; a start or stop
  // clears it.
  Sample* queued_sample;
  // Resonant low-pass, set by the replay: the cutoff as Impulse Tracker
  // computes it, cutoff 0..127 times (256 + filter envelope -256..255), so
  // 0..65024; -1: no filter. Resonance 0..127.
  int32_t filter_cutoff = -1;
  uint8_t filter_resonance;
  uint8_t filter_restart;  // set on a new note: the filter's history starts at zero
};

// The channel whose mute silences the voice: the one whose old note it fades
// out, else its own index.
inline int32_t voice_channel(const Voice* voice) {
  return voice->fade_owner != 0 ? voice->fade_owner - 1 : voice->index;
}

extern Voice* g_voices;        // kVoiceCount voices while the player is open
extern ListLink g_voice_list;  // sentinel; all voices in index order

int32_t voice_start(int32_t index, Sample* sample);  // index, or -1
// The frames of a 5 ms ramp at the mixing rate, for voices that ramp
// across a tick otherwise.
int32_t voice_quick_ramp_frames();
bool voice_stop(int32_t index);
bool voice_set_frequency(Voice* voice, int32_t hz);
bool voice_set_volume(Voice* voice, int32_t volume);
bool voice_set_pan(Voice* voice, int32_t pan);

// Hands what the voice is playing to the spare voice `spare`, which fades it
// out over the mixer's ramp, and leaves the voice to start again from
// silence. False when the voice is silent (there is nothing to fade).
bool voice_fade_to(Voice* voice, Voice* spare);
// Counts a tick of the fades on the voices from `first` on and frees those
// whose fade has ended: two ticks after it began (a tick is longer than the
// mixer's ramp), or once at rest within one step of silence.
void voice_release_faded(int32_t first);
// A voice from `first` on that plays nothing, or null when all play.
Voice* voice_spare(int32_t first);
