// Tick effects: every tick of a row but the first revisits the row's cells,
// steps envelopes and fadeout, runs the continuous volume-column commands and
// the tick-time share of each effect, and pushes every channel to its voice.
#include <algorithm>
#include <cstdlib>

#include "player/channel.h"
#include "player/classic_effects.h"
#include "player/player.h"

namespace {

// as_ft2: B0 keeps the vibrato's depth, D0 sets the pan to 0.
void channel_tick_volume_column(Channel* channel, uint8_t value, bool as_ft2) {
  const int32_t z = value & 0x0F;
  switch (value >> 4) {
    case 0x6: channel_add_volume(channel, -z); break;  // slide down
    case 0x7: channel_add_volume(channel, z); break;   // slide up
    case 0xB:                                          // vibrato
      if (z != 0 || !as_ft2) channel->vibrato_depth = static_cast<uint8_t>(z);
      channel_vibrato(channel);
      channel_vibrato_advance(channel);
      break;
    case 0xD:  // pan slide left
      channel_add_pan(channel, z == 0 && as_ft2 ? -255 : -z);
      break;
    case 0xE: channel_add_pan(channel, z); break;  // pan slide right
    case 0xF: channel_tone_porta(channel); break;  // tone portamento
    default: break;                                // the rest act only at the row
  }
}

// The instrument's start again, where notes keep their volume and pan unless
// the cell names an instrument, and take from the volume column only a volume
// or a pan.
void channel_restart_keeping_levels(const Song* song, Channel* channel, Sample* sample,
                                    const PatternCell& cell) {
  const int32_t volume = channel->volume;
  const int32_t pan = channel->pan;
  channel_start_instrument(song, channel, sample);
  if (cell.instrument == 0) {
    channel->volume = volume;
    channel->pan = pan;
  }
  const uint8_t v = cell.volume_column;
  if ((v >= 0x10 && v <= 0x50) || (v >> 4) == 0xC) channel_volume_column(channel, v);
}

// A delayed note's start, as FastTracker 2 plays it.
void channel_delayed_start_ft2(const Song* song, Channel* channel, Sample* sample,
                               const PatternCell& cell) {
  channel_restart_keeping_levels(song, channel, sample, cell);
  channel->period = channel->note_period;
  channel->update_flags |= kUpdateFrequency | kUpdateRestart;
}

// A delayed key-off where notes keep their volume and pan: the release
// (channel_tick_key_off) and then the instrument's start, as a delayed note
// has: envelopes, fadeout and auto-vibrato begin again and the note is held
// once more. Without a volume envelope the release left the volume at 0.
void channel_delayed_key_off_ft2(const Song* song, Channel* channel, Sample* sample,
                                 const Instrument* instrument, const PatternCell& cell) {
  if ((instrument->volume_type & 1) == 0) channel->volume = 0;
  channel_restart_keeping_levels(song, channel, sample, cell);
}

void channel_tick_extended(const Song* song, Channel* channel, const ChannelSelection& selected,
                           const PatternCell& cell, int32_t x, int32_t y) {
  Sample* sample = selected.sample;
  const Instrument* instrument = selected.instrument;
  int32_t tick = song->tick;
  const ReplayProfile& profile = song_replay_profile(song);
  const bool keeps = profile.delayed_note_keeps_volume_and_pan;
  // Each repeat of a delayed row counts its ticks from 0 again.
  if (profile.delayed_row_counts_each_repeat) tick %= std::max(song->speed, 1);
  switch (x) {
    case 0x9:  // E9y retrigger
      if (y != 0 && song->tick % y == 0) {
        channel->update_flags |= kUpdateFrequency | kUpdateVolume | kUpdateRestart;
        if (profile.instrument_waits_for_a_note) {
          // The instrument starts again too, at the volume and pan it had.
          channel_start_note_again(song, channel);
          channel_restart_keeping_levels(song, channel, channel_select(song, channel).sample,
                                         PatternCell{});
        }
      }
      break;
    case 0xC:  // ECy note cut
      if (tick == y) {
        channel->volume = 0;
        channel->update_flags |= kUpdateVolume | kUpdateQuickRamp;
      }
      break;
    case 0xD:  // EDy note delay: the note starts on tick y
      if (keeps && tick == y && y != 0 && cell.note != kCellKeyOff) {
        // Without a note of its own the delay starts the last note again,
        // with the instrument named since, where instruments wait for a note.
        if (!cell_has_note(cell) && profile.instrument_waits_for_a_note) {
          channel_start_note_again(song, channel);
          sample = channel_select(song, channel).sample;
        }
        channel_delayed_start_ft2(song, channel, sample, cell);
      } else if (keeps && tick == y && y != 0) {
        channel_delayed_key_off_ft2(song, channel, sample, instrument, cell);
      } else if (!keeps && tick == y) {
        const int32_t pan = channel->pan;
        channel_reset(channel, sample);
        if (song_replay_profile(song).pan_kept_by_channel) channel->pan = pan;
        channel->period = channel->note_period;
        channel->update_flags |= kUpdateFrequency;
        if (cell.volume_column != 0) channel_volume_column(channel, cell.volume_column);
        channel->update_flags |= kUpdateRestart;
      } else if (!keeps) {
        // The show holds the voice as it is on every other tick of the row;
        // the tracker's slides and the volume column go on acting.
        channel->update_flags &=
            static_cast<uint8_t>(~(kUpdateFrequency | kUpdateVolume | kUpdatePan | kUpdateRestart));
      }
      break;
    default: break;
  }
}

// 0xy: the note, then x, then y semitones above it, tick after tick.
void channel_arpeggio(const Song* song, Channel* channel, const Sample* sample, uint8_t parameter) {
  if (parameter == 0) return;
  if (song_replay_profile(song).arpeggio_from_the_note) {
    channel_arpeggio_from_note(song, channel, sample, parameter);
    return;
  }
  int32_t step = song->tick % 3;
  if (song_replay_profile(song).arpeggio_counts_down) {
    // The tick counter runs down from the speed; its table holds 16 steps,
    // and at 16 ticks a row and more the steps read past it.
    const int32_t speed = std::max(song->speed, 1);
    const int32_t down = speed - song->tick % speed;
    step = down > 16 ? 2 : (down == 16 ? 0 : down % 3);
  }
  const int32_t n = step == 0 ? 0 : (step == 1 ? parameter >> 4 : parameter & 0x0F);
  if (song_linear_periods(song)) {
    channel->period_offset = 64 * n;
  } else {
    channel->period_offset = amiga_period(channel->real_note + n, sample->finetune) -
                             amiga_period(channel->real_note, sample->finetune);
  }
  channel->update_flags |= kUpdateFrequency;
}

// 1xx and 2xx: slide the period by four times the speed; up stops at 56.
// Where the profile keeps periods 16-bit, the tracker's limits instead.
void channel_porta(const Song* song, Channel* channel, bool up) {
  if (song_replay_profile(song).periods_wrap_at_16_bits) {
    channel_slide_period(song, channel,
                         up ? -4 * channel->porta_up_speed : 4 * channel->porta_down_speed);
  } else if (up) {
    channel_add_period(channel, -4 * channel->porta_up_speed);
    channel->period = std::max(channel->period, 56);
  } else {
    channel_add_period(channel, 4 * channel->porta_down_speed);
  }
  channel_hold_period(song, channel);
  channel->period_offset = 0;
  channel->update_flags |= kUpdateFrequency;
}

// Hxy: once per channel that carries it.
void song_global_volume_slide(Song* song) {
  const int32_t up = song->global_volume_slide >> 4;
  const int32_t down = song->global_volume_slide & 0x0F;
  song->global_volume = std::clamp(song->global_volume + (up != 0 ? up : -down), 0, 64);
}

// Pxy: right by x, else left by y.
void channel_panning_slide(Channel* channel) {
  const int32_t right = channel->pan_slide >> 4;
  const int32_t left = channel->pan_slide & 0x0F;
  if (right != 0) {
    channel_add_pan(channel, right);
  } else if (left != 0) {
    channel_add_pan(channel, -left);
  }
  channel->update_flags |= kUpdatePan;
}

// Rxy: every y ticks the note starts again, its volume changed by code x.
void channel_multi_retrig(const Song* song, Channel* channel) {
  if (channel->retrig_interval == 0 || song->tick % channel->retrig_interval != 0) return;
  if (channel->retrig_volume != 0) {
    channel->volume = std::clamp(retrig_volume(channel->retrig_volume, channel->volume), 0, 64);
    channel->update_flags |= kUpdateVolume;
  }
  channel->update_flags |= kUpdateRestart;
}

// 7xy: the volume swings around the channel's, on a counter of its own.
void channel_tremolo(Channel* channel) {
  const int32_t q = (channel->tremolo_position >> 2) & 31;
  int32_t m = 255;  // square
  switch ((channel->waveform >> 4) & 3) {
    case 0: m = std::min(255, std::abs(vibrato_sine_value(q))); break;
    case 1: {
      // The ramp reads the vibrato's half of the cycle, not its own.
      m = 8 * q;
      if (channel->vibrato_position < 0) m = 255 - m;
      break;
    }
    default: break;
  }
  const int32_t delta = (m * channel->tremolo_depth) >> 6;
  const int32_t swung = static_cast<int8_t>(channel->tremolo_position) >= 0
                            ? std::min(channel->volume + delta, 64)
                            : std::max(channel->volume - delta, 0);
  channel->volume_offset = swung - channel->volume;
  channel->tremolo_held = 1;
  channel->tremolo_held_offset = channel->volume_offset;
  channel->tremolo_held_volume = channel->volume;
  channel->tremolo_position =
      static_cast<uint8_t>(channel->tremolo_position + channel->tremolo_speed);
  channel->update_flags |= kUpdateVolume;
}

// Txy: x + 1 ticks on, y + 1 off, counted down from tick to tick and row to row.
void channel_tremor_ft2(Channel* channel) {
  const int32_t parameter = channel->tremor_parameter;
  bool on = (channel->tremor_position & 0x80) != 0;
  int32_t left = (channel->tremor_position & 0x7F) - 1;
  if (left < 0) {
    on = !on;
    left = on ? parameter >> 4 : parameter & 0x0F;
  }
  channel->tremor_position = static_cast<uint8_t>((on ? 0x80 : 0) | left);
  if (!on) channel->volume_offset = -channel->volume;
  channel->tremor_muted = on ? 0 : 1;
  channel->tremor_muted_volume = channel->volume;
  channel->update_flags |= kUpdateVolume | kUpdateQuickRamp;
}

// A release on a later tick of the row: Kxx on tick xx, a key-off note beside
// a note delay on the delay's tick.
void channel_tick_key_off(const Song* song, Channel* channel, const Instrument* instrument,
                          const PatternCell& cell) {
  const int32_t tick = song->tick % std::max(song->speed, 1);
  bool release = false;
  if (cell.effect == kEffectKeyOff) {
    release = tick == cell.parameter;
  } else if (cell.note == kCellKeyOff && cell.effect == kEffectExtended &&
             (cell.parameter >> 4) == 0xD) {
    release = tick == (cell.parameter & 0x0F);
  }
  if (!release) return;
  channel_key_off(song, channel, instrument);
  channel->update_flags |= kUpdateVolume;
}

// The tick-time share of the cell's effect.
void channel_tick_effect(Song* song, Channel* channel, const PatternCell& cell,
                         const ChannelSelection& selected) {
  const ReplayProfile& profile = song_replay_profile(song);
  Sample* sample = selected.sample;
  switch (cell.effect) {
    case kEffectArpeggio: channel_arpeggio(song, channel, sample, cell.parameter); break;
    case kEffectPortaUp: channel_porta(song, channel, true); break;
    case kEffectPortaDown: channel_porta(song, channel, false); break;
    case kEffectTonePorta:
      channel->period_offset = 0;
      channel_tone_porta(channel);
      channel_glissando(song, channel);
      break;
    case kEffectVibrato:
      channel_vibrato(channel);
      channel_vibrato_advance(channel);
      break;
    case kEffectTonePortaVolumeSlide:
      channel->period_offset = 0;
      channel_tone_porta(channel);
      channel_glissando(song, channel);
      channel_volume_slide(channel);
      break;
    case kEffectVibratoVolumeSlide:
      channel_vibrato(channel);
      channel_vibrato_advance(channel);
      channel_volume_slide(channel);
      break;
    case kEffectVolumeSlide: channel_volume_slide(channel); break;
    case kEffectExtended:
      channel_tick_extended(song, channel, selected, cell, cell.parameter >> 4,
                            cell.parameter & 0x0F);
      break;
    case kEffectGlobalVolumeSlide: song_global_volume_slide(song); break;
    case kEffectPanningSlide: channel_panning_slide(channel); break;
    case kEffectMultiRetrig:
      if (profile.retrig_counts_from_row_to_row) {
        channel_multi_retrig_ft2(song, channel, cell);
      } else {
        channel_multi_retrig(song, channel);
      }
      break;
    case kEffectTremor:
      if (profile.tremor_counts_on_later_ticks) {
        channel_tremor_ft2(channel);
      } else {
        channel_tremor(channel);
      }
      break;
    case kEffectTremolo:
      if (profile.tremolo_acts || profile.tremolo_plain) channel_tremolo(channel);
      break;
    default: channel_tick_effect_classic(song, channel, cell); break;
  }
}

// One channel's tick: the envelopes, the volume column, the effect, then the
// push to its voice.
void channel_tick(Song* song, Channel* channel, const PatternCell& file_cell) {
  const ReplayProfile& profile = song_replay_profile(song);
  const PatternCell cell = cell_for_replay(song, channel, file_cell, false);
  const ChannelSelection selected = channel_select(song, channel);
  channel->volume_offset = 0;
  channel->period_offset = 0;
  channel->update_flags = 0;
  if (profile.key_off_on_its_tick) {
    channel_tick_key_off(song, channel, selected.instrument, cell);
  }
  channel_step_envelopes(song, channel, selected.instrument);
  channel_tick_volume_column(channel, cell.volume_column,
                             profile.volume_column_slides_on_later_ticks);
  if ((cell.volume_column >> 4) == 0xF) channel_glissando(song, channel);
  channel_tick_effect(song, channel, cell, selected);
  if (profile.tremor_counts_on_later_ticks) channel_tremor_hold(channel, cell, false);
  if (profile.tremolo_acts) channel_tremolo_hold(channel, cell, false);
  channel_auto_vibrato(channel, selected.instrument);
  channel_restart_at_held_offset(song, channel);
  channel_update_voice(channel, selected.sample, song);
}

}  // namespace

void song_process_tick(Song* song) {
  if (song->channels == nullptr) return;
  const PatternCell* cells = song_row_cells(song);
  if (cells == nullptr) return;
  const int32_t global_before = song->global_volume;
  song->tick_global_volume = global_before;
  for (int32_t k = 0; k < song->channel_count; ++k) {
    channel_tick(song, &song->channels[k], cells[k]);
  }
  channel_global_volume_heard(song, global_before);
}
