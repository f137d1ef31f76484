#pragma once
// The song model: a loaded XM module and its replay state.
//
// Records keep the field order of the file format's documentation and of the
// replay's design. They are not byte-packed: natural alignment on 64-bit is
// fine, since nothing reads their raw bytes (modules are parsed field by field).
// Every record is allocated zero-filled, so a field not set starts at 0.

#include <cstdint>
#include <string>

struct Song;
struct Voice;
struct ItModule;

// Two pointers at the head of every Song and Voice. Lists are circular with a
// sentinel; a node in no list points at itself with both fields.
struct ListLink {
  ListLink* next;
  ListLink* prev;
};

ListLink* list_insert_before(ListLink* node, ListLink* anchor);  // returns node
ListLink* list_unlink(ListLink* node);                           // returns node

// Limits of the format that the loader holds every song to.
constexpr int kMaxChannels = 256;  // channel i drives voice i
constexpr int kMaxPatterns = 256;
constexpr int kMaxRows = 256;
constexpr int kMaxInstruments = 128;
constexpr uint8_t kNoInstrument = 255;  // a channel's instrument before its first note

struct PatternCell {
  uint8_t note;        // 0 none, 1..96 note, 255 key off (the file's 97)
  uint8_t instrument;  // 0 none, 1..128
  uint8_t volume_column;
  uint8_t effect;  // an Effect, 0..35
  uint8_t parameter;
};

constexpr int kLastCellNote = 96;     // cell notes 1..96 are notes
constexpr uint8_t kCellKeyOff = 255;  // the file's 97

// Cell notes: 1..96 play, 255 releases; anything else (0, and the invalid
// 97..254) is no note.
inline bool cell_has_note(const PatternCell& cell) {
  return cell.note != 0 && cell.note <= kLastCellNote;
}

// Effects by the number a cell stores: 0..9 for the tracker's 0-9, 10..35 for
// A-Z. Numbers without a name here do nothing.
enum Effect : uint8_t {
  kEffectArpeggio = 0,              // 0xy
  kEffectPortaUp = 1,               // 1xx
  kEffectPortaDown = 2,             // 2xx
  kEffectTonePorta = 3,             // 3xx
  kEffectVibrato = 4,               // 4xy
  kEffectTonePortaVolumeSlide = 5,  // 5xy
  kEffectVibratoVolumeSlide = 6,    // 6xy
  kEffectTremolo = 7,               // 7xy
  kEffectSetPanning = 8,            // 8xx
  kEffectSampleOffset = 9,          // 9xx
  kEffectVolumeSlide = 10,          // Axy
  kEffectPositionJump = 11,         // Bxx
  kEffectSetVolume = 12,            // Cxx
  kEffectPatternBreak = 13,         // Dxy
  kEffectExtended = 14,             // Exy
  kEffectSetSpeed = 15,             // Fxx
  kEffectSetGlobalVolume = 16,      // Gxx
  kEffectGlobalVolumeSlide = 17,    // Hxy
  kEffectKeyOff = 20,               // Kxx
  kEffectEnvelopePosition = 21,     // Lxx
  kEffectPanningSlide = 25,         // Pxy
  kEffectMultiRetrig = 27,          // Rxy
  kEffectTremor = 29,               // Txy
  kEffectExtraFinePorta = 33,       // X1y, X2y
  kEffectLast = 35,                 // Z
  // Effects of the other formats that have no XM letter; only their loaders
  // write them (the XM loader keeps cells to 0..35).
  kEffectSpeedOnly = 36,              // S3M Axx: ticks a row, 1..255
  kEffectTempoOnly = 37,              // S3M Txx: beats a minute from 32
  kEffectS3mVolumeSlide = 38,         // S3M Dxy, with DxF / DFy fine slides
  kEffectS3mPortaDown = 39,           // S3M Exx, with ExF fine and ExE extra fine
  kEffectS3mPortaUp = 40,             // S3M Fxx, likewise
  kEffectFineVibrato = 41,            // S3M Uxy: vibrato a quarter as deep
  kEffectS3mVibratoVolumeSlide = 42,  // S3M Kxy: Hxy's vibrato and Dxy's slide
  kEffectS3mPortaVolumeSlide = 43,    // S3M Lxy: Gxx's portamento and Dxy's slide
  kEffectFinePatternDelay = 44,       // S3M S6x of trackers that play it: x ticks more a row
  kEffectS3mArpeggio = 45,            // S3M Jxy: 0xy, told apart from no effect (J00 has a memory)
  kEffectLastOfAnyFormat = 45,
};

// The formats the loaders read, recognised by their bytes.
enum SongFormat : uint8_t {
  kFormatXm = 0,
  kFormatMod = 1,
  kFormatS3m = 2,
  kFormatIt = 3,  // its own replay (it_replay.h) and model (it_song.h)
};

struct Pattern {
  int32_t rows;
  // rows * channel_count, row-major; read only. A pattern with no notes or
  // effects points into g_empty_pattern_cells, which song_free leaves alone.
  const PatternCell* cells;
};

// One block of empty cells, enough for the largest pattern (256 rows of 256
// channels), shared by every pattern that has nothing in it. Zero-filled
// storage that takes no room in the program; nothing writes into it (the
// patterns' cells are read-only).
constexpr int32_t kEmptyPatternCells = 256 * 256;
extern PatternCell g_empty_pattern_cells[kEmptyPatternCells];

struct EnvelopePoint {
  uint16_t x;  // tick
  uint16_t y;  // 0..64
};

constexpr int kEnvelopePoints = 20;      // room in each envelope array
constexpr int kFileEnvelopePoints = 12;  // points an XM instrument stores
constexpr int kInstrumentSamples = 16;
// A keymap entry is a byte: files from other trackers may hold instruments of
// more than 16 samples and name them, up to 256.
constexpr int kKeymapSamples = 256;

struct Sample {
  int16_t* data;         // length + 8 values; null for an empty sample
  uint32_t length;       // number of values
  uint32_t loop_start;   // 0 when not looped
  uint32_t loop_length;  // whole length when not looped
  uint8_t volume;        // 0..64
  int8_t finetune;
  int32_t saved_value;  // value the loop-end patch overwrote; 0x80000000 = none
  int32_t pan;          // 0..255
  uint8_t bits;         // 8 or 16 in the file; 16 once loaded
  uint8_t loop_mode;    // a LoopMode (0 for the empty sample)
  int8_t relative_note;
  uint32_t c4_speed;  // S3M: the rate C-4 plays at (Hz); 0 elsewhere
};

// How a sample loops.
enum LoopMode : uint8_t {
  kLoopNone = 1,
  kLoopForward = 2,
  kLoopPingPong = 4,
};

struct Instrument {
  int32_t sample_count;                 // 0..16
  Sample* samples[kInstrumentSamples];  // unused slots point at g_dummy_sample
  uint8_t keymap[96];
  EnvelopePoint volume_envelope[kEnvelopePoints];
  EnvelopePoint panning_envelope[kEnvelopePoints];
  uint8_t volume_points;
  uint8_t panning_points;
  uint8_t volume_sustain;
  uint8_t volume_loop_start;
  uint8_t volume_loop_end;
  uint8_t panning_sustain;
  uint8_t panning_loop_start;
  uint8_t panning_loop_end;
  uint8_t volume_type;   // bit 0 on, bit 1 sustain, bit 2 loop
  uint8_t panning_type;  // same bits
  uint8_t vibrato_type;  // 0 sine, 1 square, 2 and 3 ramps
  uint8_t vibrato_sweep;
  uint8_t vibrato_depth;
  uint8_t vibrato_rate;
  uint16_t fadeout;  // twice the file's value, kept to 16 bits
  // The samples past the 16th (17th on), for files whose keymap names them;
  // null and 0 when there are none. Played where the replay profile says so.
  Sample** more_samples;
  int32_t more_sample_count;  // 0..kKeymapSamples - kInstrumentSamples
};

struct EnvelopeState {
  int32_t tick;
  int32_t point;        // next point to reach
  int32_t fixed_value;  // 16.16
  int32_t value;        // 0..64
  int32_t step;         // 16.16 per tick
  uint8_t finished;
  uint8_t held;  // stepped while held at the sustain point
};

// update_flags bits
constexpr uint8_t kUpdateFrequency = 0x01;
constexpr uint8_t kUpdateVolume = 0x02;
constexpr uint8_t kUpdatePan = 0x04;
constexpr uint8_t kUpdateRestart = 0x08;
constexpr uint8_t kUpdateStop = 0x20;
// The change is a step (a note's start, a volume set, a release or a cut):
// where the profile ramps across a tick, it ramps over the short ramp.
constexpr uint8_t kUpdateQuickRamp = 0x40;

struct Channel {
  uint8_t note;  // 0-based
  uint8_t update_flags;
  Voice* voice;
  int32_t voice_index;
  int32_t period;
  int32_t volume;  // 0..64
  int32_t pan;     // 0..255
  int32_t volume_offset;
  int32_t period_offset;
  EnvelopeState volume_env;
  EnvelopeState panning_env;
  int32_t fadeout_volume;  // 0..65536
  int32_t fadeout_speed;   // the fadeout its instrument's start took (profile switch)
  int32_t auto_vibrato_position;
  int32_t auto_vibrato_sweep;
  uint8_t key_off;
  uint8_t instrument;  // 0-based
  uint8_t real_note;
  int32_t note_period;
  int32_t sample_offset;
  uint8_t porta_down_speed;
  uint8_t porta_up_speed;
  uint8_t extra_fine_down_speed;
  uint8_t extra_fine_up_speed;
  uint8_t volume_slide;
  uint8_t pan_slide;
  uint8_t retrig_volume;
  uint8_t retrig_interval;
  int32_t porta_target;
  uint8_t porta_speed;
  int8_t vibrato_position;  // -32..31
  uint8_t vibrato_speed;
  uint8_t vibrato_depth;
  uint8_t tremor_count;
  uint8_t tremor_on;
  uint8_t tremor_off;
  int32_t loop_row;
  int32_t loop_count;
  uint8_t waveform;
  uint8_t fine_volume_slide;  // EAy's memory, and EBy's unless the profile parts them
  // Kept by profiles that keep the memories apart or play tremolo and tremor on
  // their own counters.
  uint8_t fine_volume_down;
  uint8_t fine_porta_up_speed;
  uint8_t fine_porta_down_speed;
  uint8_t tremolo_position;  // 0..255 is one cycle
  uint8_t tremolo_speed;
  uint8_t tremolo_depth;
  uint8_t tremor_position;  // bit 7 on, bits 0..6 ticks left
  uint8_t tremor_parameter;
  uint8_t tremor_muted;  // tremor left the note off, and nothing has set its volume since
  int32_t tremor_muted_volume;
  // Kept by profiles that round tone portamento to semitones (E3x), give
  // E5x's finetune to the note alone, or count Rxy from row to row.
  uint8_t glissando;     // E3x: tone portamento sounds in whole semitones
  int32_t finetune;      // the playing note's finetune, -128..127
  uint8_t retrig_count;  // ticks counted toward Rxy's next restart
  // The swing tremolo left on the volume, held until the volume is set again
  // (where the profile plays tremolo).
  uint8_t tremolo_held;
  int32_t tremolo_held_offset;
  int32_t tremolo_held_volume;
  // Kept where an instrument switches only with a note that starts: the
  // instrument the cells named last (1-based, 0 none yet), and the playing
  // sample's volume and pan, which an instrument number gives back.
  uint8_t named_instrument;
  int32_t sample_volume;
  int32_t sample_pan;
  // The last non-zero parameter of the effects that share one memory (where
  // the profile says so), and the parameter the current row's effect took.
  uint8_t shared_memory;
  uint8_t row_parameter;
  // Where the note starts again (values), where the profile holds an Oxx
  // offset until an instrument arrives.
  uint32_t held_offset;
  // 1 + the note Jxy played last, while the row's effect is Jxy; else 0
  // (where the profile plays the arpeggio from the note).
  uint8_t arpeggio_note;
};

// How the replay plays a module where players disagree. One replay serves
// every profile: each field names one behaviour, and row and tick processing
// ask for it where they differ. All false is the show's own replay.
struct ReplayProfile {
  const char* name = "";
  // 0xy steps through note, +y, +x (the tick counter runs down); from 16
  // ticks a row the steps read past their table.
  bool arpeggio_counts_down = false;
  // E6x's loop row stays the row where the next pattern starts after the
  // loop's pattern ends by itself; B and D consume it. A loop that jumps
  // after a B or D in its row sends that break or jump to the loop's row.
  bool pattern_loop_row_carries = false;
  // Sides follow the square root of the pan (equal power) rather than a
  // straight line, at the tracker's output level: a full channel panned
  // hard to one side reaches 0.3125 of full scale there (amplification 10
  // of 32), about 1.1 dB below the straight law's centre.
  bool pan_law_equal_power = false;
  // A channel's volume reaches its voice rounded rather than truncated, and
  // the sides are rounded too.
  bool volume_rounded = false;
  // A restarted note hands its old sound to a spare voice that fades out
  // while the new one ramps in from silence.
  bool restart_fades_old_voice = false;
  // 7xy tremolo acts (on the ticks after the first; E7x sets its waveform,
  // an instrument's start its cycle), and the volume it last gave stays,
  // on the first tick of the next row and after the effect, until the
  // volume is set again or the note restarts.
  bool tremolo_acts = false;
  // E90 without a note restarts the playing note on the row.
  bool e90_restarts_a_playing_note = false;
  // ED0 plays the note at once.
  bool note_delay_zero_plays_at_once = false;
  // EDy and ECy count the ticks of each repeat of a delayed row (EEy) from
  // 0 again.
  bool delayed_row_counts_each_repeat = false;
  // A delayed note keeps its volume and pan unless the cell names an
  // instrument, taking from the volume column only a volume or a pan; a
  // delayed key-off releases and then starts the instrument's envelopes
  // again, as a delayed note does.
  bool delayed_note_keeps_volume_and_pan = false;
  // E1y, E2y, EAy and EBy each keep a memory of their own.
  bool fine_memories_apart = false;
  // Lxx moves the panning envelope too, when the volume envelope is on.
  bool envelope_position_moves_panning = false;
  // Txy acts on the ticks after the first only, on a counter the channel
  // keeps from row to row.
  bool tremor_counts_on_later_ticks = false;
  // A key-off note beside a note delay releases on the delay's tick, and
  // Kxx on tick xx.
  bool key_off_on_its_tick = false;
  // A change of the global volume reaches every channel on its tick,
  // including those the row or tick handled before it.
  bool global_volume_heard_at_once = false;
  // A pass also ends when a pattern loop jumps back to a row with every
  // channel's loops as at an earlier jump there: they would go round for
  // ever (as they do in FastTracker 2).
  bool pass_ends_at_endless_loop = false;
  // A pass ends only where a row comes again with every channel's pattern
  // loop count as at an earlier visit of it: not where the order list wraps,
  // nor at a row played before while a loop was under way then or now.
  bool pass_ends_at_a_row_repeated_in_its_loop_state = false;
  // F00 leaves the speed as it is.
  bool speed_zero_ignored = false;
  // E3x turns glissando on and off: tone portamento (3xx, 5xy and the
  // volume column's) sounds at the nearest semitone of the sliding period.
  bool glissando = false;
  // A tone portamento in the volume column (Mx) slides to the row's note
  // rather than playing it, as 3xx does.
  bool volume_column_porta_keeps_note = false;
  // E5x sets the finetune of the note beside it, (x - 8) * 16, for that
  // note only; without a note it does nothing. Tone portamento targets and
  // glissando use the playing note's finetune.
  bool finetune_effect_on_the_note = false;
  // Rxy counts ticks from row to row (a new instrument starts the count
  // again), restarts on the first tick too unless the volume column holds
  // something, keeps x and y apart as memories, and sets the volume column's
  // volume or pan again at each restart.
  bool retrig_counts_from_row_to_row = false;
  // A note that its sample's relative note puts outside C-0..A#9 is not
  // played: the channel goes on with what it had.
  bool note_range_checked = false;
  // The volume column's slides (6x, 7x) and pan slides (Dx, Ex) act on the
  // ticks after the first only; Ax and Bx of 0 keep the vibrato's speed and
  // depth; D0 sets the pan to 0.
  bool volume_column_slides_on_later_ticks = false;
  // Voices take their volume and sides in steps 256 times finer, so that
  // quiet notes and the tails of envelopes and fades keep their level
  // rather than falling to silence early.
  bool fine_voice_levels = false;
  // Periods are 16-bit as the tracker keeps them: slides up stop at 1, slides
  // down at 31999 only from 32000 to 32767 and wrap past 65535; the linear
  // table's frequency wraps its octave for periods below 0 or above 9216
  // (the tracker's frequency wraparound), and a period of 0 stops the pitch.
  bool periods_wrap_at_16_bits = false;
  // A panning envelope that holds at its sustain point when the note is
  // released stays there (the tracker's release does not move it on).
  bool panning_sustain_kept_at_release = false;
  // 9xx acts, and keeps its memory, only beside a note that starts on its
  // row: not without a note, nor beside a tone portamento.
  bool sample_offset_needs_a_note = false;
  // A keymap entry past 15 plays that sample of the instrument (files from
  // trackers that keep more than 16 samples an instrument); otherwise such a
  // note finds no sample.
  bool samples_past_16_play = false;
  // A channel plays the instrument of the note it last started: an
  // instrument number takes effect with the next note that starts. Alone,
  // or beside a tone portamento or a key-off, it gives back the playing
  // sample's volume and pan (those of no sample, 0, before the channel's
  // first note) and, but beside a key-off, starts the playing instrument's
  // envelopes, fadeout and auto-vibrato again. Kxx with x = 0 beside a note
  // releases and starts no note.
  bool instrument_waits_for_a_note = false;
  // A key-off on an instrument without a volume envelope sets the channel's
  // volume to 0 (a volume set afterwards is heard, and the note fades at the
  // instrument's fadeout) rather than silencing the note for good.
  bool key_off_zeroes_the_volume = false;
  // EC0 cuts the note on the row's first tick (FastTracker 2, ProTracker);
  // elsewhere a cut of 0 ticks does nothing.
  bool note_cut_at_tick_zero = false;
  // A note's period takes its finetune in sixteenths of a semitone (the
  // top five bits), not in 128ths.
  bool finetune_in_sixteenths = false;
  // A pattern without a single event plays 64 rows, whatever its stored
  // length (as the tracker loads it).
  bool empty_pattern_has_64_rows = false;
  // A voice's volume and pan glide to new values across the whole tick;
  // over 5 ms only where the change is a step: a note's start, a volume set
  // (Cxx, the volume column), an instrument number, a release or cut that
  // silences, tremor.
  bool volume_glides_across_a_tick = false;
  // A channel's voice takes a new volume only when something on the row or
  // tick sets, slides, restarts, envelopes or fades it, or when the global
  // volume changed on this tick before the channel's turn (in its own cell
  // or a channel to its left): a channel left of a Gxx hears it at its next
  // such change.
  bool voice_volume_set_only_on_change = false;
  // An instrument's start restarts only the envelopes the playing instrument
  // has on; one it has off stays where it stood, and before the channel's
  // first start it stands unstarted at 0, so that a later note of another
  // instrument, without a number of its own, finds it there (a volume
  // envelope left unstarted keeps that note silent). An envelope that is off
  // leaves the volume and pan as they are; a release on an instrument whose
  // panning envelope is off moves that envelope's tick back to its next
  // point (so a release starts an unstarted one).
  bool envelopes_kept_while_off = false;
  // Envelopes step in 256ths of a unit (a segment's step truncated toward
  // zero) and the voice hears their fractions; a panning envelope moves
  // the pan by (value - 32) / 32 of the room to the nearer side, in 256ths.
  bool envelope_fractions_heard = false;
  // A released note fades at the fadeout of the instrument whose start the
  // channel last took (a note's instrument number, or a number alone for
  // the playing instrument), not at that of the instrument playing now: a
  // note of another instrument without a number keeps the old fadeout.
  bool fadeout_taken_at_the_start = false;
  // ---- Amiga and Scream Tracker 3 behaviours ----
  // A channel keeps its own pan from note to note (the song's channel_pan
  // at the start, then 8xx, E8x, S8x, Xxx); samples carry none.
  bool pan_kept_by_channel = false;
  // Slides stop at the Amiga's period limits, 113..856 (B-3..C-1) in
  // ProTracker's units (AmigaLimitsFinetune.mod).
  bool periods_held_to_amiga_limits = false;
  // Scream Tracker 3's limits instead: a slide down stops at 65535 (the
  // 16-bit period; FreqLimits.s3m slides far past 32767 in libopenmpt); a slide
  // up that takes the period to 0 or below cuts the note
  // (FreqLimits.s3m); a note or slide above the highest pitch plays at it,
  // period 64, while the period itself goes on (PeriodLimit.s3m).
  bool periods_held_to_st3_limits = false;
  // D, E, F, I, J, K, L, Q, R and S share one memory: a parameter of 0
  // takes the last non-zero parameter of any of them (OxxMemoryWithRetrig.s3m
  // shows that O keeps its own).
  bool effect_memory_shared = false;
  // Dxy slides on the first tick too, as Scream Tracker 3.00 and songs with
  // the fast-slides flag play it. (D0F and DF0 always do in Scream Tracker
  // 3: NoCombinedSlidesOnFirstTick-Normal.s3m.)
  bool volume_slide_on_first_tick = false;
  // 7xy (S3M's Rxy) tremolo acts on every tick but the first, without
  // holding its last volume after the effect (ProTracker, Scream Tracker 3).
  bool tremolo_plain = false;
  // The E4x/E7x waveforms (sine, ramp down, square, random) and a restart
  // of the waveform's position at every new note unless bit 2 says to keep
  // it (ProTracker's E44..E47).
  bool waveforms_as_protracker = false;
  // A key-off note (S3M's ^^ note cut) stops the sample: the channel keeps
  // its volume for the next note, which needs no instrument to sound
  // (RetrigAfterNoteCut.s3m).
  bool key_off_stops_the_note = false;
  // A sample offset at or past the end of a looped sample starts the note
  // at the loop's start, rather than stopping it (OffsetPastSampleEnd.s3m;
  // ProTracker too).
  bool sample_offset_past_end_plays_loop = false;
  // A pattern delay on a row that also breaks or jumps is dropped: the break
  // comes after the row's own ticks (DelayBreak.mod).
  bool pattern_delay_dropped_by_break = false;
  // Oxx's offset stays with the channel: every later start of a note there
  // (a note without an instrument, Qxy's retrigger, a delayed note even with
  // an instrument) begins at it, until an instrument arrives on a row that
  // does not delay its note (OxxMemoryWithRetrig.s3m).
  bool sample_offset_held = false;
  // A note's period is Scream Tracker 3's: from its table of octave 0,
  // shifted down by the octave, scaled by the sample's C-4 speed (rather
  // than by the relative note and finetune that stand for it), so that slides
  // reach its limits where it does (PeriodLimit.s3m).
  bool periods_from_c4_speed = false;
  // E5x's x is a signed nibble, finetune -8..7 in eighths of a semitone, as
  // the MOD sample header has it (finetune.mod), rather than x - 8.
  bool finetune_effect_signed = false;
  // Of several pattern delays on one row the first that is not 0 counts
  // (PatternDelays.s3m), rather than the last.
  bool pattern_delay_first_of_row = false;
  // An instrument number without a note (or beside a tone portamento) sets
  // its volume at once, and its sample takes over where the playing one
  // reaches its loop's end or its end, from its own loop start; a sample
  // without a loop stops the note there. On a channel whose note has
  // stopped it starts the sample from its start (PTInstrSwap.mod,
  // PTSwapEmpty.mod). Beside a tone portamento it also gives its finetune,
  // and later notes without an instrument play it (PortaSwapPT.mod).
  bool instrument_swaps_at_the_loop_end = false;
  // E9x (x > 0) without a note restarts the note on the row's first tick
  // too (InstrSwapRetrigger.mod: with the sample of a lone instrument number).
  bool retrig_on_the_first_tick_without_a_note = false;
  // E8x (S3M's S8x) sets the pan in fifteenths, x * 17: S8F is hard right,
  // rather than x * 16.
  bool pan_effect_in_fifteenths = false;
  // Jxy plays the note, +x, +y from the note's own period on every tick, the
  // first too, slides set aside; Exx or Fxx on the next row slides on from
  // the note the arpeggio reached last (PortaAfterArp.s3m).
  bool arpeggio_from_the_note = false;
};

extern const ReplayProfile kReplayQuandrel;          // the show's replay: every switch off
extern const ReplayProfile kReplayFt2;               // FastTracker 2's behaviour
extern const ReplayProfile kReplayFt2MadTracker;     // ... for songs made in MadTracker 2
extern const ReplayProfile kReplayProTracker;        // ProTracker 1/2 on the Amiga (MOD)
extern const ReplayProfile kReplayScreamTracker3;    // Scream Tracker 3 (S3M)
extern const ReplayProfile kReplayScreamTracker300;  // ... 3.00, and the fast-slides flag

using SongHook = void (*)(Song* song);
// buffer, byte count, bits, instrument index, sample index
using SampleLoader = void (*)(void* buffer, int32_t byte_count, int32_t bits, int32_t instrument,
                              int32_t sample);

struct Song {
  Song* next;
  Song* prev;
  Pattern* patterns;
  Instrument* instruments;
  Channel* channels;
  int32_t samples_to_tick;
  int32_t samples_per_tick;
  int16_t song_length;
  int16_t restart_position;
  int16_t channel_count;
  int32_t order_pattern_count;
  int32_t pattern_count;
  int16_t instrument_count;
  uint16_t flags;  // bit 0: linear frequency table (song_linear_periods)
  int16_t default_speed;
  int16_t default_bpm;
  uint8_t order[256];
  uint8_t default_global_volume;
  int32_t global_volume;  // 0..64
  uint8_t global_volume_slide;
  uint8_t playing;
  uint8_t looped;
  int32_t tick;
  int32_t speed;
  int32_t bpm;
  int32_t row;
  int32_t order_position;
  int32_t pattern_delay;
  int32_t next_row;             // -1 none
  int32_t next_order_position;  // -1 none
  int32_t loop_jump_row;        // -1 none: the row a pattern loop jumps back to
  float time_seconds;
  SongHook start_hook;
  SongHook tick_function;
  SampleLoader sample_loader;
  const ReplayProfile* replay_profile;  // null: kReplayQuandrel
  int32_t loop_break_row;               // row the next pattern starts at (profile switch)
  int32_t tick_global_volume;           // the global volume as the row or tick began
  // What the loaders of other formats add (zero for XM).
  uint8_t format;           // a SongFormat
  char tracker[32];         // the tracker the file names or its layout shows
  uint8_t channel_pan_set;  // 1: channels start at channel_pan (pan_kept_by_channel)
  uint8_t channel_pan[kMaxChannels];
  int16_t adlib_instruments;   // S3M: AdLib instruments, loaded but silent
  uint8_t master_volume;       // S3M: the header's master volume, 0..127
  uint8_t fast_slides;         // S3M: the header's fast volume slides flag, or version 3.00
  int32_t fine_pattern_delay;  // ticks the current row's S6x add to each of its repeats
  ItModule* it;                // IT: instruments, samples and settings (it_song.h); else null
};

extern Sample g_dummy_sample;
extern Instrument g_dummy_instrument;

// Whether the song uses the linear frequency table rather than Amiga periods.
inline bool song_linear_periods(const Song* song) {
  return (song->flags & 1) != 0;
}

// The song's replay profile; a song starts with kReplayQuandrel. Set it
// before song_play (a null profile is kReplayQuandrel).
inline const ReplayProfile& song_replay_profile(const Song* song) {
  return song->replay_profile != nullptr ? *song->replay_profile : kReplayQuandrel;
}
void song_set_replay_profile(Song* song, const ReplayProfile* profile);
// The profile named (quandrel, ft2, protracker or st3), or null.
const ReplayProfile* replay_profile_find(const char* name);
// The replay profile that plays a song of this format as its tracker did:
// ProTracker for MOD, Scream Tracker 3 for S3M (3.00's for songs with the
// fast-slides flag or from that version); null for XM.
const ReplayProfile* replay_profile_for_format(const Song* song);
// The song's format, as a name: "XM", "MOD" or "S3M".
const char* song_format_name(const Song* song);

// The pattern at an order position, or null when the position lies outside the
// order table or names a pattern that does not exist.
const Pattern* song_pattern_at(const Song* song, int32_t order_position);

// What the replay may take for granted in a song the loader built: counts
// within the format's limits, every order entry naming a pattern, every cell,
// envelope and sample within range. "" when all holds, else where it does not
// (the tests and the fuzzer hold every load to it).
std::string song_check(const Song& song);

// The rows a pattern plays: its stored length, or where the profile says
// so 64 for a pattern without events.
int32_t song_pattern_rows(const Song* song, const Pattern* pattern);

// The cells of the current row of the current order position, or null when
// the order entry names no pattern, the pattern has no cells, or the row lies
// outside the pattern.
const PatternCell* song_row_cells(const Song* song);
