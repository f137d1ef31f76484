#pragma once
// An audio output device that plays one caller-owned ring of 16-bit stereo
// frames in an endless loop while the caller rewrites parts of it, and counts
// the frames it has played since it was opened, across loops.
//
// Two devices stand behind these operations, chosen at run time: SDL2 audio
// (the real one, the default) and a virtual device whose play position moves
// only when its caller advances it (tests, the capture tool). One device is
// open at a time.

#include <cstdint>

// Chooses the device that the next audio_device_open opens.
void audio_device_use_virtual(bool use_virtual);
bool audio_device_is_virtual();  // the choice in force

// Starts playing ring (frames stereo frames of two int16 values, left first)
// at rate Hz from frame 0, over and over. The ring must stay valid until
// audio_device_close. False, with nothing open, when the device cannot be
// opened.
bool audio_device_open(int32_t rate, const int16_t* ring, int32_t frames);
// Why the last audio_device_open of the real device failed; empty after one
// that succeeded.
const char* audio_device_error();
// How a program is run on this host when it has no sound card, in words that
// finish "start it with ..." ("SDL_AUDIODRIVER=dummy"); "" when there is no
// such way.
const char* audio_device_stand_in();

// Stops playing and closes the device; nothing when none is open.
void audio_device_close();

// Frames played since the open, counting across loops. 64 bits: it does not
// wrap in any run (2^64 frames are millions of years).
uint64_t audio_device_played_frames();

// Waits until the played count differs from seen, audio_device_wake is
// called, or timeout_ms passes, whichever comes first.
void audio_device_wait(uint64_t seen, int32_t timeout_ms);
// Ends every audio_device_wait in progress.
void audio_device_wake();

// The virtual device plays frames frames: copies them from the ring at its
// play position into played (2 * frames values; may be null), then advances
// the played count and wakes the waiters. False when the open device is not
// the virtual one or frames is below 0.
bool audio_device_virtual_advance(int32_t frames, int16_t* played);
