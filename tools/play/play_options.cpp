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
    } else if (name.size() > 1 && name[0] == '-') {
      *error = "unknown option " + name;
      return false;
    } else {
      if (o.input.empty()) o.input = arg;
      o.inputs.push_back(arg);
    }
  }

  if (o.input.empty()) {
    *error = "no module given";
    return false;
  }
  if ((wav || info) && o.inputs.size() > 1) {
    *error = std::string(wav ? "an output file" : "--info") + " takes one module at a time (got " +
             o.inputs[0] + " and " + o.inputs[1] + ")";
    return false;
  }
  if ((wav || info) && (o.shuffle || o.repeat_all)) {
    *error = std::string(o.shuffle ? "--shuffle" : "--repeat-all") +
             " is for playing through the device";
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
  return "usage: quandrel-play [options] FILE.xm [FILE.xm...]\n"
         "\n"
         "Plays XM modules through the audio device, one after the other, each\n"
         "until it has played once; or renders one to an audio file, or describes it.\n"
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
         "  --rate HZ       output rate, 8000 to 192000 (default 44100)\n"
         "  --seconds N     stop after N seconds at most\n"
         "  --loops N       play the song N times through (default 1)\n"
         "  --loop          play on until stopped (Ctrl+C); with an output file\n"
         "                  needs --seconds\n"
         "  --shuffle       play the modules in a random order\n"
         "  --repeat-all    start the list again after the last module\n"
         "  --quiet, --no-ui  a status line instead of the live view\n"
         "  -j, --jobs N    render a 16-bit WAV or raw file with N processes side by\n"
         "                  side (default: one per processor, up to 8; the file is\n"
         "                  the same); the other formats render in one process\n"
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
