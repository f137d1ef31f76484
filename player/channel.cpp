// Channel operations: the arithmetic that row processing and tick effects
// share, and the one place where a channel's state reaches its voice.
#include "player/channel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "player/classic_effects.h"
#include "player/voice.h"

namespace {

// The sine factors are used as they stand.
constexpr double kVibratoAngle = 0.049087375;        // about pi / 64
constexpr double kAutoVibratoAngle = 0.01227184375;  // about pi / 256

// The sine waves take few distinct arguments, tick after tick: each value is
// computed as below once per thread and looked up after that, the same value
// as computing it again.
int32_t vibrato_sine(int32_t q) {  // q: 0..31
  thread_local int32_t values[32];
  thread_local bool ready = false;
  if (!ready) {
    for (int32_t i = 0; i < 32; ++i)
      values[i] = static_cast<int32_t>(256 * std::sin(2 * kVibratoAngle * i));
    ready = true;
  }
  return values[q];
}

int32_t auto_vibrato_sine(int32_t p) {
  thread_local int32_t values[256];
  thread_local bool ready = false;
  if (p < 0 || p > 255) return static_cast<int32_t>(64 * std::sin(2 * kAutoVibratoAngle * p));
  if (!ready) {
    for (int32_t i = 0; i < 256; ++i)
      values[i] = static_cast<int32_t>(64 * std::sin(2 * kAutoVibratoAngle * i));
    ready = true;
  }
  return values[p];
}

int32_t clamp_volume(int32_t v) {
  return std::clamp(v, 0, 64);
}
int32_t clamp_pan(int32_t v) {
  return std::clamp(v, 0, 255);
}

Voice* channel_voice_entry(const Channel* channel) {
  if (g_voices == nullptr || channel->voice_index < 0 || channel->voice_index >= kVoiceCount) {
    return nullptr;
  }
  return &g_voices[channel->voice_index];
}

}  // namespace

void channel_tremor_hold(Channel* channel, const PatternCell& cell, bool first_tick) {
  if (channel->tremor_muted == 0 || (cell.effect == kEffectTremor && !first_tick)) return;
  // An instrument number gives the volume back; a note or a retrigger
  // without one keeps the note silenced.
  const bool instrument_given =
      cell.instrument != 0 && (first_tick || (channel->update_flags & kUpdateRestart) != 0);
  if (channel->volume != channel->tremor_muted_volume || instrument_given) {
    channel->tremor_muted = 0;
    return;
  }
  channel->volume_offset = -channel->volume;
  channel->update_flags |= kUpdateVolume;
}

void channel_tremolo_hold(Channel* channel, const PatternCell& cell, bool first_tick) {
  if (channel->tremolo_held == 0 || (cell.effect == kEffectTremolo && !first_tick)) return;
  // An instrument number gives the volume back; a note without one keeps
  // the swing.
  const bool instrument_given =
      cell.instrument != 0 && (first_tick || (channel->update_flags & kUpdateRestart) != 0);
  if (channel->volume != channel->tremolo_held_volume || instrument_given) {
    channel->tremolo_held = 0;
    return;
  }
  channel->volume_offset = channel->tremolo_held_offset;
  channel->update_flags |= kUpdateVolume;
}

int32_t vibrato_sine_value(int32_t q) {
  return vibrato_sine(q & 31);
}

void channel_reset(Channel* channel, const Sample* sample) {
  // A sample volume above 64 (malformed file) is played at 64.
  channel->volume = std::min<int32_t>(sample->volume, 64);
  channel->pan = clamp_pan(sample->pan);
  EnvelopeState& v = channel->volume_env;
  v.value = 64;
  v.point = 0;
  v.tick = 0;
  v.step = 0;
  v.finished = 0;
  v.held = 0;
  EnvelopeState& p = channel->panning_env;
  p.value = 32;
  p.point = 0;
  p.tick = 0;
  p.step = 0;
  p.finished = 0;
  p.held = 0;
  channel->key_off = 0;
  channel->fadeout_volume = 65536;
  channel->auto_vibrato_sweep = 0;
  channel->auto_vibrato_position = 0;
  if ((channel->waveform & 0x0F) < 4) channel->vibrato_position = 0;
  channel->tremor_count = 0;
  channel->tremor_position = 0;
  channel->retrig_count = 0;
  channel->update_flags |= kUpdateVolume | kUpdatePan | kUpdateQuickRamp;
}

void channel_start_instrument(const Song* song, Channel* channel, const Sample* sample) {
  const EnvelopeState volume = channel->volume_env;
  const EnvelopeState panning = channel->panning_env;
  channel_reset(channel, sample);
  const ReplayProfile& profile = song_replay_profile(song);
  const Instrument* instrument = channel_select(song, channel).instrument;
  channel->fadeout_speed = instrument->fadeout;
  // The tremolo's cycle starts again too, unless E7x's bit 2 keeps it.
  if (profile.tremolo_acts && (channel->waveform & 0x40) == 0) channel->tremolo_position = 0;
  if (!profile.envelopes_kept_while_off) return;
  if ((instrument->volume_type & 1) == 0) channel->volume_env = volume;
  if ((instrument->panning_type & 1) == 0) channel->panning_env = panning;
}

// In 256ths where the profile hears the fractions, else 0..64.
int32_t channel_volume_envelope_value(const Song* song, const Channel* channel) {
  const ReplayProfile& profile = song_replay_profile(song);
  const int32_t unit = profile.envelope_fractions_heard ? 256 : 1;
  if (profile.envelopes_kept_while_off &&
      (channel_select(song, channel).instrument->volume_type & 1) == 0) {
    return kEnvelopeTop * unit;
  }
  if (profile.envelope_fractions_heard) return envelope_fine_value(channel->volume_env);
  return channel->volume_env.value;
}

namespace {

// The pan the voice hears: the channel's, moved by the panning envelope.
int32_t channel_heard_pan(const Song* song, const Channel* channel) {
  const ReplayProfile& profile = song_replay_profile(song);
  if (profile.envelopes_kept_while_off &&
      (channel_select(song, channel).instrument->panning_type & 1) == 0) {
    return channel->pan;
  }
  if (profile.envelope_fractions_heard) {
    const int32_t room = 128 - std::abs(channel->pan - 128);
    const int32_t moved = ((envelope_fine_value(channel->panning_env) - 32 * 256) * room * 8) >> 16;
    return (channel->pan + static_cast<int8_t>(moved)) & 0xFF;
  }
  const int32_t room = (128 - std::abs(channel->pan - 128)) / 32;
  return room * (channel->panning_env.value - 32) + channel->pan;
}

}  // namespace

void channel_multi_retrig_ft2(const Song* song, Channel* channel, const PatternCell& cell) {
  const int32_t count = channel->retrig_count + 1;
  if (count < channel->retrig_interval) {
    channel->retrig_count = static_cast<uint8_t>(count);
    return;
  }
  channel->retrig_count = 0;
  int32_t v = channel->volume;
  switch (channel->retrig_volume) {
    case 1: v -= 1; break;
    case 2: v -= 2; break;
    case 3: v -= 4; break;
    case 4: v -= 8; break;
    case 5: v -= 16; break;
    case 6: v = (v >> 1) + (v >> 3) + (v >> 4); break;
    case 7: v >>= 1; break;
    case 9: v += 1; break;
    case 10: v += 2; break;
    case 11: v += 4; break;
    case 12: v += 8; break;
    case 13: v += 16; break;
    case 14: v += v >> 1; break;
    case 15: v += v; break;
    default: break;  // 0 and 8: unchanged
  }
  channel->volume = clamp_volume(v);
  const uint8_t column = cell.volume_column;
  if (column >= 0x10 && column <= 0x50) {
    channel->volume = column - 16;
  } else if ((column >> 4) == 0xC) {
    channel->pan = 16 * (column & 0x0F);
    channel->update_flags |= kUpdatePan;
  }
  channel->update_flags |= kUpdateVolume | kUpdateFrequency | kUpdateRestart;
  if (song_replay_profile(song).instrument_waits_for_a_note)
    channel_start_note_again(song, channel);
}

namespace {

// The period table the glissando rounds on: 16 steps a semitone, index 16
// is note 0 at finetune 0.
int32_t glissando_table(const Song* song, int32_t index) {
  if (song_linear_periods(song)) return 4 * (1936 - index);
  const int32_t k = index - 16;
  const int32_t note = k >= 0 ? k / 16 : (k - 15) / 16;
  return amiga_period(note, 8 * (k - 16 * note));
}

}  // namespace

void channel_glissando(const Song* song, Channel* channel) {
  if (!song_replay_profile(song).glissando || channel->glissando == 0) return;
  // A search over the notes: the last whose lower half-semitone bound lies
  // above the period.
  const int32_t fine = (channel->finetune >> 3) + 16;
  int32_t low = 0;
  int32_t high = 96 * 16;
  for (int32_t i = 0; i < 8; ++i) {
    const int32_t middle = (((low + high) >> 1) & ~15) + fine;
    if (channel->period >= glissando_table(song, std::max(middle - 8, 0))) {
      high = (middle - fine) & ~15;
    } else {
      low = (middle - fine) & ~15;
    }
  }
  int32_t index = low + fine;
  if (index >= 96 * 16 + 14) index = 96 * 16 + 15;  // the top notes read the table's last step
  channel->period_offset += glissando_table(song, index) - channel->period;
  channel->update_flags |= kUpdateFrequency;
}

void channel_volume_column(Channel* channel, uint8_t value) {
  const int32_t x = value & 0x0F;
  if (value >= 0x10 && value <= 0x50) {
    channel->volume = value - 16;
    channel->update_flags |= kUpdateVolume | kUpdateQuickRamp;
    return;
  }
  switch (value >> 4) {
    case 0x6:  // slide down, also on later ticks
    case 0x8:  // fine slide down
      channel_add_volume(channel, -x);
      break;
    case 0x7:  // slide up, also on later ticks
    case 0x9:  // fine slide up
      channel_add_volume(channel, x);
      break;
    case 0xA: channel->vibrato_speed = static_cast<uint8_t>(x); break;
    case 0xB: channel->vibrato_depth = static_cast<uint8_t>(x); break;
    case 0xC:
      channel->pan = 16 * x;
      channel->update_flags |= kUpdatePan;
      break;
    case 0xD: channel_add_pan(channel, -x); break;
    case 0xE: channel_add_pan(channel, x); break;
    case 0xF:  // tone portamento: the speed only when given, the target always
      if (x != 0) channel->porta_speed = static_cast<uint8_t>(16 * x);
      channel->porta_target = channel->note_period;
      channel->update_flags &= static_cast<uint8_t>(~kUpdateRestart);
      break;
    default: break;  // 0x01..0x0F, 0x51..0x5F
  }
}

void channel_tone_porta(Channel* channel) {
  const int32_t speed = 4 * channel->porta_speed;
  if (channel->period < channel->porta_target) {
    channel->period = std::min(channel->period + speed, channel->porta_target);
  } else if (channel->period > channel->porta_target) {
    channel->period = std::max(channel->period - speed, channel->porta_target);
  }
  channel->update_flags |= kUpdateFrequency;
}

void channel_vibrato(Channel* channel) {
  const int32_t p = channel->vibrato_position;
  const int32_t q = p & 31;
  int32_t m = 255;  // square
  switch (channel->waveform & 3) {
    case 0: m = vibrato_sine(q); break;
    case 1: m = p >= 0 ? 8 * q : 255 - 8 * q; break;
    default: break;
  }
  const int32_t d = ((channel->vibrato_depth * m) >> 5) & ~3;
  channel->period_offset = p >= 0 ? -d : d;
  channel->update_flags |= kUpdateFrequency;
}

void channel_vibrato_advance(Channel* channel) {
  int32_t p = static_cast<int8_t>(channel->vibrato_position + channel->vibrato_speed);
  if (p > 31) p -= 64;
  channel->vibrato_position = static_cast<int8_t>(p);
}

void channel_auto_vibrato(Channel* channel, const Instrument* instrument) {
  const int32_t p = channel->auto_vibrato_position;
  int32_t w = 0;  // types above 3 do not occur in valid modules: no vibrato
  switch (instrument->vibrato_type) {
    case 0: w = auto_vibrato_sine(p); break;
    case 1: w = p < 128 ? 64 : -64; break;
    case 2: w = (128 - ((p + 128) % 256)) >> 1; break;
    case 3: w = (128 - ((384 - p) % 256)) >> 1; break;
    default: break;
  }
  int32_t a = w * instrument->vibrato_depth;
  if (instrument->vibrato_sweep != 0)
    a = channel->auto_vibrato_sweep * a / instrument->vibrato_sweep;
  channel->period_offset += a >> 6;
  channel->auto_vibrato_sweep =
      std::min<int32_t>(channel->auto_vibrato_sweep + 1, instrument->vibrato_sweep);
  channel->auto_vibrato_position += instrument->vibrato_rate;
  if (channel->auto_vibrato_position > 255) channel->auto_vibrato_position -= 256;
  channel->update_flags |= kUpdateFrequency;
}

void channel_tremor(Channel* channel) {
  if (channel->tremor_count >= channel->tremor_on) channel->volume_offset = -channel->volume;
  channel->tremor_count = static_cast<uint8_t>(channel->tremor_count + 1);
  if (channel->tremor_count == channel->tremor_on + channel->tremor_off) channel->tremor_count = 0;
  channel->update_flags |= kUpdateVolume;
}

int32_t channel_note_period(const Song* song, int32_t real_note, int32_t finetune) {
  if (song_replay_profile(song).finetune_in_sixteenths) finetune = (finetune >> 3) * 8;
  if (song_linear_periods(song)) return 7680 - 64 * real_note - finetune / 2;
  return amiga_period(real_note, finetune);
}

void channel_start_note_again(const Song* song, Channel* channel) {
  channel->update_flags = static_cast<uint8_t>(channel->update_flags & ~kUpdateRestart);
  // Nothing to start before the channel's first note, or before any
  // instrument was named (the note then sounds as none).
  if (channel->note_period == 0 || channel->named_instrument == 0) return;
  channel->instrument = static_cast<uint8_t>(channel->named_instrument - 1);
  const Sample* sample = channel_select(song, channel).sample;
  const int32_t real_note = channel->note + sample->relative_note;
  if (real_note < 0 || real_note > kLastPlayedNote) return;
  channel->real_note = static_cast<uint8_t>(real_note);
  channel->finetune = sample->finetune;
  channel->note_period = channel_note_period(song, real_note, sample->finetune);
  channel->period = channel->note_period;
  channel->sample_volume = std::min<int32_t>(sample->volume, 64);
  channel->sample_pan = sample->pan;
  channel->update_flags |= kUpdateRestart | kUpdateFrequency | kUpdateVolume | kUpdatePan;
}

void channel_key_off(const Song* song, Channel* channel, const Instrument* instrument) {
  channel->key_off = 1;
  // The tracker's release moves the panning envelope's tick back to its next
  // point when that envelope is off, not when it is on: a state left
  // unstarted is started that way, for a later instrument that has it on.
  EnvelopeState& pan = channel->panning_env;
  if (song_replay_profile(song).envelopes_kept_while_off && (instrument->panning_type & 1) == 0 &&
      pan.point >= 0 && pan.point < kEnvelopePoints) {
    pan.tick = std::min<int32_t>(pan.tick, instrument->panning_envelope[pan.point].x);
  }
  if ((instrument->volume_type & 1) != 0) return;
  if (song_replay_profile(song).key_off_zeroes_the_volume) {
    channel->volume = 0;
  } else {
    channel->volume_env.value = 0;
  }
  channel->update_flags |= kUpdateVolume | kUpdateQuickRamp;
}

void channel_volume_slide(Channel* channel) {
  const int32_t up = channel->volume_slide >> 4;
  const int32_t down = channel->volume_slide & 0x0F;
  channel_add_volume(channel, up != 0 ? up : -down);
}

void channel_add_volume(Channel* channel, int32_t delta) {
  channel->volume = clamp_volume(channel->volume + delta);
  channel->update_flags |= kUpdateVolume;
}

void channel_add_pan(Channel* channel, int32_t delta) {
  channel->pan = clamp_pan(channel->pan + delta);
  channel->update_flags |= kUpdatePan;
}

void channel_add_period(Channel* channel, int32_t delta) {
  channel->period = std::clamp(channel->period + delta, -kPeriodLimit, kPeriodLimit);
}

void channel_slide_period(const Song* song, Channel* channel, int32_t delta) {
  if (!song_replay_profile(song).periods_wrap_at_16_bits) {
    channel_add_period(channel, delta);
    channel_hold_period(song, channel);
    return;
  }
  const int32_t p = (channel->period + delta) & 0xFFFF;
  const int32_t as_signed = p >= 0x8000 ? p - 0x10000 : p;
  if (delta < 0) {
    channel->period = as_signed < 1 ? 1 : p;
  } else {
    channel->period = as_signed >= 32000 ? 31999 : p;
  }
}

// The voice volume of the channel's volume, envelope, fade and the global volume.
int32_t channel_voice_level(const Channel* channel, const Song* song) {
  const ReplayProfile& profile = song_replay_profile(song);
  // 6 + 6 + 16 + 6 + 8 bits: the product needs 64-bit arithmetic.
  const int64_t level = int64_t{channel->volume + channel->volume_offset} *
                        channel_volume_envelope_value(song, channel) * channel->fadeout_volume *
                        song->global_volume * 255;
  // Rounded to the nearest level where the profile asks, so that quiet
  // notes keep their level rather than dropping to the step below.
  int32_t shift = profile.fine_voice_levels ? 27 : 35;
  if (profile.envelope_fractions_heard) shift += 8;
  const int64_t half = profile.volume_rounded ? int64_t{1} << (shift - 1) : 0;
  return static_cast<int32_t>((level + half) / (int64_t{1} << shift));
}

void channel_global_volume_heard(Song* song, int32_t global_before) {
  if (!song_replay_profile(song).global_volume_heard_at_once) return;
  if (song->global_volume == global_before) return;
  for (int32_t k = 0; k < song->channel_count; ++k) {
    Voice* voice = channel_voice_entry(&song->channels[k]);
    if (voice != nullptr) voice_set_volume(voice, channel_voice_level(&song->channels[k], song));
  }
}

namespace {

// Where the voice takes a volume only on a change: whether this row or
// tick changes what the channel's voice level is made of.
bool channel_volume_changes(const Channel* channel, const Song* song) {
  const Instrument* instrument = channel_select(song, channel).instrument;
  return (channel->update_flags & (kUpdateVolume | kUpdateRestart)) != 0 ||
         (instrument->volume_type & 1) != 0 || song->global_volume != song->tick_global_volume;
}

}  // namespace

void channel_update_voice(Channel* channel, Sample* sample, const Song* song) {
  uint8_t flags = channel->update_flags;
  if (song_replay_profile(song).voice_volume_set_only_on_change) {
    flags = static_cast<uint8_t>(flags & ~kUpdateVolume);
    if (channel_volume_changes(channel, song)) flags |= kUpdateVolume;
  }
  if (channel->period + channel->period_offset == 0)
    flags &= static_cast<uint8_t>(~kUpdateFrequency);
  const ReplayProfile& profile = song_replay_profile(song);
  // Where instruments wait for a note, a retrigger may have started the
  // last note with the instrument named since.
  if ((flags & kUpdateRestart) != 0 && profile.instrument_waits_for_a_note) {
    sample = channel_select(song, channel).sample;
  }
  if ((flags & kUpdateRestart) != 0 && channel->voice != nullptr) {
    if (profile.restart_fades_old_voice) {
      // The old sound fades out on a spare voice above the song's channels
      // while the new one ramps in from silence.
      voice_fade_to(channel->voice, voice_spare(song->channel_count));
    }
    channel->voice_index = voice_start(channel->voice->index, sample);
  }
  Voice* voice = channel_voice_entry(channel);
  if (voice != nullptr) {
    voice->equal_power = profile.pan_law_equal_power ? 1 : 0;
    voice->fine_levels = profile.fine_voice_levels ? 1 : 0;
    voice->ramp_frames = 0;  // the mixer's short ramp
    if (profile.volume_glides_across_a_tick) {
      const bool step = (flags & (kUpdateRestart | kUpdateQuickRamp)) != 0;
      voice->ramp_frames = step ? voice_quick_ramp_frames() : std::max(song->samples_per_tick, 1);
    }
    if ((flags & kUpdateVolume) != 0) voice_set_volume(voice, channel_voice_level(channel, song));
    if ((flags & kUpdatePan) != 0) {
      voice_set_pan(voice, channel_heard_pan(song, channel));
    }
    if ((flags & kUpdateFrequency) != 0) {
      const bool linear = song_linear_periods(song);
      voice_set_frequency(
          voice, profile.periods_wrap_at_16_bits
                     ? period_frequency_16bit(channel->period, channel->period_offset, linear)
                     : period_frequency(channel_played_period(song, channel),
                                        channel->period_offset, linear));
    }
  }
  if ((flags & kUpdateStop) != 0 && channel->voice_index >= 0 &&
      channel->voice_index < kVoiceCount && g_voices != nullptr) {
    voice_stop(channel->voice_index);
  }
  if ((flags & kUpdateStop) != 0 && channel->voice != nullptr) channel->voice->start_offset = 0;
}

ChannelSelection channel_select(const Song* song, const Channel* channel) {
  if (channel->instrument >= song->instrument_count || song->instruments == nullptr) {
    g_dummy_sample.data = nullptr;
    return {&g_dummy_instrument, &g_dummy_sample};
  }
  const Instrument* instrument = &song->instruments[channel->instrument];
  const int32_t slot =
      channel->note < kKeymapNotes ? instrument->keymap[channel->note] : kKeymapSamples;
  Sample* sample = nullptr;
  if (slot < kInstrumentSamples) {
    sample = instrument->samples[slot];
  } else if (slot - kInstrumentSamples < instrument->more_sample_count &&
             song_replay_profile(song).samples_past_16_play) {
    sample = instrument->more_samples[slot - kInstrumentSamples];
  }
  return {instrument, sample != nullptr ? sample : &g_dummy_sample};
}

void channel_step_envelopes(const Song* song, Channel* channel, const Instrument* instrument) {
  EnvelopeState& pan = channel->panning_env;
  const int32_t sustain = instrument->panning_sustain;
  // Held at the sustain point before the release: it stays there. A release
  // on the tick the envelope reaches that point goes on past it.
  if (channel->key_off != 0 && pan.finished == 0 && pan.held != 0 &&
      (instrument->panning_type & 3) == 3 &&
      song_replay_profile(song).panning_sustain_kept_at_release && pan.point == sustain &&
      sustain < kEnvelopePoints && pan.tick == instrument->panning_envelope[sustain].x) {
    pan.finished = 1;
  }
  if ((instrument->volume_type & 1) != 0 && channel->volume_env.finished == 0) {
    envelope_step(channel, &channel->volume_env, instrument->volume_envelope,
                  instrument->volume_points, instrument->volume_type, instrument->volume_sustain,
                  instrument->volume_loop_start, instrument->volume_loop_end, kUpdateVolume);
  }
  if ((instrument->panning_type & 1) != 0 && channel->panning_env.finished == 0) {
    envelope_step(channel, &channel->panning_env, instrument->panning_envelope,
                  instrument->panning_points, instrument->panning_type, instrument->panning_sustain,
                  instrument->panning_loop_start, instrument->panning_loop_end, kUpdatePan);
  }
  if (channel->key_off != 0) {
    const bool taken = song_replay_profile(song).fadeout_taken_at_the_start;
    const int32_t speed = taken ? channel->fadeout_speed : instrument->fadeout;
    channel->fadeout_volume = std::max(channel->fadeout_volume - speed, 0);
    channel->update_flags |= kUpdateVolume;
  }
}

int32_t retrig_volume(int32_t code, int32_t volume) {
  switch (code) {
    case 1: return volume - 1;
    case 2: return volume - 2;
    case 3: return volume - 4;
    case 4: return volume - 8;
    case 5: return volume - 16;
    case 6: return volume * 2 / 3;
    case 7: return volume >> 1;
    case 9: return volume + 1;
    case 10: return volume + 2;
    case 11: return volume + 4;
    case 12: return volume + 8;
    case 13: return volume + 16;
    case 14: return volume * 3 / 2;
    case 15: return volume * 2;
    default: return volume;  // 8: unchanged, still limited and pushed
  }
}
