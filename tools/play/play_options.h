#pragma once
// The command line of quandrel-play.

#include <cstdint>
#include <string>
#include <vector>

#include "player/player.h"
#include "player/song.h"
#include "tools/play/audio_format.h"

constexpr int32_t kPlayDefaultRate = 44100;
constexpr int32_t kPlayMinRate = 8000;
constexpr int32_t kPlayMaxRate = 192000;
constexpr int32_t kPlayMaxJobsOption = 64;
// Longest run that the tool looks for an end in: one hour of song time.
constexpr int32_t kPlayLengthLimitSeconds = 3600;
// Channels an XM module may have; --mute and --solo count from 1 to this.
constexpr int32_t kPlayMaxChannels = 256;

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
  int32_t jobs = 0;      // processes side by side: a WAV file's parts, or modules; 0 = default
  // Many modules at once (tools/play/play_batch.h): every module, folder and
  // playlist named, in the order given; `input` is the first.
  std::vector<std::string> inputs;
  bool recursive = false;      // folders are searched through their subfolders too
  bool force = false;          // outputs that exist are written over
  bool skip_existing = false;  // outputs that exist are skipped without a word of failure
  bool json = false;           // --info as one JSON object a line
  int32_t shard_index = 0;     // --shard K/N: K (1..N); 0 = no shard
  int32_t shard_count = 0;     // N
  // How the song is mixed (tools/play/play_mix.h).
  double gain_db = 0.0;                       // --gain
  int32_t stereo_percent = 100;               // --stereo: 0 mono .. 200
  double tempo_factor = 1.0;                  // --tempo: 0.25 .. 4
  double pitch_factor = 1.0;                  // --pitch: 0.25 .. 4
  std::vector<int32_t> muted;                 // --mute: channels, 0-based
  std::vector<int32_t> soloed;                // --solo: channels, 0-based; empty = all
  double start_seconds = 0.0;                 // --start: where the output begins
  double fade_seconds = 0.0;                  // --fade: the output's end falls to silence
  int32_t start_order = -1;                   // --start-order: order position; -1 = none
  std::string stems_dir;                      // --stems: one file a channel in this folder
  const ReplayProfile* replay = &kReplayFt2;  // --replay
  bool replay_given = false;                  // else MOD and S3M play as their own trackers did
  Interpolation interpolation = Interpolation::linear;  // --interpolation
  // Real-time play (tools/play/play_live.h).
  bool shuffle = false;     // play the modules in a random order
  bool repeat_all = false;  // start the list again after the last
  bool quiet = false;       // --quiet, --no-ui: the status line, not the live view
};

// Parses argv[1..argc-1]. False with a one-line reason in *error when the
// command line is wrong.
bool play_options_parse(int argc, const char* const* argv, PlayOptions* options,
                        std::string* error);

// A list of channels as the user counts them, from 1: "1,3,5-8". Gives them
// counted from 0, in the order written. False when the text is anything else
// or a channel is outside 1..256.
bool play_channels_parse(const char* text, std::vector<int32_t>* channels);

// A time: seconds ("75.5"), minutes and seconds ("1:15.5") or hours too
// ("1:01:15"); 0 or more, at most a day.
bool play_time_parse(const char* text, double* seconds);

// The name of an interpolation for --interpolation: none, linear, cubic or
// sinc, in any case. False for anything else.
bool play_interpolation_parse(const char* text, Interpolation* mode);

// "K/N" of --shard: 1 <= K <= N. False when the text is anything else.
bool play_shard_parse(const char* text, int32_t* index, int32_t* count);

const char* play_usage_text();
const char* play_version_text();

// The tracker a module names in its header ("FastTracker v2.00", ...), or ""
// when it cannot be read.
std::string play_tracker_name(const std::string& path);

// The replay for a song of that tracker under the replay --replay chose: the
// ft2 replay keeps MadTracker's arpeggio order for songs made there.
const ReplayProfile* play_replay_for(const ReplayProfile* chosen, const std::string& tracker);

// What --mute and --solo name past a song's channel_count channels, as
// "--solo names channel 5, which it does not have"; empty when nothing.
std::string play_channels_missing(const PlayOptions& options, int32_t channel_count);

// The module at path, set to play with the replay that --replay names (MOD
// and S3M without --replay: their own tracker's); null
// with "PATH: reason" in *error when it cannot be loaded, or when --mute or
// --solo name channels it does not have.
Song* play_song_load(const PlayOptions& options, const std::string& path, std::string* error);
