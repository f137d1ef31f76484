/*
 * Turns the quandrel-capture command line into a CaptureOptions in two stages. First,
 * option_table_parse walks argv against kCaptureOptions, and each entry's apply function checks
 * its value into a CaptureParse. That struct also holds what can only be settled once everything
 * is read. Second, capture_outputs_set decides whether there is a video and where the WAV goes,
 * capture_frame_set sizes the frame, and the stop limits become max_frames. Outputs must be set
 * first, because --wav-only clears video and the frame checks depend on video. --help skips both
 * stages.
 */
#include "tools/capture/capture_options.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstring>

#include "render/frame.h"
#include "tools/common/option_parse.h"
#include "tools/common/option_table.h"

namespace {

// "WIDTHxHEIGHT", both whole numbers.
bool parse_size(const char* text, int32_t* width, int32_t* height) {
  if (text == nullptr) return false;
  // Splits at the first x: 1440x1080 gives width text 1440 and height text 1080, and each must be
  // a whole number from 2 to 16384.
  const char* x = std::strchr(text, 'x');
  if (x == nullptr) return false;
  const std::string w(text, x);
  return option_parse_int32(w.c_str(), 2, 16384, width) &&
         option_parse_int32(x + 1, 2, 16384, height);
}

bool is_preset(const std::string& name) {
  static const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                         "medium",    "slow",      "slower",   "veryslow"};
  for (const char* preset : kPresets) {
    if (name == preset) return true;
  }
  return false;
}

// The extension of the last path component, lower-cased, with its dot; "" when none.
std::string extension_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder, so dir.d/file has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  // A dot that starts the last component marks a hidden name: .wav and out/.wav give "", while
  // out/Show.MP4 gives .mp4.
  if (dot == (slash == std::string::npos ? 0 : slash + 1)) return "";  // a hidden name
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool is_video_extension(const std::string& ext) {
  return ext == ".mp4" || ext == ".mkv" || ext == ".mov";
}

}  // namespace

std::string capture_wav_path_for(const std::string& output) {
  const std::string ext = extension_of(output);
  // Only the extension is replaced: show.MKV becomes show.wav, and a name with no extension, such
  // as show, also becomes show.wav.
  return output.substr(0, output.size() - ext.size()) + ".wav";
}

namespace {

// The command line as it is read, and what the checks after it need.
struct CaptureParse {
  CaptureOptions o;
  // These stay out of CaptureOptions until every option is read, since their meaning depends on
  // others. --seconds needs the final fps, and --wav-only is checked against --frames-dir.
  bool wav_only = false;
  bool size_given = false;
  double seconds = 0.0;
  int64_t max_frames = 0;
};

using CaptureOptionEntry = OptionEntry<CaptureParse>;

// A value that is missing or wrong: "--fps needs a value", "--fps: 'x' is
// not a frame rate of 1 to 240".
OptionStep value_refused(const std::string& name, const char* value, const char* what,
                         std::string* error) {
  *error = value == nullptr ? name + " needs a value" : name + ": '" + value + "' is not " + what;
  return OptionStep::fail;
}

// A flag that sets one field of the options.
template <bool CaptureOptions::*Field, bool To>
OptionStep flag_apply(CaptureParse* p, const std::string&, const char*, std::string*) {
  // Field points to a bool member, so this one template serves --no-video (video = false), --quiet
  // and --help.
  p->o.*Field = To;
  return OptionStep::next;
}

OptionStep wav_only_apply(CaptureParse* p, const std::string&, const char*, std::string*) {
  p->wav_only = true;
  return OptionStep::next;
}

// A value that names something (a file, a folder, a program): any text.
template <std::string CaptureOptions::*Field>
OptionStep name_apply(CaptureParse* p, const std::string& name, const char* v, std::string* error) {
  // A missing or empty value is refused. The wording depends on which member the template was
  // instantiated for.
  if (v == nullptr || *v == '\0')
    return value_refused(name, v,
                         Field == &CaptureOptions::frames_dir ? "a folder name"
                         : Field == &CaptureOptions::ffmpeg   ? "a program"
                                                              : "a file name",
                         error);
  p->o.*Field = v;
  return OptionStep::next;
}

OptionStep fps_apply(CaptureParse* p, const std::string& name, const char* v, std::string* error) {
  if (!option_parse_int32(v, 1, kCaptureMaxFps, &p->o.fps))
    return value_refused(name, v, "a frame rate of 1 to 240", error);
  return OptionStep::next;
}

OptionStep scale_apply(CaptureParse* p, const std::string& name, const char* v,
                       std::string* error) {
  if (!option_parse_int32(v, 1, kCaptureMaxScale, &p->o.scale))
    return value_refused(name, v, "a whole scale of 1 to 16", error);
  return OptionStep::next;
}

OptionStep size_apply(CaptureParse* p, const std::string& name, const char* v, std::string* error) {
  if (!parse_size(v, &p->o.width, &p->o.height))
    return value_refused(name, v, "a size like 1440x1080", error);
  p->size_given = true;
  return OptionStep::next;
}

OptionStep crf_apply(CaptureParse* p, const std::string& name, const char* v, std::string* error) {
  if (!option_parse_int32(v, 0, 51, &p->o.crf))
    return value_refused(name, v, "a quality of 0 to 51", error);
  return OptionStep::next;
}

OptionStep preset_apply(CaptureParse* p, const std::string& name, const char* v,
                        std::string* error) {
  if (v == nullptr || !is_preset(v))
    return value_refused(name, v, "an x264 preset (ultrafast ... veryslow)", error);
  p->o.preset = v;
  return OptionStep::next;
}

OptionStep seconds_apply(CaptureParse* p, const std::string& name, const char* v,
                         std::string* error) {
  if (!option_parse_seconds(v, &p->seconds))
    return value_refused(name, v, "a positive number of seconds", error);
  return OptionStep::next;
}

OptionStep max_frames_apply(CaptureParse* p, const std::string& name, const char* v,
                            std::string* error) {
  // Accepts 1 up to 2^40 frames.
  if (!option_parse_int(v, 1, int64_t{1} << 40, &p->max_frames))
    return value_refused(name, v, "a positive whole number", error);
  return OptionStep::next;
}

// Any word that is not an option is refused, because the command takes no positional arguments.
bool argument_refused(CaptureParse*, const char* word, std::string* error) {
  *error = std::string("unexpected argument ") + word;
  return false;
}

// An entry leaves out what it does not have (a flag's value, a heading): the
// fields' defaults say none, which the warning about missing initialisers
// does not see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const CaptureOptionEntry kCaptureOptions[] = {
    {.names = {"-o", "--output"},
     .value = "PATH",
     .apply = name_apply<&CaptureOptions::output>,
     .help = "the video (.mp4, .mkv or .mov; default quandrel.mp4);\n"
             "the WAV is written beside it as PATH with .wav"},
    {.names = {"--fps"},
     .value = "N",
     .apply = fps_apply,
     .help = "frames per second of video, 1 to 240 (default 60)"},
    {.names = {"--scale"},
     .value = "N",
     .apply = scale_apply,
     .help = "each picture pixel becomes N x N pixels (default 4, a\n"
             "1280x960 picture: 4:3, every pixel the same size)"},
    {.names = {"--size"},
     .value = "WxH",
     .apply = size_apply,
     .help = "the video frame, the picture centred on black\n"
             "(default 1440x1080)"},
    {.names = {"--crf"},
     .value = "N",
     .apply = crf_apply,
     .help = "x264 quality, 0 (best) to 51 (default 14)"},
    {.names = {"--preset"},
     .value = "NAME",
     .apply = preset_apply,
     .help = "x264 speed preset, ultrafast ... veryslow (default veryfast)"},
    {.names = {"--frames-dir"},
     .value = "DIR",
     .apply = name_apply<&CaptureOptions::frames_dir>,
     .help = "also write every frame as a PNG still into DIR\n"
             "(frame_000000.png, ...; 320x240, as presented)"},
    {.names = {"--no-video"},
     .apply = flag_apply<&CaptureOptions::video, false>,
     .help = "no video file (the WAV, and the stills if asked)"},
    {.names = {"--wav-only"},
     .apply = wav_only_apply,
     .help = "only the WAV (PATH itself when it ends in .wav, is a\n"
             "device or FIFO, or is - for standard output; so\n"
             "too with --no-video)"},
    {.names = {"--hashes"},
     .value = "PATH",
     .apply = name_apply<&CaptureOptions::hashes_path>,
     .help = "one line per frame: its number and a hash of its pixels"},
    {.names = {"--seconds"},
     .value = "S",
     .apply = seconds_apply,
     .help = "stop after S seconds of show (the show shuts down in order)"},
    {.names = {"--max-frames"},
     .value = "N",
     .apply = max_frames_apply,
     .help = "stop after N frames"},
    {.names = {"--ffmpeg"},
     .value = "PROGRAM",
     .apply = name_apply<&CaptureOptions::ffmpeg>,
     .help = "the encoder program (default ffmpeg, found on PATH)"},
    {.names = {"-q", "--quiet"},
     .apply = flag_apply<&CaptureOptions::quiet, true>,
     .help = "no progress bar (it is off anyway when stderr is no terminal)"},
    {.names = {"-h", "--help"},
     .apply = flag_apply<&CaptureOptions::help, true>,
     .help = "this text"},
};
#pragma GCC diagnostic pop

// Where the WAV goes, and whether there is a video.
bool capture_outputs_set(CaptureParse& p, std::string* error) {
  CaptureOptions& o = p.o;
  // --wav-only implies no video and cannot be combined with --frames-dir.
  if (p.wav_only) {
    if (!o.frames_dir.empty()) {
      *error = "--wav-only writes no stills; use --no-video to write stills and the WAV";
      return false;
    }
    o.video = false;
  }
  const std::string ext = extension_of(o.output);
  // With a video, the output must end in .mp4, .mkv or .mov, and the WAV is always the same name
  // with .wav, so a .wav output is refused here.
  if (o.video) {
    if (!is_video_extension(ext)) {
      *error = o.output + ": a video name ends in .mp4, .mkv or .mov";
      return false;
    }
    o.wav_path = capture_wav_path_for(o.output);
    return true;
  }
  // Standard output ("-"), a device or a FIFO is taken as it is named.
  struct stat st;
  // A path that exists and is neither a regular file nor a folder, such as a character device or
  // FIFO, counts as a stream. stat follows symbolic links, so a link is judged by its target, and
  // a path that does not yet exist is not a stream.
  const bool stream = o.output == "-" || (stat(o.output.c_str(), &st) == 0 &&
                                          !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
  // Without a video, show.wav and streams are used as named, while show.mp4 becomes show.wav
  // beside it.
  o.wav_path = ext == ".wav" || stream ? o.output : capture_wav_path_for(o.output);
  return true;
}

// The picture, scaled, must fit the frame; without --size a larger picture
// gets a frame of its own size.
bool capture_frame_set(CaptureParse& p, std::string* error) {
  CaptureOptions& o = p.o;
  // The picture is the frame buffer size times the scale; the --scale help gives 1280x960 for
  // scale 4.
  const int32_t picture_width = kFrameWidth * o.scale;
  const int32_t picture_height = kFrameHeight * o.scale;
  // The frame may grow only when --size was not given, and then to exactly the picture's size. So
  // a scale too large for the default frame still fits.
  if (!p.size_given && (picture_width > o.width || picture_height > o.height)) {
    o.width = picture_width;
    o.height = picture_height;
  }
  // Without a video, the fit and even-size checks are skipped, though the frame may already have
  // grown above.
  if (!o.video) return true;
  if (picture_width > o.width || picture_height > o.height) {
    *error = "--scale " + std::to_string(o.scale) + " makes a " + std::to_string(picture_width) +
             "x" + std::to_string(picture_height) + " picture, larger than the " +
             std::to_string(o.width) + "x" + std::to_string(o.height) + " frame";
    return false;
  }
  // Reached only when the picture fits, so an odd --size such as 1441x1080 is refused here.
  if (o.width % 2 != 0 || o.height % 2 != 0) {
    *error = "--size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
             ": the video needs an even width and height";
    return false;
  }
  return true;
}

}  // namespace

bool capture_options_parse(int argc, const char* const* argv, CaptureOptions* options,
                           std::string* error) {
  CaptureParse p;
  if (!option_table_parse(kCaptureOptions, argc, argv, &p, argument_refused, error)) return false;
  // Help returns the options as read, before the output and frame checks, so -h works even
  // alongside an impossible combination.
  if (p.o.help) {
    *options = p.o;
    return true;
  }
  if (!capture_outputs_set(p, error) || !capture_frame_set(p, error)) return false;
  CaptureOptions& o = p.o;
  // --max-frames is used as given, but --seconds overrides it when both are present.
  if (p.max_frames > 0) o.max_frames = p.max_frames;
  if (p.seconds > 0.0) {
    // Seconds become frames at the final fps, rounded: 2.5 s at 60 fps gives 150, while 0.001 s
    // rounds to 0 and is raised to 1.
    const int64_t frames = std::llround(p.seconds * o.fps);
    o.max_frames = frames < 1 ? 1 : frames;
  }
  *options = o;
  return true;
}

const char* capture_usage_text() {
  // Built once on the first call as a function-local static, so the returned pointer stays valid
  // for the rest of the program.
  static const std::string text =
      "usage: quandrel-capture [options]\n"
      "\n"
      "Records the show, without a screen or a sound card, to a video file with\n"
      "its sound and a WAV beside it. The show runs on a virtual clock: every\n"
      "frame stands for 1/fps s of sound, so the result is the same on every\n"
      "machine and at any load, and it is made much faster than real time.\n"
      "\n" +
      option_table_help(kCaptureOptions, 23) +
      "\n"
      "Without ffmpeg on the machine it says so and still writes the WAV (and the\n"
      "stills, if asked). Exit status: 0 after a capture, 1 on a failure (no file is\n"
      "left half-written), 2 on a wrong command line, 128 + the signal when\n"
      "stopped (130 for Ctrl+C); the stills written by then are kept. An output\n"
      "that is a symbolic link is written through to its file; a device or FIFO\n"
      "is written straight into.\n";
  return text.c_str();
}
