// Row processing: the first tick of every row takes the row's notes and
// instruments, steps the envelopes and applies the row-time share of each
// effect, then pushes every channel to its voice.
#include <algorithm>

#include "player/channel.h"
#include "player/classic_effects.h"
#include "player/player.h"
#include "player/voice.h"

namespace {

// Effect 9: the offset is kept for the next restart, or the voice stops when
// it lies at or past the sample's end.
void channel_sample_offset(Channel* channel, const Sample* sample, uint8_t parameter,
                           bool past_end_plays_loop) {
  if (parameter != 0) channel->sample_offset = parameter;
  uint32_t offset = 256u * static_cast<uint32_t>(channel->sample_offset);
  if (past_end_plays_loop && offset >= sample->length && sample->loop_mode != kLoopNone)
    offset = sample->loop_start;
  channel->held_offset = offset;
  if (uint64_t{offset} >= uint64_t{sample->loop_start} + sample->loop_length) {
    channel->update_flags &= static_cast<uint8_t>(~kUpdateRestart);
    channel->update_flags |= kUpdateStop;
  } else if (channel->voice != nullptr) {
    channel->voice->start_offset = offset;
  }
}

// E5x's finetune: (x - 8) * 16, or where the profile says, x as a signed
// nibble times 16 (ProTracker: 8 is -8, 7 is +7).
int32_t e5_finetune(const ReplayProfile& profile, int32_t x) {
  if (profile.finetune_effect_signed) return static_cast<int8_t>(static_cast<uint8_t>(x << 4));
  return 16 * x - 128;
}

struct RowMemory {
  int32_t volume;
  int32_t period;
  int32_t pan;
};

// Exy: the row-time share of the extended effects.
void channel_row_extended(Song* song, Channel* channel, Sample* sample, const RowMemory& before,
                          int32_t x, int32_t y) {
  const ReplayProfile& profile = song_replay_profile(song);
  switch (x) {
    case 0x1:  // E1y fine porta up
      if (profile.fine_memories_apart) {
        if (y != 0) channel->fine_porta_up_speed = static_cast<uint8_t>(y);
        y = channel->fine_porta_up_speed;
      }
      channel_slide_period(song, channel, -4 * y);
      break;
    case 0x2:  // E2y fine porta down
      if (profile.fine_memories_apart) {
        if (y != 0) channel->fine_porta_down_speed = static_cast<uint8_t>(y);
        y = channel->fine_porta_down_speed;
      }
      channel_slide_period(song, channel, 4 * y);
      break;
    case 0x3:  // E3y glissando on (y != 0) or off
      if (profile.glissando) channel->glissando = y != 0 ? 1 : 0;
      break;
    case 0x4:  // E4y vibrato waveform
      channel->waveform = static_cast<uint8_t>((channel->waveform & 0xF0) | y);
      break;
    case 0x5:  // E5y set finetune (where the profile says so, the note took it before)
      if (!profile.finetune_effect_on_the_note) sample->finetune = static_cast<int8_t>(y);
      break;
    case 0x6:  // E6y pattern loop
      if (y == 0) {
        channel->loop_row = song->row;
      } else {
        channel->loop_count = channel->loop_count == 0 ? y : channel->loop_count - 1;
        // The row after this one is loop_row, unless a break or jump names
        // another; the row's later ticks still read this row's cells.
        if (channel->loop_count != 0) {
          song->loop_jump_row = channel->loop_row;
          if (profile.pattern_loop_row_carries) {
            song->loop_break_row = channel->loop_row;
            // A break or jump earlier in the row goes on to the loop's row.
            if (song->next_row >= 0) song->next_row = channel->loop_row;
          }
        }
      }
      break;
    case 0x7:  // E7y tremolo waveform, where the profile plays tremolo
      if (!profile.tremolo_acts) {
        channel_row_effect_classic(song, channel,
                                   PatternCell{0, 0, 0, kEffectExtended, uint8_t(16 * x + y)});
        break;
      }
      channel->waveform = static_cast<uint8_t>((channel->waveform & 0x0F) | (y << 4));
      break;
    case 0x8:  // E8y set panning
      channel->pan = 16 * y;
      channel->update_flags |= kUpdatePan;
      break;
    case 0xA:  // EAy fine volume slide up
      if (y != 0) channel->fine_volume_slide = static_cast<uint8_t>(y);
      channel_add_volume(channel, channel->fine_volume_slide);
      break;
    case 0xB:  // EBy fine volume slide down
      if (profile.fine_memories_apart) {
        if (y != 0) channel->fine_volume_down = static_cast<uint8_t>(y);
        channel_add_volume(channel, -channel->fine_volume_down);
        break;
      }
      if (y != 0) channel->fine_volume_slide = static_cast<uint8_t>(y);
      channel_add_volume(channel, -channel->fine_volume_slide);
      break;
    case 0xC:  // ECy note cut: EC0 on this tick where the profile says so
      if (y == 0 && profile.note_cut_at_tick_zero) {
        channel->volume = 0;
        channel->update_flags |= kUpdateVolume | kUpdateQuickRamp;
      }
      break;
    case 0xD:  // EDy note delay: the row keeps what the channel had; tick y starts the note
      if (y == 0 && profile.note_delay_zero_plays_at_once) break;  // ED0 plays the note now
      channel->volume = before.volume;
      channel->period = before.period;
      channel->pan = before.pan;
      channel->update_flags &=
          static_cast<uint8_t>(~(kUpdateFrequency | kUpdateVolume | kUpdatePan | kUpdateRestart));
      break;
    case 0xE:  // EEy pattern delay
      if (profile.pattern_delay_first_of_row && song->pattern_delay != 0) break;
      song->pattern_delay = song->speed * y;
      break;
    default:  // E0, E3, E9 (ticks), EC (ticks), EF; E7 and EC0 where the profile has them
      channel_row_effect_classic(song, channel,
                                 PatternCell{0, 0, 0, kEffectExtended, uint8_t(16 * x + y)});
      break;
  }
}

// 3xx and 5xy: slide to the row's note instead of playing it.
void channel_set_porta_target(Channel* channel) {
  channel->porta_target = channel->note_period;
  channel->update_flags &= static_cast<uint8_t>(~(kUpdateFrequency | kUpdateRestart));
}

// Bxx: the next row is row 0 of order position xx (0 past the song's end).
void song_position_jump(Song* song, uint8_t parameter, bool* jumped) {
  song->next_row = 0;
  song->next_order_position = parameter < song->song_length ? parameter : 0;
  song->loop_break_row = 0;
  *jumped = true;
}

// Dxy: the next row is row 10x + y (0 past row 63) of the next order position,
// or of the one a jump earlier in the row named.
void song_pattern_break(Song* song, int32_t x, int32_t y, bool jumped) {
  song->next_row = 10 * x + y > 63 ? 0 : 10 * x + y;
  song->loop_break_row = 0;
  if (!jumped) song->next_order_position = song->order_position + 1;
  if (song->next_order_position >= song->song_length) song->next_order_position = 0;
}

// Fxx: speed below 32, tempo from 32.
void song_set_speed(Song* song, uint8_t parameter) {
  if (parameter < 32) {
    song->speed = parameter;
  } else {
    song_set_bpm(song, parameter);
  }
}

// X1y / X2y: extra fine portamento, each with its own memory.
void channel_extra_fine_porta(const Song* song, Channel* channel, int32_t x, int32_t y) {
  if (x == 1) {
    if (y != 0) channel->extra_fine_up_speed = static_cast<uint8_t>(y);
    channel_slide_period(song, channel, -channel->extra_fine_up_speed);
  } else if (x == 2) {
    if (y != 0) channel->extra_fine_down_speed = static_cast<uint8_t>(y);
    channel_slide_period(song, channel, channel->extra_fine_down_speed);
  }
}

// Keeps a non-zero parameter as the effect's memory.
void memory_keep(uint8_t* memory, uint8_t parameter) {
  if (parameter != 0) *memory = parameter;
}

// The row-time share of the cell's effect. *jumped: a position jump came
// earlier in the row.
void channel_row_effect(Song* song, Channel* channel, const PatternCell& cell,
                        const ChannelSelection& selected, const RowMemory& before, bool* jumped) {
  const ReplayProfile& profile = song_replay_profile(song);
  const uint8_t parameter = cell.parameter;
  const int32_t x = parameter >> 4;
  const int32_t y = parameter & 0x0F;
  switch (cell.effect) {
    case kEffectPortaUp: memory_keep(&channel->porta_up_speed, parameter); break;
    case kEffectPortaDown: memory_keep(&channel->porta_down_speed, parameter); break;
    case kEffectTonePorta:
      memory_keep(&channel->porta_speed, parameter);
      channel_set_porta_target(channel);
      break;
    case kEffectVibrato:
      if (x != 0) channel->vibrato_speed = static_cast<uint8_t>(x);
      if (y != 0) channel->vibrato_depth = static_cast<uint8_t>(y);
      channel_vibrato(channel);
      break;
    case kEffectTonePortaVolumeSlide:
      channel_set_porta_target(channel);
      memory_keep(&channel->volume_slide, parameter);
      break;
    case kEffectVibratoVolumeSlide:
      memory_keep(&channel->volume_slide, parameter);
      channel_vibrato(channel);
      break;
    case kEffectSetPanning:
      channel->pan = parameter;
      channel->update_flags |= kUpdatePan;
      break;
    case kEffectSampleOffset:
      if ((channel->update_flags & kUpdateRestart) != 0 || !profile.sample_offset_needs_a_note) {
        channel_sample_offset(channel, selected.sample, parameter,
                              profile.sample_offset_past_end_plays_loop);
      }
      break;
    case kEffectVolumeSlide: memory_keep(&channel->volume_slide, parameter); break;
    case kEffectPositionJump: song_position_jump(song, parameter, jumped); break;
    case kEffectSetVolume:
      channel->volume = std::min<int32_t>(parameter, 64);
      channel->update_flags |= kUpdateVolume | kUpdateQuickRamp;
      break;
    case kEffectPatternBreak: song_pattern_break(song, x, y, *jumped); break;
    case kEffectExtended: channel_row_extended(song, channel, selected.sample, before, x, y); break;
    case kEffectSetSpeed:
      if (parameter != 0 || !profile.speed_zero_ignored) song_set_speed(song, parameter);
      break;
    case kEffectSetGlobalVolume: song->global_volume = std::min<int32_t>(parameter, 64); break;
    case kEffectGlobalVolumeSlide: memory_keep(&song->global_volume_slide, parameter); break;
    case kEffectEnvelopePosition: {
      const Instrument* instrument = selected.instrument;
      if ((instrument->volume_type & 1) != 0) {
        envelope_set_position(&channel->volume_env, instrument->volume_envelope,
                              instrument->volume_points, parameter);
        // The panning envelope follows, whether it is on or not: its own
        // flag is not looked at.
        if (profile.envelope_position_moves_panning) {
          envelope_set_position(&channel->panning_env, instrument->panning_envelope,
                                instrument->panning_points, parameter);
        }
      }
      break;
    }
    case kEffectPanningSlide:
      memory_keep(&channel->pan_slide, parameter);
      channel->update_flags |= kUpdatePan;
      break;
    case kEffectMultiRetrig:
      if (profile.retrig_counts_from_row_to_row) {
        if (x != 0) channel->retrig_volume = static_cast<uint8_t>(x);
        if (y != 0) channel->retrig_interval = static_cast<uint8_t>(y);
        // Counts on the first tick too, unless the volume column holds something.
        if (cell.volume_column == 0) channel_multi_retrig_ft2(song, channel, cell);
        break;
      }
      if (parameter != 0) {
        channel->retrig_volume = static_cast<uint8_t>(x);
        channel->retrig_interval = static_cast<uint8_t>(y);
      }
      break;
    case kEffectTremolo:
      if (x != 0) channel->tremolo_speed = static_cast<uint8_t>(4 * x);
      if (y != 0) channel->tremolo_depth = static_cast<uint8_t>(y);
      break;
    case kEffectTremor:
      if (profile.tremor_counts_on_later_ticks) {
        memory_keep(&channel->tremor_parameter, parameter);
        break;
      }
      if (parameter != 0) {
        channel->tremor_on = static_cast<uint8_t>(x + 1);
        channel->tremor_off = static_cast<uint8_t>(y + 1);
      }
      channel_tremor(channel);
      break;
    case kEffectExtraFinePorta: channel_extra_fine_porta(song, channel, x, y); break;
    default:  // 0 acts on ticks; K took effect before; the other formats' effects
      channel_row_effect_classic(song, channel, cell);
      break;
  }
}

// Volume-column commands that do nothing on a row's first tick where the
// profile keeps the slides to the later ticks: 6x, 7x, Dx, Ex, and A0 (the
// vibrato speed stays).
bool volume_column_waits(uint8_t value) {
  switch (value >> 4) {
    case 0x6:
    case 0x7:
    case 0xD:
    case 0xE: return true;
    case 0xA: return (value & 0x0F) == 0;
    default: return false;
  }
}

// Whether the row releases the note on its first tick.
bool channel_row_keys_off(const Song* song, const PatternCell& cell) {
  if (!song_replay_profile(song).key_off_on_its_tick) {
    return cell.note == kCellKeyOff || cell.effect == kEffectKeyOff;
  }
  const bool delayed = cell.effect == kEffectExtended && (cell.parameter >> 4) == 0xD &&
                       (cell.parameter & 0x0F) != 0;
  if (cell.effect == kEffectKeyOff) return cell.parameter == 0;
  return cell.note == kCellKeyOff && !delayed;
}

// Whether the cell slides to its note rather than playing it.
bool cell_slides_to_note(const ReplayProfile& profile, const PatternCell& cell) {
  return cell.effect == kEffectTonePorta || cell.effect == kEffectTonePortaVolumeSlide ||
         cell.effect == kEffectS3mPortaVolumeSlide ||
         (profile.volume_column_porta_keeps_note && (cell.volume_column >> 4) == 0xF);
}

// The row's note: its period, and the note's start unless it slides.
void channel_row_note(Song* song, Channel* channel, const PatternCell& cell, const Sample* sample,
                      bool porta) {
  const ReplayProfile& profile = song_replay_profile(song);
  const int32_t real_note = cell.note - 1 + sample->relative_note;
  if (profile.note_range_checked && (real_note < 0 || real_note > kLastPlayedNote)) {
    return;  // out of range: no note starts, and no slide takes it as its target
  }
  channel->real_note = static_cast<uint8_t>(real_note);
  int32_t finetune = sample->finetune;
  if (profile.finetune_effect_on_the_note) {
    if (!porta) {
      const bool e5 = cell.effect == kEffectExtended && (cell.parameter >> 4) == 0x5;
      channel->finetune = e5 ? e5_finetune(profile, cell.parameter & 0x0F) : sample->finetune;
    }
    finetune = channel->finetune;
  }
  channel->note_period = channel_note_period(song, channel->real_note, finetune);
  if (profile.periods_from_c4_speed) channel->note_period = st3_period(cell.note - 1, *sample);
  if (!porta) {
    channel->period = channel->note_period;
    channel->sample_volume = std::min<int32_t>(sample->volume, 64);
    channel->sample_pan = sample->pan;
  }
  channel->update_flags = kUpdateRestart;
  // A note may switch the instrument, and with it the panning envelope the
  // voice hears: the voice takes the pan again.
  if (!porta && profile.instrument_waits_for_a_note) channel->update_flags |= kUpdatePan;
}

// The cell's instrument number where it waits for a note: the playing
// sample's volume and pan come back and, unless the note is released, the
// playing instrument starts again.
void channel_row_instrument_number(const Song* song, Channel* channel, const PatternCell& cell,
                                   const Sample* sample, bool key_off) {
  if (cell.instrument == 0) return;
  if (!key_off) channel_start_instrument(song, channel, sample);
  channel->volume = channel->sample_volume;
  channel->pan = channel->sample_pan;
  channel->update_flags |= kUpdateVolume | kUpdatePan | kUpdateQuickRamp;
}

// One channel's row: its note and instrument, the volume column, a key-off,
// the envelopes, the effect, then the push to its voice.
void channel_row(Song* song, Channel* channel, const PatternCell& file_cell, bool* jumped) {
  const ReplayProfile& profile = song_replay_profile(song);
  const bool instrument_waits = profile.instrument_waits_for_a_note;
  PatternCell cell = cell_for_replay(song, channel, file_cell, true);
  // E90 without a note starts the channel's last note as a note in the cell
  // would, with the instrument named since (a number beside it included).
  if (instrument_waits && profile.e90_restarts_a_playing_note && cell.note == 0 &&
      cell.effect == kEffectExtended && cell.parameter == 0x90 && channel->note_period != 0) {
    cell.note = static_cast<uint8_t>(channel->note + 1);
  }
  const bool porta = cell_slides_to_note(profile, cell);
  // K00 releases on the first tick and starts no note beside it.
  const bool k00 = instrument_waits && cell.effect == kEffectKeyOff && cell.parameter == 0;
  const bool has_note = cell_has_note(cell) && !k00;
  if (instrument_waits) {
    if (cell.instrument != 0) channel->named_instrument = cell.instrument;
    if (has_note && !porta) {
      channel->instrument = static_cast<uint8_t>(channel->named_instrument - 1);
    }
  } else if (cell.instrument != 0 && !porta) {
    channel->instrument = static_cast<uint8_t>(cell.instrument - 1);
  }
  if (has_note && !porta) channel->note = static_cast<uint8_t>(cell.note - 1);
  const ChannelSelection selected = channel_select(song, channel);
  Sample* sample = selected.sample;
  const RowMemory before{channel->volume, channel->period, channel->pan};

  channel->volume_offset = 0;
  channel->update_flags = 0;
  if (has_note) channel_row_note(song, channel, cell, sample, porta);
  channel->period_offset = 0;
  channel->update_flags |= kUpdateFrequency;
  if (!profile.voice_volume_set_only_on_change) channel->update_flags |= kUpdateVolume;
  const bool key_off = channel_row_keys_off(song, cell);
  if (instrument_waits) {
    if (key_off) channel_key_off(song, channel, selected.instrument);
    channel_row_instrument_number(song, channel, cell, sample, key_off);
  } else if (cell.instrument != 0) {
    channel_reset(channel, sample);  // a new instrument resets the channel, tone portamento or not
  }
  if (cell.instrument != 0 && !(profile.sample_offset_held && cell_delays_note(cell)))
    channel->held_offset = 0;
  if (profile.pan_kept_by_channel) channel->pan = before.pan;
  if (cell.volume_column != 0 &&
      !(profile.volume_column_slides_on_later_ticks && volume_column_waits(cell.volume_column))) {
    channel_volume_column(channel, cell.volume_column);
  }
  if (!instrument_waits && key_off) channel_key_off(song, channel, selected.instrument);
  // A note released earlier stays silent without a volume envelope.
  if (!profile.key_off_zeroes_the_volume && (selected.instrument->volume_type & 1) == 0 &&
      channel->key_off != 0) {
    channel->volume_env.value = 0;
  }
  channel_step_envelopes(song, channel, selected.instrument);
  channel_row_effect(song, channel, cell, selected, before, jumped);
  // E90 restarts a note already playing on the row (with a note, the note
  // itself starts).
  if (profile.e90_restarts_a_playing_note && !has_note && cell.effect == kEffectExtended &&
      cell.parameter == 0x90) {
    channel->update_flags |= kUpdateRestart | kUpdateFrequency | kUpdateVolume;
  }
  if (profile.tremor_counts_on_later_ticks) channel_tremor_hold(channel, cell, true);
  if (profile.tremolo_acts) channel_tremolo_hold(channel, cell, true);
  channel_row_classic_after(song, channel, cell);
  channel_auto_vibrato(channel, selected.instrument);
  channel_update_voice(channel, sample, song);
}

}  // namespace

void song_process_row(Song* song) {
  song->next_order_position = -1;
  song->next_row = -1;
  song->loop_jump_row = -1;
  if (song->channels == nullptr) return;
  const PatternCell* cells = song_row_cells(song);
  if (cells == nullptr) return;
  bool jumped = false;  // a position jump earlier in this row
  const int32_t global_before = song->global_volume;
  song->tick_global_volume = global_before;
  for (int32_t k = 0; k < song->channel_count; ++k) {
    channel_row(song, &song->channels[k], cells[k], &jumped);
  }
  channel_global_volume_heard(song, global_before);
  song_row_classic_after(song);
}
