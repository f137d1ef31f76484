#pragma once
// The command line of quandrel-play.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/play/audio_format.h"

constexpr int32_t kPlayDefaultRate = 44100;
constexpr int32_t kPlayMinRate = 8000;
constexpr int32_t kPlayMaxRate = 192000;
constexpr int32_t kPlayMaxJobsOption = 64;
// Longest run that the tool looks for an end in: one hour of song time.
constexpr int32_t kPlayLengthLimitSeconds = 3600;

enum class PlayMode {
  play,     // through the audio device, in real time
  wav,      // render to a file (a WAV file or another format)
  info,     // print the module's summary
  help,     // print the usage
  version,  // print the version
};

struct PlayOptions {
  PlayMode mode = PlayMode::play;
  std::string input;                      // the module
  std::string wav_path;                   // the file to write (PlayMode::wav): --wav or -o
  AudioFormat format = AudioFormat::wav;  // --format, else the file's extension
  int32_t rate = kPlayDefaultRate;
  double seconds = 0.0;  // cap on the time played or written; 0 = none
  int32_t loops = 1;     // passes through the song; 0 = until stopped
  int32_t jobs = 0;      // processes rendering a WAV file side by side; 0 = one per processor
  // Many modules at once (tools/play/play_batch.h): every module, folder and
  // playlist named, in the order given; `input` is the first.
  std::vector<std::string> inputs;
  bool recursive = false;      // folders are searched through their subfolders too
  bool force = false;          // outputs that exist are written over
  bool skip_existing = false;  // outputs that exist are skipped without a word of failure
  bool json = false;           // --info as one JSON object a line
  int32_t shard_index = 0;     // --shard K/N: K (1..N); 0 = no shard
  int32_t shard_count = 0;     // N
};

// Parses argv[1..argc-1]. False with a one-line reason in *error when the
// command line is wrong.
bool play_options_parse(int argc, const char* const* argv, PlayOptions* options,
                        std::string* error);

// "K/N" of --shard: 1 <= K <= N. False when the text is anything else.
bool play_shard_parse(const char* text, int32_t* index, int32_t* count);

const char* play_usage_text();
const char* play_version_text();
