#include "tools/play/play_options.h"

#include "tools/common/option_parse.h"

bool play_options_parse(int argc, const char* const* argv, PlayOptions* options,
                        std::string* error) {
  PlayOptions o;
  bool wav = false;
  bool info = false;
  bool loop_forever = false;
  bool loops_given = false;
  bool rate_given = false;
  bool format_given = false;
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
      if (o.replay == nullptr) {
        *error = "--replay needs ft2 or quandrel" +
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
    } else if (name.size() > 1 && name[0] == '-') {
      *error = "unknown option " + name;
      return false;
    } else {
      if (!o.input.empty()) {
        *error = "one module at a time (got " + o.input + " and " + name + ")";
        return false;
      }
      o.input = arg;
    }
  }

  if (o.input.empty()) {
    *error = "no module given";
    return false;
  }
  if (wav && info) {
    *error = "--info and --wav cannot be combined";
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
  o.mode = info ? PlayMode::info : wav ? PlayMode::wav : PlayMode::play;
  *options = o;
  return true;
}

const char* play_usage_text() {
  return "usage: quandrel-play [options] FILE.xm\n"
         "\n"
         "Plays an XM module through the audio device until the song has played\n"
         "once, or renders it to an audio file, or describes it.\n"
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
         "                    ft2       as FastTracker 2 plays it (the default)\n"
         "                    quandrel  the show's own replay\n"
         "  --rate HZ       output rate, 8000 to 192000 (default 44100)\n"
         "  --seconds N     stop after N seconds at most\n"
         "  --loops N       play the song N times through (default 1)\n"
         "  --loop          play on until stopped (Ctrl+C); with an output file\n"
         "                  needs --seconds\n"
         "  -j, --jobs N    render a 16-bit WAV or raw file with N processes side by\n"
         "                  side (default: one per processor, up to 8; the file is\n"
         "                  the same); the other formats render in one process\n"
         "  --help          show this text\n"
         "  --version       show the version\n"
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
