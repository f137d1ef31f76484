#pragma once
// The music: the embedded module on the player, opened on the audio device.

#include <cstdint>

struct Song;

// The rate the show's music is mixed at, on the device and in a capture.
constexpr int32_t kMusicMixRate = 44100;

extern Song* g_song;  // the show's song while the music is open; null otherwise

bool music_open();   // false with g_startup_failure set: no audio device, or no song
bool music_start();  // plays g_song from its start
bool music_close();  // frees the song and closes the player; safe after a failed open
