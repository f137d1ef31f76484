#include "tools/play/play_options.h"

#include "player/classic_effects.h"
#include "player/player.h"
#include "tools/common/option_parse.h"
#include "tools/play/module_names.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

bool play_channels_parse(const char* text, std::vector<int32_t>* channels) {
  if (text == nullptr || *text == '\0') return false;
  std::vector<int32_t> found;
  std::string list = text;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma - start);
    const size_t dash = item.find('-');
    int32_t first = 0, last = 0;
    if (dash == std::string::npos) {
      if (!option_parse_int32(item.c_str(), 1, kPlayMaxChannels, &first)) return false;
      last = first;
    } else if (!option_parse_int32(item.substr(0, dash).c_str(), 1, kPlayMaxChannels, &first) ||
               !option_parse_int32(item.substr(dash + 1).c_str(), first, kPlayMaxChannels, &last)) {
      return false;
    }
    for (int32_t c = first; c <= last; ++c) found.push_back(c - 1);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  *channels = found;
  return true;
}

bool play_time_parse(const char* text, double* seconds) {
  if (text == nullptr || *text == '\0') return false;
  const std::string s = text;
  double total = 0.0;
  size_t start = 0;
  int parts = 0;
  for (;;) {
    const size_t colon = s.find(':', start);
    const std::string part = s.substr(start, colon - start);
    ++parts;
    if (part.empty() || parts > 3 || part.find_first_not_of("0123456789.") != std::string::npos)
      return false;
    char* end = nullptr;
    const double value = std::strtod(part.c_str(), &end);
    if (*end != '\0') return false;
    if (colon == std::string::npos) {
      if (parts > 1 && value >= 60.0) return false;
      total = total * 60.0 + value;
      break;
    }
    if (part.find('.') != std::string::npos || (parts > 1 && value >= 60.0)) return false;
    total = total * 60.0 + value;
    start = colon + 1;
  }
  if (total > 86400.0) return false;
  *seconds = total;
  return true;
}

bool play_interpolation_parse(const char* text, Interpolation* mode) {
  if (text == nullptr) return false;
  std::string name = text;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    Interpolation mode;
  } names[] = {{"none", Interpolation::none},
               {"linear", Interpolation::linear},
               {"cubic", Interpolation::cubic},
               {"sinc", Interpolation::sinc}};
  for (const auto& n : names) {
    if (name == n.name) {
      *mode = n.mode;
      return true;
    }
  }
  return false;
}

bool play_shard_parse(const char* text, int32_t* index, int32_t* count) {
  if (text == nullptr) return false;
  const std::string s = text;
  const size_t slash = s.find('/');
  if (slash == std::string::npos) return false;
  int32_t k = 0, n = 0;
  if (!option_parse_int32(s.substr(0, slash).c_str(), 1, 1000000, &k) ||
      !option_parse_int32(s.substr(slash + 1).c_str(), 1, 1000000, &n) || k > n)
    return false;
  *index = k;
  *count = n;
  return true;
}

bool play_options_parse(int argc, const char* const* argv, PlayOptions* options,
                        std::string* error) {
  PlayOptions o;
  bool wav = false;
  bool info = false;
  bool loop_forever = false;
  bool loops_given = false;
  bool rate_given = false;
  bool format_given = false;
  bool start_given = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Options that take a value accept both "--rate 48000" and "--rate=48000".
    const OptionArg option = option_arg_split(arg);
    const std::string& name = option.name;
    auto take_value = [&]() { return option_arg_take_value(option, argc, argv, &i); };
    auto no_value = [&]() {
      if (!option.inline_value) return true;
      *error = name + " takes no value";
      return false;
    };

    if (name == "-h" || name == "--help") {
      if (!no_value()) return false;
      options->mode = PlayMode::help;
      return true;
    }
    if (name == "--version") {
      if (!no_value()) return false;
      options->mode = PlayMode::version;
      return true;
    }
    if (name == "--info") {
      if (!no_value()) return false;
      info = true;
    } else if (name == "--loop") {
      if (!no_value()) return false;
      loop_forever = true;
    } else if (name == "--wav" || name == "-o" || name == "--output") {
      const char* v = take_value();
      if (v == nullptr || *v == '\0') {
        *error = name + " needs an output file name";
        return false;
      }
      o.wav_path = v;
      wav = true;
    } else if (name == "--format") {
      const char* v = take_value();
      if (v == nullptr || !audio_format_from_name(v, &o.format)) {
        *error = "--format needs one of " + std::string(audio_format_names_text()) +
                 (v != nullptr ? std::string(" (got ") + v + ")" : std::string());
        return false;
      }
      format_given = true;
    } else if (name == "--replay") {
      const char* v = take_value();
      o.replay = replay_profile_find(v);
      o.replay_given = true;
      if (o.replay == nullptr) {
        *error = "--replay needs ft2, quandrel, protracker or st3" +
                 (v != nullptr ? std::string(" (got ") + v + ")" : std::string());
        return false;
      }
    } else if (name == "--interpolation") {
      const char* v = take_value();
      if (!play_interpolation_parse(v, &o.interpolation)) {
        *error = "--interpolation needs none, linear, cubic or sinc" +
                 (v != nullptr ? std::string(" (got ") + v + ")" : std::string());
        return false;
      }
    } else if (name == "--rate") {
      const char* v = take_value();
      if (!option_parse_int32(v, kPlayMinRate, kPlayMaxRate, &o.rate)) {
        *error = "--rate needs a whole number of Hz from " + std::to_string(kPlayMinRate) + " to " +
                 std::to_string(kPlayMaxRate);
        return false;
      }
      rate_given = true;
    } else if (name == "--seconds") {
      const char* v = take_value();
      if (!option_parse_seconds(v, &o.seconds)) {
        *error = "--seconds needs a positive number of seconds (at most 86400)";
        return false;
      }
    } else if (name == "--loops") {
      const char* v = take_value();
      if (!option_parse_int32(v, 1, 1000000, &o.loops)) {
        *error = "--loops needs a whole number of passes, 1 or more";
        return false;
      }
      loops_given = true;
    } else if (name == "--jobs" || name == "-j") {
      const char* v = take_value();
      if (!option_parse_int32(v, 1, kPlayMaxJobsOption, &o.jobs)) {
        *error = name + " needs a whole number of processes from 1 to " +
                 std::to_string(kPlayMaxJobsOption);
        return false;
      }
    } else if (name == "--shuffle") {
      if (!no_value()) return false;
      o.shuffle = true;
    } else if (name == "--repeat-all") {
      if (!no_value()) return false;
      o.repeat_all = true;
    } else if (name == "--quiet" || name == "--no-ui") {
      if (!no_value()) return false;
      o.quiet = true;
    } else if (name == "--recursive" || name == "-r") {
      if (!no_value()) return false;
      o.recursive = true;
    } else if (name == "--force") {
      if (!no_value()) return false;
      o.force = true;
    } else if (name == "--skip-existing") {
      if (!no_value()) return false;
      o.skip_existing = true;
    } else if (name == "--json") {
      if (!no_value()) return false;
      o.json = true;
    } else if (name == "--shard") {
      const char* v = take_value();
      if (!play_shard_parse(v, &o.shard_index, &o.shard_count)) {
        *error = "--shard needs K/N, two whole numbers with 1 <= K <= N (got " +
                 std::string(v != nullptr ? v : "nothing") + ")";
        return false;
      }
    } else if (name == "--gain") {
      const char* v = take_value();
      char* end = nullptr;
      const double db = v != nullptr ? std::strtod(v, &end) : 0.0;
      if (v == nullptr || *v == '\0' || *end != '\0' || !(db >= -96.0 && db <= 48.0)) {
        *error = "--gain needs a number of dB from -96 to 48";
        return false;
      }
      o.gain_db = db;
    } else if (name == "--stereo") {
      const char* v = take_value();
      if (!option_parse_int32(v, 0, 200, &o.stereo_percent)) {
        *error = "--stereo needs a separation in percent from 0 (mono) to 200";
        return false;
      }
    } else if (name == "--mute" || name == "--solo") {
      const char* v = take_value();
      std::vector<int32_t>& list = name == "--mute" ? o.muted : o.soloed;
      std::vector<int32_t> more;
      if (!play_channels_parse(v, &more)) {
        *error = name + " needs channels from 1 to 256, as in 1,3,5-8";
        return false;
      }
      list.insert(list.end(), more.begin(), more.end());
    } else if (name == "--start") {
      const char* v = take_value();
      if (!play_time_parse(v, &o.start_seconds)) {
        *error = "--start needs a time: seconds, M:SS or H:MM:SS (fractions allowed)";
        return false;
      }
      start_given = true;
    } else if (name == "--start-order") {
      const char* v = take_value();
      if (!option_parse_int32(v, 0, 255, &o.start_order)) {
        *error = "--start-order needs an order position from 0 to 255";
        return false;
      }
    } else if (name == "--stems") {
      const char* v = take_value();
      if (v == nullptr || *v == '\0') {
        *error = "--stems needs a folder";
        return false;
      }
      o.stems_dir = v;
    } else if (name.size() > 1 && name[0] == '-') {
      *error = "unknown option " + name;
      return false;
    } else {
      o.inputs.emplace_back(arg);
    }
  }

  if (o.inputs.empty()) {
    *error = "no module given";
    return false;
  }
  o.input = o.inputs[0];
  if (start_given && o.start_order >= 0) {
    *error = "--start and --start-order cannot be combined";
    return false;
  }
  if (!o.stems_dir.empty()) {
    if (wav || info) {
      *error = "--stems writes its own files: it cannot be combined with -o or --info";
      return false;
    }
    wav = true;
    o.wav_path = o.stems_dir;
  }
  if (o.json) info = true;
  if (o.force && o.skip_existing) {
    *error = "--force and --skip-existing cannot be combined";
    return false;
  }
  if ((wav || info) && (o.shuffle || o.repeat_all)) {
    *error = std::string(o.shuffle ? "--shuffle" : "--repeat-all") +
             " is for playing through the device";
    return false;
  }
  if (wav && info) {
    *error = std::string(o.json ? "--json" : "--info") + " and --wav cannot be combined";
    return false;
  }
  if (format_given && !wav) {
    *error = "--format needs an output file (-o, --output or --wav)";
    return false;
  }
  if (!format_given) audio_format_from_path(o.wav_path, &o.format);
  if (o.format == AudioFormat::opus && !rate_given) o.rate = kOpusDefaultRate;
  if (!audio_format_takes_rate(o.format, o.rate)) {
    *error = "opus takes only 8000, 12000, 16000, 24000 or 48000 Hz (--rate " +
             std::to_string(o.rate) + ")";
    return false;
  }
  if (loop_forever && loops_given) {
    *error = "--loop and --loops cannot be combined";
    return false;
  }
  if (loop_forever) {
    if (wav && o.seconds == 0.0) {
      *error = "--loop with an output file needs --seconds (a file cannot be endless)";
      return false;
    }
    o.loops = 0;
  }
  if ((start_given || o.start_order >= 0) && !wav) {
    *error = std::string(start_given ? "--start" : "--start-order") +
             " needs an output file (-o, --output or --wav)";
    return false;
  }
  o.mode = info ? PlayMode::info : wav ? PlayMode::wav : PlayMode::play;
  *options = o;
  return true;
}

const char* play_usage_text() {
  return "usage: quandrel-play [options] FILE.xm|FOLDER|LIST.m3u...\n"
         "\n"
         "Plays XM modules through the audio device, one after another, each until\n"
         "it has played once, with keys and a live view in a terminal; or renders\n"
         "them to audio files, or describes them. Folders and playlists name many.\n"
         "\n"
         "options:\n"
         "  -o, --output OUT  render to OUT instead of playing, in the format its\n"
         "                  extension names (.wav .flac .ogg .oga .opus .raw .pcm;\n"
         "                  any other: a 16-bit WAV); - for standard output\n"
         "  --wav OUT       the same as --output\n"
         "  --format NAME   the output's format, whatever its name:\n"
         "                    wav     16-bit PCM WAV (the default)\n"
         "                    wav24   24-bit PCM WAV\n"
         "                    wavf    32-bit float WAV (also: wav32f)\n"
         "                    flac    FLAC, level 5\n"
         "                    ogg     Ogg Vorbis, quality 0.6\n"
         "                    opus    Ogg Opus, variable bit rate; rendered at\n"
         "                            48000 Hz unless --rate says 8000, 12000,\n"
         "                            16000 or 24000 (it takes no other rate)\n"
         "                    raw     no header: 16-bit little-endian stereo\n"
         "  --info          print the module's structure and the length of one pass\n"
         "  --replay NAME   how the song is played where players differ:\n"
         "                    ft2       as FastTracker 2 plays it (the default for\n"
         "                              XM; songs made in MadTracker keep its\n"
         "                              arpeggio)\n"
         "                    protracker  as ProTracker 1/2 plays it (the default\n"
         "                              for MOD)\n"
         "                    st3       as Scream Tracker 3 plays it (the default\n"
         "                              for S3M; 3.00's volume slides for songs of\n"
         "                              that version or with the fast-slides flag)\n"
         "                    quandrel  the show's own replay\n"
         "  --interpolation NAME  how samples are read between their frames:\n"
         "                    none    the frame at or before the position (sample\n"
         "                            and hold: the rough, gritty sound)\n"
         "                    linear  a line between two frames (the default)\n"
         "                    cubic   a Catmull-Rom spline through four frames\n"
         "                    sinc    an 8-tap windowed sinc: the cleanest high\n"
         "                            notes\n"
         "  --rate HZ       output rate, 8000 to 192000 (default 44100)\n"
         "  --seconds N     stop after N seconds at most\n"
         "  --loops N       play the song N times through (default 1)\n"
         "  --loop          play on until stopped (Ctrl+C); with an output file\n"
         "                  needs --seconds\n"
         "  --shuffle       play the modules in a random order\n"
         "  --repeat-all    start the list again after the last module\n"
         "  --quiet, --no-ui  a status line instead of the live view\n"
         "  -j, --jobs N    render a 16-bit WAV or raw file with N processes side by\n"
         "                  side (default: one per idle processor, up to 8; the file is\n"
         "                  the same); the other formats render in one process\n"
         "  --gain DB       louder or softer, -96 to 48 dB (default 0)\n"
         "  --stereo PCT    stereo separation, 0 (mono) to 200 (default 100)\n"
         "  --mute LIST     silence channels, counted from 1: 1,3,5-8\n"
         "  --solo LIST     silence every channel but these\n"
         "  --start TIME    the output begins TIME into the song (seconds, M:SS or\n"
         "                  H:MM:SS); what follows is the same as from the start\n"
         "  --start-order N the output begins where order position N (from 0) is\n"
         "                  first played\n"
         "  --stems DIR     one file a channel in DIR (NAME-chNN.wav, or the\n"
         "                  --format), each as long as the mix, summing to it\n"
         "  many modules:\n"
         "  -r, --recursive take the .xm files of a folder's subfolders too\n"
         "  -o DIR/         one output a module in DIR, named after it\n"
         "  -o PATTERN      %name% (the module's name) and %path% (with its\n"
         "                  subfolders) filled in: -o 'out/%name%.flac'\n"
         "  --force         write over outputs that exist (they are kept otherwise,\n"
         "                  and count as failed)\n"
         "  --skip-existing pass by outputs that exist (a run started again resumes)\n"
         "  --json          with --info or alone: one JSON object a module, a line\n"
         "  --shard K/N     only the K-th of N shares of the list sorted by path\n"
         "  -j, --jobs N    modules rendered side by side (default: one per\n"
         "                  processor, up to 8)\n"
         "  A summary ends the run; the exit status is 1 if any module failed.\n"
         "\n"
         "  --help          show this text\n"
         "  --version       show the version\n"
         "\n"
         "While playing in a terminal, a live view shows the pattern playing, level\n"
         "meters and the position (a status line when the terminal is smaller than\n"
         "60x16, or with --quiet; only a summary when standard output is no\n"
         "terminal). Keys:\n"
         "  space           pause / resume\n"
         "  left, right     seek 5 s back / forward (exactly as if played to there)\n"
         "  up, down  , .   previous / next order position\n"
         "  + -             gain up / down 1 dB\n"
         "  1..9 0          mute / unmute channels 1-10 ([ and ] shift by ten)\n"
         "  s then 1..0     solo that channel; a: unmute all\n"
         "  i               instrument list;  ?  the keys\n"
         "  n, p            next / previous file\n"
         "  l               loop the song on / off\n"
         "  q               quit\n"
         "A module that cannot be played is reported and skipped.\n"
         "\n"
         "A pass ends when the order list wraps, or when play comes back to a row it\n"
         "has already played through a jump (pattern loops do not count).\n"
         "\n"
         "An output file gets its name only once it is complete; a symbolic link is\n"
         "followed and the file it names is written. A device or FIFO is written\n"
         "straight into, as is standard output; wav24 and wavf need a regular file.\n"
         "The module itself is never written over. The 24-bit and float forms hold\n"
         "the player's 16-bit samples exactly.\n"
         "\n"
         "exit status: 0 done, 1 the module or the output failed, 2 wrong command\n"
         "line, 128 + the signal when stopped (130 for Ctrl+C, 129 for a closed\n"
         "terminal).\n";
}

const char* play_version_text() {
  return "quandrel-play 1.0\n";
}

std::string play_tracker_name(const std::string& path) {
  // 20 bytes at offset 38; the file has just loaded as a module, so it is a
  // regular file of at least the header's size.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  uint8_t field[20] = {};
  const bool read = std::fseek(file, 38, SEEK_SET) == 0 && std::fread(field, 1, 20, file) == 20;
  std::fclose(file);
  return read ? module_names_text(field, sizeof field) : "";
}

const ReplayProfile* play_replay_for(const ReplayProfile* chosen, const std::string& tracker) {
  if (chosen == &kReplayFt2 && tracker.rfind("MadTracker", 0) == 0) return &kReplayFt2MadTracker;
  return chosen;
}

Song* play_song_load(const PlayOptions& options, const std::string& path, std::string* error) {
  Song* song = song_load(path.c_str(), nullptr);
  if (song == nullptr) {
    const char* reason = song_load_error();
    *error = path + ": " + (reason != nullptr && *reason != '\0' ? reason : "cannot be loaded");
    return nullptr;
  }
  const ReplayProfile* own = options.replay_given ? nullptr : replay_profile_for_format(song);
  song_set_replay_profile(
      song, own != nullptr ? own : play_replay_for(options.replay, play_tracker_name(path)));
  return song;
}
