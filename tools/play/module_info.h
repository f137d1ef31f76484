#pragma once
// The --info summary of a loaded module.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "player/player.h"
#include "tools/play/module_names.h"

// Prints the summary: names, format and tracker, structure, order list, instruments, tempo,
// frequency table, the length of one pass at `rate`, and what the loader
// repaired (`repairs`: song_load_repairs of the load, one line each).
void module_info_print(FILE* out, const std::string& file, const Song* song,
                       const ModuleNames& names, const SongLength& length, int32_t rate,
                       const std::string& repairs);

// One sample as the loader kept it, with its name from the file.
struct SampleInfo {
  int32_t instrument;  // 1-based
  int32_t number;      // 1-based within its instrument
  std::string name;
  uint32_t frames;
  uint8_t loop_mode;  // a LoopMode
  uint32_t loop_start;
  uint32_t loop_length;
  int32_t rate;  // Hz at which its C-4 plays: 8363 moved by its relative note and finetune
};

// Every sample of every instrument, in order.
std::vector<SampleInfo> module_info_samples(const Song* song, const ModuleNames& names);

// A sample as one line of text, without its numbers:
// "bass drum               12345 frames  loop 1000-12345     8363 Hz"
std::string module_info_sample_text(const SampleInfo& sample);
// The tracker: what the loader found (MOD and S3M) or the header names (XM).
std::string module_info_tracker(const Song* song, const ModuleNames& names);

// The speed (ticks a row) that the replay plays at from the song's start: a
// header speed of 0, or one that reads as negative (0x8000 and up), plays a
// row at every tick.
int32_t module_info_speed(const Song* song);

// The summary as one JSON object on one line, for scripts: file, module name,
// tracker, channels, patterns, instruments, samples, the length of one
// pass in frames and seconds ("ended": false when no end came within the
// limit), the replay, and "sample_list": each sample's instrument, its place
// in it, name, frames, loop ("none", "forward", "ping-pong"), loop start and length, rate.
// limit), the replay and the format (XM, MOD or S3M).
void module_info_json(FILE* out, const std::string& file, const Song* song,
                      const ModuleNames& names, const SongLength& length, int32_t rate);

// The line for a module that was refused: {"file": ..., "error": reason}.
void module_info_json_refused(FILE* out, const std::string& file, const std::string& reason);

// Text as a JSON string, quotes included: quotes, backslashes and control
// bytes escaped; bytes that are not UTF-8 read as Latin-1 (module names are
// often in an old code page), so that the line is always valid JSON.
std::string module_info_json_text(const std::string& text);
