/*
 * Reads the command line into PlayOptions and holds the helpers that load a song the way those
 * options ask. Each option's apply function parses its value into a PlayParse, which also records
 * which options were given. Once the table has read everything, play_parse_combined and then
 * play_parse_output check the options against each other and fill in what follows from them, and
 * play_options_parse picks the mode. The small parsers for channel lists, times, interpolation
 * names and shards also stand on their own. play_song_load loads a module, refuses one whose
 * channels the mute or solo lists overrun, and sets its replay profile.
 */
#include "tools/play/play_options.h"

#include "platform/file_names.h"
#include "player/player.h"
#include "tools/common/option_parse.h"
#include "tools/common/option_table.h"
#include "tools/play/module_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

// Each comma-separated item is a channel or a FIRST-LAST run, counted from 1 and stored from 0:
// "1,3,5-8" gives 0, 2, 4, 5, 6, 7. The end of a run is parsed with its start as the lowest value
// allowed, so a falling run such as "8-5" is refused. Repeated channels are kept. *channels is
// written only when every item parses, so a failure leaves the caller's list as it was.
bool play_channels_parse(const char* text, std::vector<int32_t>* channels) {
  if (text == nullptr || *text == '\0') return false;
  std::vector<int32_t> found;
  std::string list = text;
  size_t start = 0;
  for (;;) {
    // When no comma is left, comma is npos and comma - start is huge, so substr takes the rest of
    // the text as the last item.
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

// Up to three colon-separated fields, each folded in as total * 60 + field: "1:02:03.5" gives (1 *
// 60 + 2) * 60 + 3.5 = 3723.5 seconds. The first field has no upper bound, so "90" and "90:00"
// pass, later fields must be below 60, and only the last may carry a fraction. Totals above one
// day are refused, and *seconds is written only on success.
bool play_time_parse(const char* text, double* seconds) {
  if (text == nullptr || *text == '\0') return false;
  const std::string s = text;
  double total = 0.0;
  size_t start = 0;
  int parts = 0;
  for (;;) {
    const size_t colon = s.find(':', start);
    const std::string field = s.substr(start, colon - start);
    ++parts;
    // The character check refuses signs, exponents and spaces before strtod sees them; a second
    // dot still gets through here and is caught by the end check below.
    if (field.empty() || parts > 3 || field.find_first_not_of("0123456789.") != std::string::npos)
      return false;
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    if (*end != '\0') return false;
    if (colon == std::string::npos) {
      if (parts > 1 && value >= 60.0) return false;
      total = total * 60.0 + value;
      break;
    }
    // A field followed by a colon is hours or minutes, so it must be whole.
    if (field.find('.') != std::string::npos || (parts > 1 && value >= 60.0)) return false;
    total = total * 60.0 + value;
    start = colon + 1;
  }
  if (total > 86400.0) return false;
  *seconds = total;
  return true;
}

// Lowers the name before matching, so "Cubic" and "SINC" are taken; *mode is untouched when no
// name matches.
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

// Takes K/N with 1 <= K <= N <= 1000000, so "3/2" and "0/4" are refused; neither output is written
// on failure.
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

namespace {

// The command line as it is read: the options, and what the checks that
// follow the reading need to know of how they were given.
struct PlayParse {
  PlayOptions o;
  // wav and info pick the mode in play_options_parse; --stems sets wav too, and --json sets info.
  bool wav = false;
  bool info = false;
  // loop_forever becomes o.loops = 0 only after the checks, so that --loop and --loops can still
  // be told apart there.
  bool loop_forever = false;
  // The *_given flags tell an option given at its default value from one not given at all, which
  // the fields of o cannot. rate_given keeps an explicit rate from the Opus default, and
  // format_given lets a lone --format be refused.
  bool loops_given = false;
  bool rate_given = false;
  bool format_given = false;
  bool start_given = false;
  std::string output_name;  // the option that named the output: -o, --output or --wav
};

using PlayOptionEntry = OptionEntry<PlayParse>;

// Always returns OptionStep::fail, so an apply function can set the message and return in one
// statement.
OptionStep option_fail(std::string* error, const std::string& text) {
  *error = text;
  return OptionStep::fail;
}

// Quotes the offending value in an error: "x" gives " (got x)", and a missing value gives nothing.
std::string got_text(const char* value) {
  return value != nullptr ? std::string(" (got ") + value + ")" : std::string();
}

// Returns done rather than next; play_options_parse then hands back only the mode, without the
// checks that need a module, so -h alone succeeds.
OptionStep help_apply(PlayParse* p, const std::string&, const char*, std::string*) {
  p->o.mode = PlayMode::help;
  return OptionStep::done;
}

OptionStep version_apply(PlayParse* p, const std::string&, const char*, std::string*) {
  p->o.mode = PlayMode::version;
  return OptionStep::done;
}

// -o, --output and --wav all land here; a later one replaces the path of an earlier one. The name
// used is kept so that errors quote the option the user typed.
OptionStep output_apply(PlayParse* p, const std::string& name, const char* v, std::string* error) {
  if (v == nullptr || *v == '\0') return option_fail(error, name + " needs an output file name");
  p->o.wav_path = v;
  p->output_name = name;
  p->wav = true;
  return OptionStep::next;
}

// Only records the format; play_parse_output refuses it when no output file was given.
OptionStep format_apply(PlayParse* p, const std::string&, const char* v, std::string* error) {
  if (v == nullptr || !audio_format_from_name(v, &p->o.format))
    return option_fail(
        error, "--format needs one of " + std::string(audio_format_names_text()) + got_text(v));
  p->format_given = true;
  return OptionStep::next;
}

// replay_given is set before the lookup; it keeps play_song_load from preferring the module
// format's own profile over the one named here.
OptionStep replay_apply(PlayParse* p, const std::string&, const char* v, std::string* error) {
  p->o.replay = replay_profile_find(v);
  p->o.replay_given = true;
  if (p->o.replay == nullptr)
    return option_fail(error, "--replay needs ft2, quandrel, protracker or st3" + got_text(v));
  return OptionStep::next;
}

OptionStep interpolation_apply(PlayParse* p, const std::string&, const char* v,
                               std::string* error) {
  if (!play_interpolation_parse(v, &p->o.interpolation))
    return option_fail(error, "--interpolation needs none, linear, cubic or sinc" + got_text(v));
  return OptionStep::next;
}

// rate_given keeps an explicit rate when the format is Opus, which otherwise gets its own default
// rate in play_parse_output.
OptionStep rate_apply(PlayParse* p, const std::string&, const char* v, std::string* error) {
  if (!option_parse_int32(v, kPlayMinRate, kPlayMaxRate, &p->o.rate))
    return option_fail(error, "--rate needs a whole number of Hz from " +
                                  std::to_string(kPlayMinRate) + " to " +
                                  std::to_string(kPlayMaxRate));
  p->rate_given = true;
  return OptionStep::next;
}

OptionStep seconds_apply(PlayParse* p, const std::string&, const char* v, std::string* error) {
  if (!option_parse_seconds(v, &p->o.seconds))
    return option_fail(error, "--seconds needs a positive number of seconds (at most 86400)");
  return OptionStep::next;
}

OptionStep loops_apply(PlayParse* p, const std::string&, const char* v, std::string* error) {
  if (!option_parse_int32(v, 1, 1000000, &p->o.loops))
    return option_fail(error, "--loops needs a whole number of passes, 1 or more");
  p->loops_given = true;
  return OptionStep::next;
}

OptionStep loop_apply(PlayParse* p, const std::string&, const char*, std::string*) {
  p->loop_forever = true;
  return OptionStep::next;
}

OptionStep jobs_apply(PlayParse* p, const std::string& name, const char* v, std::string* error) {
  if (!option_parse_int32(v, 1, kPlayMaxJobsOption, &p->o.jobs))
    return option_fail(error, name + " needs a whole number of processes from 1 to " +
                                  std::to_string(kPlayMaxJobsOption));
  return OptionStep::next;
}

OptionStep info_apply(PlayParse* p, const std::string&, const char*, std::string*) {
  p->info = true;
  return OptionStep::next;
}

// A flag that sets one field of the options.
template <bool PlayOptions::*Field>
OptionStep flag_apply(PlayParse* p, const std::string&, const char*, std::string*) {
  // The field is a pointer to member given as a template argument, so each flag in the table gets
  // its own function from this one body.
  p->o.*Field = true;
  return OptionStep::next;
}

OptionStep shard_apply(PlayParse* p, const std::string&, const char* v, std::string* error) {
  if (!play_shard_parse(v, &p->o.shard_index, &p->o.shard_count))
    return option_fail(error, "--shard needs K/N, two whole numbers with 1 <= K <= N (got " +
                                  std::string(v != nullptr ? v : "nothing") + ")");
  return OptionStep::next;
}

// The negated range test also refuses NaN, which fails every comparison, and infinities fall
// outside the range. *end must be the terminator, so "3dB" is refused.
OptionStep gain_apply(PlayParse* p, const std::string&, const char* v, std::string* error) {
  char* end = nullptr;
  const double db = v != nullptr ? std::strtod(v, &end) : 0.0;
  if (v == nullptr || *v == '\0' || *end != '\0' || !(db >= -96.0 && db <= 48.0))
    return option_fail(error, "--gain needs a number of dB from -96 to 48");
  p->o.gain_db = db;
  return OptionStep::next;
}

// A factor from 0.25 to 4, as --tempo and --pitch take it.
bool factor_parse(const char* v, double* factor) {
  char* end = nullptr;
  const double value = v != nullptr ? std::strtod(v, &end) : 0.0;
  // The same shape as the gain check: trailing text, NaN and values outside 0.25 to 4 are refused,
  // leaving *factor as it was.
  if (v == nullptr || *v == '\0' || *end != '\0' || !(value >= 0.25 && value <= 4.0)) return false;
  *factor = value;
  return true;
}

OptionStep tempo_apply(PlayParse* p, const std::string&, const char* v, std::string* error) {
  if (!factor_parse(v, &p->o.tempo_factor))
    return option_fail(error, "--tempo needs a factor from 0.25 to 4 (2: twice as fast)");
  return OptionStep::next;
}

OptionStep pitch_apply(PlayParse* p, const std::string&, const char* v, std::string* error) {
  if (!factor_parse(v, &p->o.pitch_factor))
    return option_fail(error, "--pitch needs a factor from 0.25 to 4 (2: an octave up)");
  return OptionStep::next;
}

OptionStep stereo_apply(PlayParse* p, const std::string&, const char* v, std::string* error) {
  if (!option_parse_int32(v, 0, 200, &p->o.stereo_percent))
    return option_fail(error, "--stereo needs a separation in percent from 0 (mono) to 200");
  return OptionStep::next;
}

OptionStep channels_apply(PlayParse* p, const std::string& name, const char* v,
                          std::string* error) {
  // --mute and --solo share this function and tell their lists apart by the name used. Repeated
  // options add to the list rather than replace it, so --mute 1 --mute 3 mutes both.
  std::vector<int32_t>& list = name == "--mute" ? p->o.muted : p->o.soloed;
  std::vector<int32_t> more;
  if (!play_channels_parse(v, &more))
    return option_fail(error, name + " needs channels from 1 to 256, as in 1,3,5-8");
  list.insert(list.end(), more.begin(), more.end());
  return OptionStep::next;
}

OptionStep start_apply(PlayParse* p, const std::string&, const char* v, std::string* error) {
  if (!play_time_parse(v, &p->o.start_seconds))
    return option_fail(error, "--start needs a time: seconds, M:SS or H:MM:SS (fractions allowed)");
  // start_seconds alone cannot tell --start 0 from no --start, so this flag carries that, for the
  // clash with --start-order and --info.
  p->start_given = true;
  return OptionStep::next;
}

OptionStep fade_apply(PlayParse* p, const std::string&, const char* v, std::string* error) {
  if (!option_parse_seconds(v, &p->o.fade_seconds))
    return option_fail(error, "--fade needs a positive number of seconds (at most 86400)");
  return OptionStep::next;
}

OptionStep start_order_apply(PlayParse* p, const std::string&, const char* v, std::string* error) {
  // A negative start_order means none was given, as the checks below and play_mix_start_frame read
  // it.
  if (!option_parse_int32(v, 0, 255, &p->o.start_order))
    return option_fail(error, "--start-order needs an order position from 0 to 255");
  return OptionStep::next;
}

OptionStep stems_apply(PlayParse* p, const std::string&, const char* v, std::string* error) {
  if (v == nullptr || *v == '\0') return option_fail(error, "--stems needs a folder");
  p->o.stems_dir = v;
  return OptionStep::next;
}

bool input_add(PlayParse* p, const char* word, std::string*) {
  // Every word that is not an option becomes an input, kept in command-line order.
  p->o.inputs.emplace_back(word);
  return true;
}

// The help says what this build does. The Windows build writes no format of
// libsndfile (the 16-bit WAV and raw frames are the tool's own), renders in
// one process, names folders with either slash, and stops on the console's
// Ctrl+C and Ctrl+Break rather than on signals.
#ifdef _WIN32
constexpr bool kBuildWindows = true;
#else
// Both texts are compiled in and build_text picks one as a constant, so the table and the help
// need no #ifdef of their own.
constexpr bool kBuildWindows = false;
#endif

// This build's text of the two.
constexpr const char* build_text(const char* posix, const char* windows) {
  return kBuildWindows ? windows : posix;
}

// An entry leaves out what it does not have (a flag's value, a heading): the
// fields' defaults say none, which the warning about missing initialisers
// does not see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const PlayOptionEntry kPlayOptions[] = {
    {.names = {"-o", "--output"},
     .value = "OUT",
     .apply = output_apply,
     .help = build_text("render to OUT instead of playing, in the format its\n"
                        "extension names (.wav .flac .ogg .oga .opus .raw .pcm;\n"
                        "none: a 16-bit WAV; any other is refused unless\n"
                        "--format says what to write); - for standard output",
                        "render to OUT instead of playing: a 16-bit WAV, or raw\n"
                        "frames when its extension is .raw or .pcm; - for\n"
                        "standard output")},
    {.names = {"--wav"}, .value = "OUT", .apply = output_apply, .help = "the same as --output"},
    {.names = {"--format"},
     .value = "NAME",
     .apply = format_apply,
     .help = build_text("the output's format, whatever its name:\n"
                        "  wav     16-bit PCM WAV (the default)\n"
                        "  wav24   24-bit PCM WAV\n"
                        "  wavf    32-bit float WAV (also: wav32f)\n"
                        "  flac    FLAC, level 5\n"
                        "  ogg     Ogg Vorbis, quality 0.6\n"
                        "  opus    Ogg Opus, variable bit rate; rendered at\n"
                        "          48000 Hz unless --rate says 8000, 12000,\n"
                        "          16000 or 24000 (it takes no other rate)\n"
                        "  raw     no header: 16-bit little-endian stereo",
                        "the output's format, whatever its name:\n"
                        "  wav     16-bit PCM WAV (the default)\n"
                        "  raw     no header: 16-bit little-endian stereo\n"
                        "(this build writes no FLAC, Ogg, Opus, 24-bit or float\n"
                        "files: it has no libsndfile)")},
    {.names = {"--info"},
     .apply = info_apply,
     .help = "print the module's structure and the length of one pass"},
    {.names = {"--replay"},
     .value = "NAME",
     .apply = replay_apply,
     .help = "how the song is played where players differ:\n"
             "  ft2       as FastTracker 2 plays it (the default for\n"
             "            XM; songs made in MadTracker keep its\n"
             "            arpeggio)\n"
             "  protracker  as ProTracker 1/2 plays it (the default\n"
             "            for MOD)\n"
             "  st3       as Scream Tracker 3 plays it (the default\n"
             "            for S3M; 3.00's volume slides for songs of\n"
             "            that version or with the fast-slides flag)\n"
             "  quandrel  the show's own replay"},
    {.names = {"--interpolation"},
     .value = "NAME",
     .apply = interpolation_apply,
     .help = "how samples are read between their frames:\n"
             "  none    the frame at or before the position (sample\n"
             "          and hold: the rough, gritty sound)\n"
             "  linear  a line between two frames (the default)\n"
             "  cubic   a Catmull-Rom spline through four frames\n"
             "  sinc    an 8-tap windowed sinc: the cleanest high\n"
             "          notes"},
    {.names = {"--rate"},
     .value = "HZ",
     .apply = rate_apply,
     .help = "output rate, 8000 to 192000 (default 44100)"},
    {.names = {"--seconds"},
     .value = "N",
     .apply = seconds_apply,
     .help = "stop after N seconds at most"},
    {.names = {"--loops"},
     .value = "N",
     .apply = loops_apply,
     .help = "play the song N times through (default 1)"},
    {.names = {"--loop"},
     .apply = loop_apply,
     .help = "play on until stopped (Ctrl+C); with an output file\n"
             "needs --seconds"},
    {.names = {"--shuffle"},
     .apply = flag_apply<&PlayOptions::shuffle>,
     .help = "play the modules in a random order"},
    {.names = {"--repeat-all"},
     .apply = flag_apply<&PlayOptions::repeat_all>,
     .help = "start the list again after the last module"},
    {.names = {"--quiet", "--no-ui"},
     .apply = flag_apply<&PlayOptions::quiet>,
     .help = "a status line instead of the live view"},
    {.names = {"-j", "--jobs"},
     .value = "N",
     .apply = jobs_apply,
     .help = build_text("processes side by side: modules of a batch rendered at\n"
                        "once (default: one per processor, up to 8); for one\n"
                        "module, pieces of a 16-bit WAV or raw file (default: one\n"
                        "per idle processor, up to 8; the file is the same; the\n"
                        "other formats render in one process)",
                        "accepted; this build renders in one process")},
    {.names = {"--gain"},
     .value = "DB",
     .apply = gain_apply,
     .help = "louder or softer, -96 to 48 dB (default 0)"},
    {.names = {"--tempo"},
     .value = "FACTOR",
     .apply = tempo_apply,
     .help = "faster or slower, 0.25 to 4 (default 1; 2 is twice as\n"
             "fast, the pitch kept)"},
    {.names = {"--pitch"},
     .value = "FACTOR",
     .apply = pitch_apply,
     .help = "higher or lower, 0.25 to 4 (default 1; 2 is an octave\n"
             "up, the tempo kept)"},
    {.names = {"--stereo"},
     .value = "PCT",
     .apply = stereo_apply,
     .help = "stereo separation, 0 (mono) to 200 (default 100)"},
    {.names = {"--mute"},
     .value = "LIST",
     .apply = channels_apply,
     .help = "silence channels, counted from 1: 1,3,5-8"},
    {.names = {"--solo"},
     .value = "LIST",
     .apply = channels_apply,
     .help = "silence every channel but these"},
    {.names = {"--start"},
     .value = "TIME",
     .apply = start_apply,
     .help = "play or the output begins TIME into the song (seconds,\n"
             "M:SS or H:MM:SS); what follows is as from the start"},
    {.names = {"--start-order"},
     .value = "N",
     .apply = start_order_apply,
     .help = "play or the output begins where order position N (from\n"
             "0) is first played"},
    {.names = {"--fade"},
     .value = "SECONDS",
     .apply = fade_apply,
     .help = "the output's last SECONDS fall to silence (the end of a\n"
             "song cut by --seconds or --loops, instead of a stop)"},
    {.names = {"--stems"},
     .value = "DIR",
     .apply = stems_apply,
     .help = "one file a channel in DIR (NAME-chNN.wav, or the\n"
             "--format), each as long as the mix, summing to it"},
    {.names = {"-r", "--recursive"},
     .apply = flag_apply<&PlayOptions::recursive>,
     .help = "take the .xm files of a folder's subfolders too",
     .heading =
         build_text("many modules: with many, -o names a folder (DIR/: one output a\n"
                    "  module in DIR, named after it) or a pattern (%name%, the module's\n"
                    "  name, and %path%, with its subfolders: -o 'out/%name%.flac'):",
                    "many modules: with many, -o names a folder (DIR\\ or DIR/: one\n"
                    "  output a module in DIR, named after it) or a pattern (%name%, the\n"
                    "  module's name, and %path%, with its subfolders: -o out\\%name%.wav);\n"
                    "  the modules are rendered one after another:")},
    {.names = {"--force"},
     .apply = flag_apply<&PlayOptions::force>,
     .help = "write over outputs that exist (they are kept otherwise,\n"
             "and count as failed)"},
    {.names = {"--skip-existing"},
     .apply = flag_apply<&PlayOptions::skip_existing>,
     .help = "pass by outputs that exist (a run started again resumes)"},
    {.names = {"--json"},
     .apply = flag_apply<&PlayOptions::json>,
     .help = "with --info or alone: one JSON object a module, a line"},
    {.names = {"--shard"},
     .value = "K/N",
     .apply = shard_apply,
     .help = "only the K-th of N shares of the list sorted by path"},
    {.names = {"-h", "--help"}, .apply = help_apply, .help = "show this text", .heading = ""},
    {.names = {"--version"}, .apply = version_apply, .help = "show the version"},
};
#pragma GCC diagnostic pop

// The checks of options given together, once all are read.
bool play_parse_combined(PlayParse& p, std::string* error) {
  PlayOptions& o = p.o;
  if (o.inputs.empty()) return option_fail(error, "no module given") == OptionStep::next;
  // o.input is the first module; it is the one play_mix_start_frame loads for --start-order.
  o.input = o.inputs[0];
  if (p.start_given && o.start_order >= 0)
    return option_fail(error, "--start and --start-order cannot be combined") == OptionStep::next;
  // --stems turns into an output run whose path is the folder, so the later checks see it as an
  // output. p.info is tested here before --json sets it, so --stems with --json is refused further
  // down by the output-and-info check instead.
  if (!o.stems_dir.empty()) {
    if (p.wav || p.info)
      return option_fail(error,
                         "--stems writes its own files: it cannot be combined with -o or --info") ==
             OptionStep::next;
    p.wav = true;
    o.wav_path = o.stems_dir;
  }
  // --json describes modules, so it implies --info, and every check after this treats the two
  // alike.
  if (o.json) p.info = true;
  if (o.force && o.skip_existing)
    return option_fail(error, "--force and --skip-existing cannot be combined") == OptionStep::next;
  // Shuffling and repeating the list are taken only when playing through the device, so a render
  // or a description refuses them.
  if ((p.wav || p.info) && (o.shuffle || o.repeat_all))
    return option_fail(error, std::string(o.shuffle ? "--shuffle" : "--repeat-all") +
                                  " is for playing through the device") == OptionStep::next;
  if (p.wav && p.info)
    return option_fail(error, std::string(o.json ? "--json" : "--info") +
                                  " describes modules and writes no audio: it cannot be "
                                  "combined with " +
                                  p.output_name) == OptionStep::next;
  return true;
}

// The checks of the output and the length, once all are read.
bool play_parse_output(PlayParse& p, std::string* error) {
  PlayOptions& o = p.o;
  // Runs after play_parse_combined, so p.wav already includes --stems and p.info includes --json.
  if (p.format_given && !p.wav) {
    *error = "--format needs an output file (-o, --output or --wav)";
    return false;
  }
  // With no --format, the path's extension decides the format. The path is refused only when all
  // four hold: no --format, no format from the path, no stems folder, and an extension that
  // audio_format_unknown_extension reports.
  if (!p.format_given && !audio_format_from_path(o.wav_path, &o.format) && o.stems_dir.empty() &&
      audio_format_unknown_extension(o.wav_path)) {
    *error = p.output_name + " " + o.wav_path + ": its extension names no format written here (" +
             audio_format_extensions_text() + "); --format says what to write";
    return false;
  }
  // Opus gets its own default rate unless --rate was given; an explicit rate that Opus does not
  // take is refused by the next check rather than changed.
  if (o.format == AudioFormat::opus && !p.rate_given) o.rate = kOpusDefaultRate;
  if (!audio_format_takes_rate(o.format, o.rate)) {
    *error = "opus takes only 8000, 12000, 16000, 24000 or 48000 Hz (--rate " +
             std::to_string(o.rate) + ")";
    return false;
  }
  if (p.loop_forever && p.loops_given) {
    *error = "--loop and --loops cannot be combined";
    return false;
  }
  if (p.loop_forever) {
    if (p.wav && o.seconds == 0.0) {
      *error = "--loop with an output file needs --seconds (a file cannot be endless)";
      return false;
    }
    // A loops count of 0 is how an endless run is passed on. It is set only after the clash with
    // --loops and the need for --seconds are checked.
    o.loops = 0;
  }
  if (o.fade_seconds > 0.0 && !p.wav) {
    *error = "--fade needs an output file (-o, --output or --wav)";
    return false;
  }
  // --start and --start-order place where audio begins, which a description has no use for.
  if ((p.start_given || o.start_order >= 0) && p.info) {
    *error = std::string(p.start_given ? "--start" : "--start-order") +
             " is for play or an output file, not for --info or --json";
    return false;
  }
  return true;
}

}  // namespace

bool play_options_parse(int argc, const char* const* argv, PlayOptions* options,
                        std::string* error) {
  PlayParse p;
  // option_table_parse drives the apply functions from kPlayOptions and hands every other word to
  // input_add; its error is passed back unchanged.
  if (!option_table_parse(kPlayOptions, argc, argv, &p, input_add, error)) return false;
  // Help and version skip every combined check, so they work with no module named; only the mode
  // is written to *options.
  if (p.o.mode == PlayMode::help || p.o.mode == PlayMode::version) {
    options->mode = p.o.mode;
    return true;
  }
  if (!play_parse_combined(p, error) || !play_parse_output(p, error)) return false;
  // Info wins over an output file and an output file over play. The checks above already refuse
  // wav and info together, so only one of them can be set here.
  p.o.mode = p.info ? PlayMode::info : p.wav ? PlayMode::wav : PlayMode::play;
  *options = p.o;
  return true;
}

// The help, of the table and of what this build does.
const char* play_usage_text() {
  // Built on the first call and kept in a static, so the returned pointer stays valid for the
  // whole run and later calls build nothing.
  static const std::string text =
      std::string(
          "usage: quandrel-play [options] FILE.xm|FOLDER|LIST.m3u...\n"
          "\n"
          "Plays XM modules through the audio device, one after another, each until\n") +
      build_text(
          "it has played once, with keys and a live view in a terminal; or renders\n"
          "them to audio files, or describes them. Folders and playlists name many.\n",
          "it has played once, with keys and a live view in the console; or renders\n"
          "them to audio files, or describes them. Folders and playlists name many.\n") +
      "\n"
      "options:\n" +
      option_table_help(kPlayOptions, 18) + "\n" +
      build_text(
          "While playing in a terminal, a live view shows the pattern playing, level\n"
          "meters and the position (a status line when the terminal is smaller than\n"
          "60x16, or with --quiet; only a summary when standard output is no\n"
          "terminal). Keys:\n",
          "Names may hold any character (they are taken and printed in Unicode).\n"
          "While playing in a console, a live view shows the pattern playing, level\n"
          "meters and the position (a status line when the console is smaller than\n"
          "60x16 or runs no escape sequences, or with --quiet; only a summary when\n"
          "standard output is no console). Keys:\n") +
      "  space           pause / resume\n"
      "  left, right     seek 5 s back / forward (exactly as if played to there)\n"
      "  up, down  , .   previous / next order position\n"
      "  + -             gain up / down 1 dB\n"
      "  1..9 0          mute / unmute channels 1-10 ([ and ] shift by ten)\n"
      "  s then 1..0     solo that channel; a: unmute all\n"
      "  i, w            instrument / sample list (again: its next page)\n"
      "  ?               the keys\n"
      "  n, p            next / previous file\n"
      "  l               loop the song on / off\n"
      "  q               quit\n"
      "A module that cannot be played is reported and skipped. Many modules end\n"
      "with a summary; the exit status is 1 if any module failed.\n"
      "\n"
      "A pass ends when the order list wraps, or when play comes back to a row it\n"
      "has already played through a jump (pattern loops do not count).\n"
      "\n" +
      build_text(
          "An output file gets its name only once it is complete; a symbolic link is\n"
          "followed and the file it names is written. A device or FIFO is written\n"
          "straight into, as is standard output; wav24 and wavf need a regular file.\n"
          "No file the run reads (a module, a playlist) is ever written over. The\n"
          "24-bit and float forms hold the player's 16-bit samples exactly.\n",
          "An output file gets its name only once it is complete. A device such as\n"
          "NUL is written straight into, as is standard output. The module itself is\n"
          "never written over.\n") +
      "\n"
      "exit status: 0 done, 1 the module or the output failed, 2 wrong command\n" +
      build_text(
          "line, 128 + the signal when stopped (130 for Ctrl+C, 129 for a closed\n"
          "terminal).\n",
          "line, 130 when stopped with Ctrl+C, 149 with Ctrl+Break.\n");
  return text.c_str();
}

const char* play_version_text() {
  return "quandrel-play 1.0\n";
}

std::string play_tracker_name(const std::string& path) {
  // 20 bytes at offset 38; the file has just loaded as a module, so it is a
  // regular file of at least the header's size.
  std::FILE* file = path_fopen(path.c_str(), "rb");
  // Any failure to open, seek or read gives an empty name, and play_replay_for then keeps the
  // chosen profile.
  if (file == nullptr) return "";
  uint8_t field[20] = {};
  // A short read counts as a failure, so a partial field never becomes a name.
  const bool read = std::fseek(file, 38, SEEK_SET) == 0 && std::fread(field, 1, 20, file) == 20;
  std::fclose(file);
  return read ? module_names_text(field, sizeof field) : "";
}

const ReplayProfile* play_replay_for(const ReplayProfile* chosen, const std::string& tracker) {
  // rfind from position 0 matches only at the start, so this is a prefix test. Only the FT2
  // profile with a tracker name beginning "MadTracker" is switched to its MadTracker variant;
  // every other profile and name is returned as chosen.
  if (chosen == &kReplayFt2 && tracker.rfind("MadTracker", 0) == 0) return &kReplayFt2MadTracker;
  return chosen;
}

// The caller owns the song returned and frees it with song_free, as play_mix_start_frame does.
// Each failure writes a reason naming the path to *error and returns null, freeing a song already
// loaded.
Song* play_song_load(const PlayOptions& options, const std::string& path, std::string* error) {
  Song* song = song_load(path.c_str(), nullptr);
  if (song == nullptr) {
    const char* reason = song_load_error();
    *error = path + ": " + (reason != nullptr && *reason != '\0' ? reason : "cannot be loaded");
    return nullptr;
  }
  // Refuses the song before it plays when --mute or --solo names a channel past its count; the
  // message lists every such channel.
  const std::string missing = play_channels_missing(options, song->channel_count);
  if (!missing.empty()) {
    *error = path + ": has " + std::to_string(song->channel_count) + " channel" +
             (song->channel_count == 1 ? "" : "s") + "; " + missing;
    song_free(song);
    return nullptr;
  }
  // Without --replay, the module format's own profile wins when there is one. With --replay, or
  // when the format has none, the chosen profile is used, adjusted for MadTracker by the name in
  // the file.
  const ReplayProfile* own = options.replay_given ? nullptr : replay_profile_for_format(song);
  song_set_replay_profile(
      song, own != nullptr ? own : play_replay_for(options.replay, play_tracker_name(path)));
  return song;
}

namespace {

// Channels (from 0) as the user counts them, with runs joined: "5-8,10".
std::string channels_text(std::vector<int32_t> channels) {
  // The list is taken by value, so sorting and removing repeats leaves the caller's list alone.
  // Example: {9, 4, 5, 6, 7, 4} becomes 4, 5, 6, 7, 9 and prints as "5-8,10".
  std::sort(channels.begin(), channels.end());
  channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
  std::string text;
  for (size_t i = 0; i < channels.size();) {
    size_t j = i;
    while (j + 1 < channels.size() && channels[j + 1] == channels[j] + 1) ++j;
    if (!text.empty()) text += ",";
    text += std::to_string(channels[i] + 1);
    if (j > i) text += "-" + std::to_string(channels[j] + 1);
    i = j + 1;
  }
  return text;
}

std::vector<int32_t> channels_past(const std::vector<int32_t>& channels, int32_t count) {
  std::vector<int32_t> past;
  for (int32_t c : channels)
    if (c >= count) past.push_back(c);
  return past;
}

}  // namespace

// Empty when both lists fit the song. Example: a 4-channel song with --mute 5,6 gives "--mute
// names channels 5-6, which it does not have"; when both lists overrun, their parts are joined
// with "; ".
std::string play_channels_missing(const PlayOptions& options, int32_t channel_count) {
  std::string text;
  const struct {
    const char* name;
    const std::vector<int32_t>& channels;
  } lists[] = {{"--mute", options.muted}, {"--solo", options.soloed}};
  for (const auto& list : lists) {
    const std::vector<int32_t> past = channels_past(list.channels, channel_count);
    if (past.empty()) continue;
    if (!text.empty()) text += "; ";
    text += std::string(list.name) + " names " + (past.size() == 1 ? "channel " : "channels ") +
            channels_text(past) + ", which it does not have";
  }
  return text;
}
