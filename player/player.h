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

// ---- Audio output and the mixing thread ----
bool player_set_buffer_ms(int32_t ms);
bool player_open(int32_t mix_rate);
void player_close();
