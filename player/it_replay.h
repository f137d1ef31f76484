#pragma once
// The Impulse Tracker replay: rows and ticks of an IT song (it_song.h),
// driving the song's channels' voices and, for notes that go on after their
// channel's next note (new note actions), background voices taken from the
// rest of the mixer's 256.
//
// The sequencer (song_tick) calls it_process_row on a row's first tick and
// it_process_tick on the others, as it calls the XM replay for other songs.
// Channel i's note plays on voice i; a background voice is marked with the
// channel that started it (Voice::fade_owner), so that muting and stems
// take it with its channel. The quietest background voice gives way when
// all 256 are in use.

#include <cstdint>

#include "player/song.h"

// The replay profile of IT songs, chosen from the file: an IT song plays
// through this replay whatever profile is set (the profile names it for the
// tools; --replay chooses among the other formats' replays only).
extern const ReplayProfile kReplayImpulseTracker;

// Sets up the play state of an IT song once its channels exist (song_play);
// false when out of memory.
bool it_replay_start(Song* song);
// Frees the play state (song_stop); the song's voices are stopped by then.
void it_replay_stop(Song* song);

void it_process_row(Song* song);
void it_process_tick(Song* song);
