#pragma once
// Real-time play of a list of modules through the audio device, driven from
// the keyboard when standard input is a terminal: pause, seeks, mutes, gain,
// files, with the live view or a status line on standard output.

#include <string>

#include "tools/play/play_options.h"

// Why a file cannot be played at all, before the loader sees it; false with
// the reason (naming the file) in *error.
using LiveFileCheck = bool (*)(const std::string& path, std::string* error);

// Plays options.inputs in order (or shuffled, or again and again), skipping
// and reporting the ones that cannot be played. The exit status: 0 when every
// file played, 1 when one could not be (or the device could not be opened),
// 128 + the signal when stopped by one.
int play_live(const PlayOptions& options, LiveFileCheck check);

// The ring for real-time play: short, so that keys act on the sound within
// about 100 ms (the show keeps its own).
constexpr int32_t kLiveBufferMs = 40;
