// Looking a song up: its patterns by order position and the current row.
#include "player/song.h"

#include "player/it_replay.h"
#include "player/it_song.h"

#include <cstring>
#include <string>

// The show's own replay: only the name is set, and every behaviour switch keeps its false default.
// song_replay_profile also falls back to it for a null profile.
const ReplayProfile kReplayQuandrel = {.name = "quandrel"};

// Only the switches FastTracker 2 needs are named; the rest keep false, so the Amiga and Scream
// Tracker 3 behaviours stay off.
const ReplayProfile kReplayFt2 = {
    .name = "ft2",
    .arpeggio_counts_down = true,
    .pattern_loop_row_carries = true,
    .pan_law_equal_power = true,
    .volume_rounded = true,
    .restart_fades_old_voice = true,
    .tremolo_acts = true,
    .e90_restarts_a_playing_note = true,
    .note_delay_zero_plays_at_once = true,
    .delayed_row_counts_each_repeat = true,
    .delayed_note_keeps_volume_and_pan = true,
    .fine_memories_apart = true,
    .envelope_position_moves_panning = true,
    .tremor_counts_on_later_ticks = true,
    .key_off_on_its_tick = true,
    .pass_ends_at_endless_loop = true,
    .speed_zero_ignored = true,
    .glissando = true,
    .volume_column_porta_keeps_note = true,
    .finetune_effect_on_the_note = true,
    .retrig_counts_from_row_to_row = true,
    .note_range_checked = true,
    .volume_column_slides_on_later_ticks = true,
    .fine_voice_levels = true,
    .periods_wrap_at_16_bits = true,
    .panning_sustain_kept_at_release = true,
    .sample_offset_needs_a_note = true,
    .samples_past_16_play = true,
    .instrument_waits_for_a_note = true,
    .key_off_zeroes_the_volume = true,
    .note_cut_at_tick_zero = true,
    .finetune_in_sixteenths = true,
    .empty_pattern_has_64_rows = true,
    .volume_glides_across_a_tick = true,
    .voice_volume_set_only_on_change = true,
    .envelopes_kept_while_off = true,
    .envelope_fractions_heard = true,
    .fadeout_taken_at_the_start = true,
};

// Songs made in MadTracker 2 were heard with its arpeggio, which steps
// note, +x, +y; the rest is as FastTracker 2 plays it.
const ReplayProfile kReplayFt2MadTracker = [] {
  // Starts from a copy of kReplayFt2, defined earlier in this file, so the copy holds its
  // settings. Only the name and the arpeggio direction differ.
  ReplayProfile profile = kReplayFt2;
  profile.name = "ft2, with MadTracker's arpeggio";
  profile.arpeggio_counts_down = false;
  return profile;
}();

// ProTracker 1/2 on the Amiga.
const ReplayProfile kReplayProTracker = {
    .name = "protracker",
    .pass_ends_at_a_row_repeated_in_its_loop_state = true,
    .speed_zero_ignored = true,
    .finetune_effect_on_the_note = true,
    .fine_voice_levels = true,
    .sample_offset_needs_a_note = true,
    .note_cut_at_tick_zero = true,
    .pan_kept_by_channel = true,
    .periods_held_to_amiga_limits = true,
    .tremolo_plain = true,
    .waveforms_as_protracker = true,
    .sample_offset_past_end_plays_loop = true,
    .pattern_delay_dropped_by_break = true,
    .finetune_effect_signed = true,
    .instrument_swaps_at_the_loop_end = true,
    .retrig_on_the_first_tick_without_a_note = true,
};

// Scream Tracker 3.01 and later.
const ReplayProfile kReplayScreamTracker3 = {
    .name = "st3",
    .pass_ends_at_a_row_repeated_in_its_loop_state = true,
    .speed_zero_ignored = true,
    .fine_voice_levels = true,
    .sample_offset_needs_a_note = true,
    .pan_kept_by_channel = true,
    .periods_held_to_st3_limits = true,
    .effect_memory_shared = true,
    .tremolo_plain = true,
    .key_off_stops_the_note = true,
    .sample_offset_past_end_plays_loop = true,
    .sample_offset_held = true,
    .periods_from_c4_speed = true,
    .pattern_delay_first_of_row = true,
    .pan_effect_in_fifteenths = true,
    .arpeggio_from_the_note = true,
};

// Scream Tracker 3.00, whose volume slides act on the first tick too, as
// later versions do for songs with the fast-slides flag.
const ReplayProfile kReplayScreamTracker300 = [] {
  // A copy of kReplayScreamTracker3 with one switch turned on; replay_profile_for_format picks it
  // for S3M songs whose fast_slides is set.
  ReplayProfile profile = kReplayScreamTracker3;
  profile.name = "st3, with fast volume slides";
  profile.volume_slide_on_first_tick = true;
  return profile;
}();

// Stores the pointer alone, so the profile must outlive the song's use of it; song_replay_profile
// reads null as kReplayQuandrel.
void song_set_replay_profile(Song* song, const ReplayProfile* profile) {
  song->replay_profile = profile;
}

// Matches the exact name against the four base profiles only, so the two derived profiles are not
// found by name. A null or unknown name gives null.
const ReplayProfile* replay_profile_find(const char* name) {
  if (name == nullptr) return nullptr;
  for (const ReplayProfile* profile :
       {&kReplayFt2, &kReplayQuandrel, &kReplayProTracker, &kReplayScreamTracker3}) {
    if (std::strcmp(profile->name, name) == 0) return profile;
  }
  return nullptr;
}

// Picks by format only: an S3M song's choice rests on its fast_slides byte, and XM or any unlisted
// format gives null.
const ReplayProfile* replay_profile_for_format(const Song* song) {
  switch (song->format) {
    case kFormatMod: return &kReplayProTracker;
    case kFormatS3m:
      return song->fast_slides != 0 ? &kReplayScreamTracker300 : &kReplayScreamTracker3;
    case kFormatIt: return &kReplayImpulseTracker;
    default: return nullptr;
  }
}

// Any format not listed, kFormatXm included, is named "XM".
const char* song_format_name(const Song* song) {
  switch (song->format) {
    case kFormatMod: return "MOD";
    case kFormatS3m: return "S3M";
    case kFormatIt: return "IT";
    default: return "XM";
  }
}

// Gives null for a position outside the 256-entry order table, for a song without patterns, and
// for an entry naming a pattern at or past pattern_count.
const Pattern* song_pattern_at(const Song* song, int32_t order_position) {
  if (order_position < 0 || order_position >= 256 || song->patterns == nullptr) return nullptr;
  const int32_t number = song->order[order_position];
  if (number >= song->pattern_count) return nullptr;
  return &song->patterns[number];
}

// An empty pattern is recognised by its cells pointing at the shared g_empty_pattern_cells block.
// Only then, and only where the profile asks, is the stored row count replaced by 64. The block
// holds 256 * 256 cells, so 64 rows of any channel count stay inside it.
int32_t song_pattern_rows(const Song* song, const Pattern* pattern) {
  if (pattern->cells == g_empty_pattern_cells &&
      song_replay_profile(song).empty_pattern_has_64_rows) {
    return 64;
  }
  return pattern->rows;
}

// Cells are row-major, so a row starts at row * channel_count, computed in 64 bits: row 3 of a
// four-channel song starts at cell 12. A row at or past song_pattern_rows gives null.
const PatternCell* song_row_cells(const Song* song) {
  const Pattern* pattern = song_pattern_at(song, song->order_position);
  if (pattern == nullptr || pattern->cells == nullptr) return nullptr;
  if (song->row < 0 || song->row >= song_pattern_rows(song, pattern)) return nullptr;
  return pattern->cells + static_cast<int64_t>(song->row) * song->channel_count;
}

namespace {

// What is wrong with a loaded sample record, or nothing.
std::string sample_check(const Sample& s) {
  // The checks run in order and the first fault is returned, each with a leading space so
  // song_check can append it to the instrument's label. An empty string means the sample passes.
  if (s.length > 0 && !s.data) return " sample data";
  // The sum is taken in 64 bits so a huge loop_start cannot wrap past the check: 0xFFFFFFF0 plus
  // 0x20 would wrap to 0x10 in 32 bits.
  if (uint64_t{s.loop_start} + s.loop_length > s.length) return " loop";
  // A non-empty sample needs a nonzero loop length; an unlooped one holds its whole length there.
  if (s.length > 0 && s.loop_length == 0) return " loop length";
  if (s.loop_mode != kLoopNone && s.loop_mode != kLoopForward && s.loop_mode != kLoopPingPong)
    return " loop mode";
  if (s.volume > 64) return " volume";
  return "";
}

}  // namespace

// Returns a label for the first broken rule, or "" when all hold; IT songs go to it_song_check
// instead. Checks run from counts to orders, then patterns with every cell, then instruments and
// their samples, so the label names only the earliest problem.
std::string song_check(const Song& song) {
  if (song.format == kFormatIt) return it_song_check(song);
  if (song.channel_count < 1 || song.channel_count > kMaxChannels) return "channel_count";
  if (song.song_length < 1 || song.song_length > 256) return "song_length";
  if (song.restart_position < 0 || song.restart_position >= song.song_length)
    return "restart_position";
  if (!song.patterns) return "patterns";
  for (int32_t k = 0; k < song.song_length; ++k) {
    if (song.order[k] >= song.pattern_count) return "order " + std::to_string(k);
  }
  for (int32_t p = 0; p < song.pattern_count; ++p) {
    const Pattern& pattern = song.patterns[p];
    if (pattern.rows < 1 || pattern.rows > kMaxRows || !pattern.cells)
      return "pattern " + std::to_string(p);
    // Every one of rows * channel_count cells is scanned. A note must be 0..96 or the key-off 255,
    // and instrument and effect numbers must stay within the largest any loader writes.
    for (int32_t c = 0; c < pattern.rows * song.channel_count; ++c) {
      const PatternCell& cell = pattern.cells[c];
      if ((cell.note > kLastCellNote && cell.note != kCellKeyOff) ||
          cell.instrument > kMaxInstruments || cell.effect > kEffectLastOfAnyFormat)
        return "cell in pattern " + std::to_string(p);
    }
  }
  if (song.instrument_count > 0 && !song.instruments) return "instruments";
  for (int32_t i = 0; i < song.instrument_count; ++i) {
    const Instrument& ins = song.instruments[i];
    const std::string where = "instrument " + std::to_string(i);
    if (ins.sample_count < 0 || ins.sample_count > kInstrumentSamples) return where;
    if (ins.volume_points > kFileEnvelopePoints || ins.panning_points > kFileEnvelopePoints)
      return where + " envelope points";
    for (uint8_t index : {ins.volume_sustain, ins.volume_loop_start, ins.volume_loop_end,
                          ins.panning_sustain, ins.panning_loop_start, ins.panning_loop_end}) {
      if (index >= kFileEnvelopePoints) return where + " envelope index";
    }
    // All 16 slots are walked: none may be null, those below sample_count must pass sample_check,
    // and the rest must be exactly g_dummy_sample.
    for (int32_t j = 0; j < kInstrumentSamples; ++j) {
      const Sample* s = ins.samples[j];
      if (!s) return where + " null slot";
      if (j >= ins.sample_count) {
        if (s != &g_dummy_sample) return where + " spare slot";
        continue;
      }
      const std::string fault = sample_check(*s);
      if (!fault.empty()) return where + fault;
    }
    // more_samples holds at most 240 entries (256 minus 16) and must exist whenever its count is
    // positive. Each entry must be non-null and pass sample_check.
    if (ins.more_sample_count < 0 || ins.more_sample_count > kKeymapSamples - kInstrumentSamples ||
        (ins.more_sample_count > 0 && !ins.more_samples))
      return where + " more samples";
    for (int32_t j = 0; j < ins.more_sample_count; ++j) {
      if (!ins.more_samples[j]) return where + " null slot";
      const std::string fault = sample_check(*ins.more_samples[j]);
      if (!fault.empty()) return where + fault;
    }
  }
  return "";
}
