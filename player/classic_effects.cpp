// Effects of the ProTracker and Scream Tracker 3 replays.
#include "player/classic_effects.h"

#include <algorithm>

#include "player/channel.h"
#include "player/it_replay.h"
#include "player/player.h"
#include "player/voice.h"

namespace {

// ProTracker's period limits (B-3 and C-1), in the model's units: four times
// ProTracker's.
constexpr int32_t kAmigaHighest = 4 * 113;
constexpr int32_t kAmigaLowest = 4 * 856;
// Scream Tracker 3 plays periods within 64..65535 of the model's units (a
// 16-bit period; slides down go on past 32767, FreqLimits.s3m).
constexpr int32_t kSt3Highest = 64;
constexpr int32_t kSt3Lowest = 65535;

bool shares_memory(const PatternCell& cell) {
  switch (cell.effect) {
    case kEffectS3mVolumeSlide:         // D
    case kEffectS3mPortaDown:           // E
    case kEffectS3mPortaUp:             // F
    case kEffectTremor:                 // I
    case kEffectS3mArpeggio:            // J
    case kEffectS3mVibratoVolumeSlide:  // K
    case kEffectS3mPortaVolumeSlide:    // L
    case kEffectMultiRetrig:            // Q
    case kEffectTremolo:                // R
    case kEffectExtended:               // S
      return true;
    default: return false;
  }
}

// Dxy of Scream Tracker 3: DxF fine up and DFy fine down on the row; Dx0 up
// and D0y down on the later ticks (on the row too where the profile says).
void channel_s3m_volume_slide(const Song* song, Channel* channel, uint8_t parameter,
                              bool first_tick, bool combined = false) {
  // Kxy and Lxy slide on the later ticks only, fine forms and fast slides
  // or not (NoCombinedSlidesOnFirstTick-Normal.s3m).
  if (combined && first_tick) return;
  const int32_t x = parameter >> 4;
  const int32_t y = parameter & 0x0F;
  if (parameter == 0x0F || parameter == 0xF0) {
    // D0F and DF0: the fine slide's test catches them on the first tick, and
    // they slide by 15 there as on every other tick.
    channel_add_volume(channel, parameter == 0xF0 ? 15 : -15);
    return;
  }
  if (y == 0x0F && x != 0) {
    if (first_tick) channel_add_volume(channel, x);  // DxF fine up
    return;
  }
  if (x == 0x0F && y != 0) {
    if (first_tick) channel_add_volume(channel, -y);  // DFy fine down
    return;
  }
  if (first_tick && !song_replay_profile(song).volume_slide_on_first_tick) return;
  if (x == 0) {
    channel_add_volume(channel, -y);
  } else if (y == 0) {
    channel_add_volume(channel, x);
  }
}

// Exx (down) and Fxx (up): xx per tick on the later ticks, ExF / FxF fine by
// x once on the row, ExE / FxE extra fine by a quarter of that.
void channel_s3m_porta(const Song* song, Channel* channel, uint8_t parameter, bool up,
                       bool first_tick) {
  const int32_t x = parameter >> 4;
  const int32_t y = parameter & 0x0F;
  int32_t amount = 0;
  if (x == 0xF) {
    amount = first_tick ? 4 * y : 0;
  } else if (x == 0xE) {
    amount = first_tick ? y : 0;
  } else {
    amount = first_tick ? 0 : 4 * parameter;
  }
  if (amount == 0) return;
  channel_add_period(channel, up ? -amount : amount);
  channel_hold_period(song, channel);
  channel->update_flags |= kUpdateFrequency;
}

// Uxy: vibrato a quarter as deep as Hxy.
void channel_fine_vibrato(Channel* channel, bool first_tick) {
  channel_vibrato(channel);
  channel->period_offset /= 4;
  if (!first_tick) channel_vibrato_advance(channel);
}

// ProTracker's instrument number without a note: the new sample waits on
// the voice for the playing one's loop end (or end), or starts a stopped
// note again from its start.
void channel_instrument_swap(const Song* song, Channel* channel, const PatternCell& cell) {
  if (cell.instrument == 0 || cell.instrument > song->instrument_count) return;
  const bool porta = cell.effect == kEffectTonePorta || cell.effect == kEffectTonePortaVolumeSlide;
  if (cell_has_note(cell) && !porta) return;  // the note starts the sample itself
  Sample* next = song->instruments[cell.instrument - 1].samples[0];
  if (porta) {
    channel->instrument = uint8_t(cell.instrument - 1);
    channel->sample_volume = std::min<int32_t>(next->volume, 64);
    channel->volume = channel->sample_volume;
    channel->finetune = next->finetune;
    channel->update_flags |= kUpdateVolume;
    if (cell_has_note(cell)) {  // the slide's target takes the new finetune
      channel->note_period = channel_note_period(song, channel->real_note, channel->finetune);
      channel->porta_target = channel->note_period;
    }
  }
  Voice* voice = channel->voice;
  if (voice == nullptr || (channel->update_flags & kUpdateRestart) != 0) return;
  if (voice->sample != nullptr && voice->sample->data != nullptr) {
    voice->queued_sample = voice->sample != next ? next : nullptr;
    return;
  }
  // The note has stopped (or plays an empty sample): on the Amiga it goes
  // round a loop of one word, and a new sample with a loop takes over there,
  // from its start (PTSwapEmpty.mod's reference side).
  if (next->data == nullptr || next->loop_mode == kLoopNone || channel->period == 0) return;
  channel->voice_index = voice_start(voice->index, next);
  channel->update_flags |= kUpdateFrequency | kUpdateVolume;
}

}  // namespace

PatternCell cell_for_replay(const Song* song, Channel* channel, const PatternCell& cell,
                            bool first_tick) {
  PatternCell taken = cell;
  if (cell.effect == kEffectS3mArpeggio) taken.effect = kEffectArpeggio;
  if (!song_replay_profile(song).effect_memory_shared || !shares_memory(cell)) return taken;
  if (first_tick) {
    if (cell.parameter != 0) channel->shared_memory = cell.parameter;
    channel->row_parameter = channel->shared_memory;
  }
  taken.parameter = channel->row_parameter;
  return taken;
}

void channel_row_effect_classic(Song* song, Channel* channel, const PatternCell& cell) {
  const uint8_t parameter = cell.parameter;
  switch (cell.effect) {
    case kEffectSpeedOnly:  // Axx set speed
      if (parameter != 0) song->speed = parameter;
      break;
    case kEffectTempoOnly:  // Txx set tempo
      if (parameter >= 32) song_set_bpm(song, parameter);
      break;
    case kEffectS3mVolumeSlide:  // Dxy volume slide
      channel_s3m_volume_slide(song, channel, parameter, true);
      break;
    case kEffectS3mPortaDown:
    case kEffectS3mPortaUp:
      if (channel->arpeggio_note != 0) {
        // Right after an arpeggio: from the note it reached last.
        channel->period =
            st3_period(channel->arpeggio_note - 1, *channel_select(song, channel).sample);
      }
      channel_s3m_porta(song, channel, parameter, cell.effect == kEffectS3mPortaUp, true);
      break;
    case kEffectFineVibrato:  // Uxy fine vibrato
      if ((parameter >> 4) != 0) channel->vibrato_speed = uint8_t(parameter >> 4);
      if ((parameter & 0x0F) != 0) channel->vibrato_depth = uint8_t(parameter & 0x0F);
      break;
    case kEffectS3mVibratoVolumeSlide:  // Kxy: the vibrato goes on, Dxy's slide
      channel_vibrato(channel);
      break;
    case kEffectFinePatternDelay:  // S6x: the row's fine delays add up
      song->fine_pattern_delay += parameter & 0x0F;
      break;
    case kEffectS3mPortaVolumeSlide:  // Lxy: slide to the row's note, Dxy's slide
      channel->porta_target = channel->note_period;
      channel->update_flags &= static_cast<uint8_t>(~(kUpdateFrequency | kUpdateRestart));
      break;
    case kEffectExtended:
      if ((parameter >> 4) == 0x7 &&
          song_replay_profile(song).tremolo_plain) {  // E7x tremolo waveform
        channel->waveform = uint8_t((channel->waveform & 0x0F) | ((parameter & 0x0F) << 4));
      }
      break;
    default: break;
  }
}

void channel_tick_effect_classic(Song* song, Channel* channel, const PatternCell& cell) {
  const uint8_t parameter = cell.parameter;
  switch (cell.effect) {
    case kEffectS3mVolumeSlide: channel_s3m_volume_slide(song, channel, parameter, false); break;
    case kEffectS3mPortaDown: channel_s3m_porta(song, channel, parameter, false, false); break;
    case kEffectS3mPortaUp: channel_s3m_porta(song, channel, parameter, true, false); break;
    case kEffectFineVibrato: channel_fine_vibrato(channel, false); break;
    case kEffectS3mVibratoVolumeSlide:
      channel_vibrato(channel);
      channel_vibrato_advance(channel);
      channel_s3m_volume_slide(song, channel, parameter, false, true);
      break;
    case kEffectS3mPortaVolumeSlide:
      channel->period_offset = 0;
      channel_tone_porta(channel);
      channel_s3m_volume_slide(song, channel, parameter, false, true);
      break;
    default: break;
  }
}

void channel_row_classic_after(const Song* song, Channel* channel, const PatternCell& cell) {
  const ReplayProfile& profile = song_replay_profile(song);
  if (profile.key_off_stops_the_note && cell.note == kCellKeyOff) {
    // Stopped, not released: the next note sounds at the channel's volume.
    channel->update_flags &= static_cast<uint8_t>(~kUpdateRestart);
    channel->update_flags |= kUpdateStop;
    channel->key_off = 0;
    channel->volume_env.value = 64;
    channel->fadeout_volume = 65536;
  }
  channel_restart_at_held_offset(song, channel);
  if (profile.waveforms_as_protracker && (channel->update_flags & kUpdateRestart) != 0) {
    if ((channel->waveform & 0x04) == 0) channel->vibrato_position = 0;
    if ((channel->waveform & 0x40) == 0) channel->tremolo_position = 0;
  }
  if (profile.retrig_on_the_first_tick_without_a_note && !cell_has_note(cell) &&
      cell.effect == kEffectExtended && (cell.parameter >> 4) == 0x9 &&
      (cell.parameter & 0x0F) != 0) {
    channel->update_flags |= kUpdateRestart | kUpdateFrequency | kUpdateVolume;
  }
  if (profile.instrument_swaps_at_the_loop_end) channel_instrument_swap(song, channel, cell);
  if (profile.arpeggio_from_the_note) {
    channel->arpeggio_note = 0;
    if (cell.effect == kEffectArpeggio && cell.parameter != 0)
      channel_arpeggio_from_note(song, channel, channel_select(song, channel).sample,
                                 cell.parameter);
  }
  if (profile.pan_effect_in_fifteenths && cell.effect == kEffectExtended &&
      (cell.parameter >> 4) == 0x8) {
    channel->pan = 17 * (cell.parameter & 0x0F);
  }
}

void channel_hold_period(const Song* song, Channel* channel) {
  const ReplayProfile& profile = song_replay_profile(song);
  if (profile.periods_held_to_amiga_limits) {
    channel->period = std::clamp(channel->period, kAmigaHighest, kAmigaLowest);
  } else if (profile.periods_held_to_st3_limits) {
    channel->period = std::min(channel->period, kSt3Lowest);
    if (channel->period <= 0) {
      channel->period = 0;
      channel->update_flags &= static_cast<uint8_t>(~kUpdateRestart);
      channel->update_flags |= kUpdateStop;  // past the highest pitch: the note is cut
    }
  }
}

int32_t channel_played_period(const Song* song, const Channel* channel) {
  if (!song_replay_profile(song).periods_held_to_st3_limits) return channel->period;
  return std::max(channel->period + channel->period_offset, kSt3Highest) - channel->period_offset;
}

void song_row_classic_after(Song* song) {
  if (song_replay_profile(song).pattern_delay_dropped_by_break && song->next_row >= 0)
    song->pattern_delay = 0;
  if (song->fine_pattern_delay != 0) {
    // Every play of the row, the first and each repeat, lasts the fine delay longer.
    const int32_t fine = song->fine_pattern_delay;
    const int32_t repeats = song->speed > 0 ? song->pattern_delay / song->speed : 0;
    song->pattern_delay = fine + repeats * (song->speed + fine);
    song->fine_pattern_delay = 0;
  }
}

void channel_restart_at_held_offset(const Song* song, Channel* channel) {
  if (!song_replay_profile(song).sample_offset_held) return;
  if ((channel->update_flags & kUpdateRestart) == 0 || channel->voice == nullptr) return;
  if (channel->voice->start_offset == 0) channel->voice->start_offset = channel->held_offset;
}

void channel_arpeggio_from_note(const Song* song, Channel* channel, const Sample* sample,
                                uint8_t parameter) {
  const int32_t step = song->tick % 3;
  const int32_t n = step == 0 ? 0 : (step == 1 ? parameter >> 4 : parameter & 0x0F);
  const int32_t note = std::min(channel->note + n, 119);
  channel->period_offset = st3_period(note, *sample) - channel->period;
  channel->arpeggio_note = uint8_t(note + 1);
  channel->update_flags |= kUpdateFrequency;
}

bool cell_delays_note(const PatternCell& cell) {
  return cell.effect == kEffectExtended && (cell.parameter >> 4) == 0xD &&
         (cell.parameter & 0x0F) != 0;
}

int32_t st3_period(int32_t note, const Sample& sample) {
  static constexpr int32_t kOctaveZero[12] = {1712, 1616, 1524, 1440, 1356, 1280,
                                              1208, 1140, 1076, 1016, 960,  907};
  const int64_t speed = sample.c4_speed != 0 ? sample.c4_speed : 8363;
  const int32_t octave = std::clamp(note / 12, 0, 9);
  const int64_t base = int64_t{8363} * 16 * (kOctaveZero[note % 12] >> octave);
  return static_cast<int32_t>(base / speed);
}
