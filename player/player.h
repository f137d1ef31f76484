#pragma once
// The module player's interface: streams, loading, playback and output.

#include <cstdint>

#include "player/song.h"

// ---- Streams: everything the loader reads comes through these callbacks ----
using StreamOpenFn = void* (*)(const char* name);  // null = failure
using StreamCloseFn = void (*)(void* stream);
using StreamReadFn = int32_t (*)(void* buffer, int32_t count, void* stream);
using StreamSeekFn = void (*)(void* stream, int32_t offset, int32_t mode);  // 0 set, 1 cur, 2 end
using StreamTellFn = int32_t (*)(void* stream);

// All five non-null replace the installed set; any null clears all five.
void player_set_stream_callbacks(StreamOpenFn open, StreamCloseFn close, StreamReadFn read,
                                 StreamSeekFn seek, StreamTellFn tell);
// An open callback that fails may say why (text that stays valid until its
// next open); song_load_error then reads "cannot open the module: <reason>".
void stream_open_reason_set(const char* reason);

// ---- Loading and release ----
Song* song_load(const char* name, SampleLoader sample_loader);  // null on failure
bool song_free(Song* song);                                     // false for null
void sample_free(Sample* sample);
const char* song_load_error();  // why the last song_load failed; "" after a success
// What the last song_load repaired to load the module, one line each (such as
// "instrument 2, sample 1: cut to the 1234 bytes the file holds (5678
// declared)"); "" when it needed no repair or was refused.
const char* song_load_repairs();

// ---- Playback control and the tick sequencer ----
bool song_play(Song* song);
bool song_stop(Song* song);
int32_t song_time_ms(const Song* song);
void song_tick(Song* song);
void song_process_row(Song* song);
void song_process_tick(Song* song);

// Where a playing song is, as the tick function published it at the start of
// the row it last played. Safe to read from the main thread without the mixer
// lock: the four values always belong to the same row.
struct SongPosition {
  int32_t order_position;  // index into the order table
  int32_t pattern;         // pattern number at that order position
  int32_t row;             // row being played
  bool looped;             // the order list has wrapped to its restart position
};
// Position of a song started with song_play; all zero before its first row and
// for a song never played. A stopped song keeps reporting where it stopped.
SongPosition song_position(const Song* song);

// ---- Song list and tempo ----
extern int32_t g_mix_rate;
extern ListLink g_song_list;
void song_set_bpm(Song* song, int32_t bpm);

// ---- Passes: when a song has played once ----
// A pass ends at the row start where either the order list has wrapped (the
// song's `looped` flag, which the tracker clears again for the next pass) or
// play arrives at a row it already played in this pass, as a song that loops
// with a position jump does. Rows that a pattern loop (E6x) plays again are
// not counted: a move back within the same order position that no jump asked
// for is a pattern loop, and rows up to the one it jumped back from are
// allowed to repeat. One song at a time is tracked.

// Tracks the passes of a song that song_play has just started: installs the
// tracker as its tick function. Once `loops` passes have ended (0: never) the
// song's voices are silenced and no more ticks run. Ticks are counted in
// output frames from frame 0, as the block fill calls them.
void song_pass_begin(Song* song, int32_t loops);

struct SongPassState {
  bool finished;       // the last pass has ended
  uint64_t end_frame;  // the output frame where it ended, when finished
  int32_t passes_done;
};
// Where the tracked song stands; safe to read while the mixing thread plays it.
SongPassState song_pass_state();

// The frames of `loops` passes (0 is taken as 1), counted by running the
// song's ticks without mixing: the same length rendering gives. The player
// must be open with no mixing thread serving the song (player_open_offline).
// The song is started and stopped again; play it from a fresh load afterwards,
// since effects like E5x change the samples. `ended` is false when the limit
// came first. `stopped`, when given, is asked every few thousand ticks: once
// it returns true the count ends there, with `stopped` set in the result.
struct SongLength {
  uint64_t frames;
  bool ended;
  bool stopped;
};
SongLength song_measure(Song* song, int32_t loops, uint64_t limit_frames,
                        bool (*stopped)() = nullptr);

// The output frame at which order position `order` is first played in the
// song's first pass (the first tick of its first row), counted like
// song_measure by running ticks without mixing; same conditions as
// song_measure. False when the pass ends or limit_frames come first.
bool song_order_frame(Song* song, int32_t order, uint64_t limit_frames, uint64_t* frame);

// Fades the song's voices out over the mixer's ramp, so that nothing more is
// heard of them.
void song_silence(Song* song);

// ---- Audio output and the mixing thread ----
bool player_set_buffer_ms(int32_t ms);
bool player_open(int32_t mix_rate);
void player_close();

// Frames per block of the ring (20 ms rounded up to 4 frames: 884 at
// 44100 Hz), and frames in the whole ring; 0 while the player is closed.
int32_t player_block_frames();
int32_t player_ring_frames();

// ---- Listening: what the listener changes in the mix ----
// Off by default; settings outlive player_open and player_close, and take
// effect from the next mixed block. Safe to call from the main thread while
// the mixing thread plays.

// A muted channel's voice goes on playing silently (positions, loops and ramps
// advance as ever), so unmuting brings it back in place. Channels 0..255
// (channel i drives voice i); others are ignored.
void player_set_channel_muted(int32_t channel, bool muted);
bool player_channel_muted(int32_t channel);
// Gain in dB on the mixed floats before the 16-bit conversion; 0 dB leaves
// the output as it was, bit for bit.
void player_set_gain_db(double db);
// Stereo separation in percent, held to 0 (mono) .. 200; 100 (as written)
// leaves the output as it was, bit for bit.
void player_set_stereo_separation(int32_t percent);
// How the mixer reads a sample between its frames: none holds the frame at
// or before the position (sample and hold), linear (the default, and what the
// show plays) draws a line to the next frame, cubic a Catmull-Rom spline
// through the four around it, sinc an 8-tap windowed sinc, the cleanest at
// high notes. Every mode but linear reads the frames a voice plays around a
// loop's ends and silence around an unlooped sample.
enum class Interpolation : uint8_t { none, linear, cubic, sinc };
void player_set_interpolation(Interpolation mode);
Interpolation player_interpolation();
// Tempo and pitch as factors: a tempo of 2 plays every tick in half the
// frames, a pitch of 2 plays every note an octave higher. Held to 0.25 .. 4;
// 1 (the default, and what the show plays) leaves the output as it was, bit
// for bit. A tempo takes effect at the song's next tempo setting (its start,
// Fxx), a pitch at each voice's next frequency: set them before a song is
// loaded.
void player_set_tempo_factor(double factor);
double player_tempo_factor();
void player_set_pitch_factor(double factor);
double player_pitch_factor();
// Back to the defaults: no channel muted, 0 dB, 100 %, linear interpolation,
// tempo and pitch factors of 1.
void player_listening_reset();

// ---- Output without a sound card ----
// Opens the player without a device or a thread: blocks are filled only by
// player_render. Same buffers, voices and tick lengths as player_open.
bool player_open_offline(int32_t mix_rate);

// Renders the next frames frames of the playing songs into pcm (2 * frames
// values), block by block exactly as the device would hear them: ticks fall
// at the same sample positions whatever the sizes of the calls. False unless
// the player was opened with player_open_offline.
bool player_render(int16_t* pcm, int32_t frames);

// Moves the playing songs on by frames frames exactly as player_render would,
// ticks, voices and clocks alike, without mixing: rendering afterwards gives
// what rendering all the way would have given from there. For starting a
// rendering partway into a song. frames must be a whole number of
// blocks (player_block_frames), and the render must stand at a block's end
// (as it does after opening, or after rendering whole blocks); false
// otherwise, or when the player was not opened with player_open_offline.
bool player_render_skip(int64_t frames);

// For a player opened on the virtual device (audio_device_use_virtual):
// plays frames frames, copying what the device played into played (2 * frames
// values; may be null). False when the player is not open on the virtual
// device.
bool player_advance_device(int32_t frames, int16_t* played);

// Returns once the mixing thread has filled every block that it may fill at
// the device's current play position (at once when no thread runs). With the
// virtual device this makes the fill deterministic: advance, then wait.
void player_wait_caught_up();

// ---- Holding and moving on while the device plays ----
// For a player that a person drives: pause, and seeks whose sound is exactly
// what playing from the start would give at that point.

// Holds the playing songs where they are: while held, the blocks that are
// filled are silent and no song, voice or clock moves, so releasing goes on
// exactly where the hold began. Blocks mixed before the hold still sound (at
// most one ring). In force when it returns: no fill is under way then.
// player_close lets go of a hold.
void player_set_held(bool held);
bool player_held();

// Puts every voice back as opening the player left it: silent, at rest, no
// ramp under way. With song_play afterwards a song sounds as it would on a
// freshly opened player.
void player_voices_reset();

// Moves the playing songs on by frames frames exactly as filling blocks
// would, ticks, voices and clocks alike, without mixing: the blocks filled
// afterwards are what they would have been. frames must be a whole number of
// blocks. With the device open the player must be held (player_set_held);
// opened offline, this is player_render_skip. False otherwise.
bool player_skip(int64_t frames);

// Makes the tracked song (song_pass_begin) play on until stopped, or end with
// the pass under way; no change once its last pass has ended.
void song_pass_set_endless(bool endless);

// The loudness of voices 0..count-1 as the last filled block left them, for
// a meter: each side's volume (0..255), 0 for a voice with nothing to play.
// Waits for a fill under way; count is at most 256.
void player_voice_levels(int32_t count, uint8_t* left, uint8_t* right);
