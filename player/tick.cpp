// Tick effects: every tick of a row but the first revisits the row's cells,
// steps envelopes and fadeout, runs the continuous volume-column commands and
// the tick-time part of each effect, and pushes every channel to its voice.
#include <algorithm>

#include "player/channel.h"
#include "player/player.h"

namespace {

// Rxy: the volume change of each retrig code (upper nibble).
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

void channel_tick_volume_column(Channel* channel, uint8_t value) {
  const int32_t z = value & 0x0F;
  switch (value >> 4) {
    case 0x6: channel_add_volume(channel, -z); break;  // slide down
    case 0x7: channel_add_volume(channel, z); break;   // slide up
    case 0xB:                                          // vibrato
      channel->vibrato_depth = static_cast<uint8_t>(z);
      channel_vibrato(channel);
      channel_vibrato_advance(channel);
      break;
    case 0xD: channel_add_pan(channel, -z); break;  // pan slide left
    case 0xE: channel_add_pan(channel, z); break;   // pan slide right
    case 0xF: channel_tone_porta(channel); break;   // tone portamento
    default: break;                                 // the rest act only at the row
  }
}

void channel_tick_extended(const Song* song, Channel* channel, Sample* sample,
                           const PatternCell& cell, int32_t x, int32_t y) {
  switch (x) {
    case 0x9:  // E9y retrigger
      if (y != 0 && song->tick % y == 0) {
        channel->update_flags |= kUpdateFrequency | kUpdateVolume | kUpdateRestart;
      }
      break;
    case 0xC:  // ECy note cut
      if (song->tick == y) {
        channel->volume = 0;
        channel->update_flags |= kUpdateVolume;
      }
      break;
    case 0xD:  // EDy note delay: the note starts on tick y
      if (song->tick == y) {
        channel_reset(channel, sample);
        channel->period = channel->note_period;
        channel->update_flags |= kUpdateFrequency;
        if (cell.volume_column != 0) channel_volume_column(channel, cell.volume_column);
        channel->update_flags |= kUpdateRestart;
      } else {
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
  const int32_t step = song->tick % 3;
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
void channel_porta(Channel* channel, bool up) {
  if (up) {
    channel_add_period(channel, -4 * channel->porta_up_speed);
    channel->period = std::max(channel->period, 56);
  } else {
    channel_add_period(channel, 4 * channel->porta_down_speed);
  }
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

// The tick-time part of the cell's effect.
void channel_tick_effect(Song* song, Channel* channel, const PatternCell& cell, Sample* sample) {
  switch (cell.effect) {
    case kEffectArpeggio: channel_arpeggio(song, channel, sample, cell.parameter); break;
    case kEffectPortaUp: channel_porta(channel, true); break;
    case kEffectPortaDown: channel_porta(channel, false); break;
    case kEffectTonePorta:
      channel->period_offset = 0;
      channel_tone_porta(channel);
      break;
    case kEffectVibrato:
      channel_vibrato(channel);
      channel_vibrato_advance(channel);
      break;
    case kEffectTonePortaVolumeSlide:
      channel->period_offset = 0;
      channel_tone_porta(channel);
      channel_volume_slide(channel);
      break;
    case kEffectVibratoVolumeSlide:
      channel_vibrato(channel);
      channel_vibrato_advance(channel);
      channel_volume_slide(channel);
      break;
    case kEffectVolumeSlide: channel_volume_slide(channel); break;
    case kEffectExtended:
      channel_tick_extended(song, channel, sample, cell, cell.parameter >> 4,
                            cell.parameter & 0x0F);
      break;
    case kEffectGlobalVolumeSlide: song_global_volume_slide(song); break;
    case kEffectPanningSlide: channel_panning_slide(channel); break;
    case kEffectMultiRetrig: channel_multi_retrig(song, channel); break;
    case kEffectTremor: channel_tremor(channel); break;
    default: break;
  }
}

// One channel's tick: the envelopes, the volume column, the effect, then the
// push to its voice.
void channel_tick(Song* song, Channel* channel, const PatternCell& cell) {
  const ChannelSelection selected = channel_select(song, channel);
  channel->volume_offset = 0;
  channel->period_offset = 0;
  channel->update_flags = 0;
  channel_step_envelopes(channel, selected.instrument);
  channel_tick_volume_column(channel, cell.volume_column);
  channel_tick_effect(song, channel, cell, selected.sample);
  channel_auto_vibrato(channel, selected.instrument);
  channel_update_voice(channel, selected.sample, song);
}

}  // namespace

void song_process_tick(Song* song) {
  if (song->channels == nullptr) return;
  const PatternCell* cells = song_row_cells(song);
  if (cells == nullptr) return;
  for (int32_t k = 0; k < song->channel_count; ++k) {
    channel_tick(song, &song->channels[k], cells[k]);
  }
}
