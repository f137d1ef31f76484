#pragma once
// The command line of quandrel-play.

#include <cstdint>
#include <string>

#include "player/song.h"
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
  const ReplayProfile* replay = &kReplayFt2;  // --replay
};

// Parses argv[1..argc-1]. False with a one-line reason in *error when the
// command line is wrong.
bool play_options_parse(int argc, const char* const* argv, PlayOptions* options,
                        std::string* error);

const char* play_usage_text();
const char* play_version_text();
