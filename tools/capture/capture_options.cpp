#include "tools/capture/capture_options.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstring>

#include "render/frame.h"
#include "tools/common/option_parse.h"

namespace {

// "WIDTHxHEIGHT", both whole numbers.
bool parse_size(const char* text, int32_t* width, int32_t* height) {
  if (text == nullptr) return false;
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
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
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
  return output.substr(0, output.size() - ext.size()) + ".wav";
}

bool capture_options_parse(int argc, const char* const* argv, CaptureOptions* options,
                           std::string* error) {
  CaptureOptions o;
  bool wav_only = false;
  bool size_given = false;
  double seconds = 0.0;
  int64_t max_frames = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Options that take a value accept both "--fps 30" and "--fps=30".
    const OptionArg option = option_arg_split(arg);
    const std::string& name = option.name;
    auto take_value = [&]() { return option_arg_take_value(option, argc, argv, &i); };
    auto missing = [&]() {
      *error = name + " needs a value";
      return false;
    };
    auto bad = [&](const char* text, const char* what) {
      *error = name + ": '" + text + "' is not " + what;
      return false;
    };
    if (name == "-h" || name == "--help") {
      o.help = true;
    } else if (name == "-q" || name == "--quiet") {
      o.quiet = true;
    } else if (name == "--wav-only") {
      wav_only = true;
    } else if (name == "--no-video") {
      o.video = false;
    } else if (name == "-o" || name == "--output") {
      const char* v = take_value();
      if (v == nullptr) return missing();
      if (*v == '\0') return bad(v, "a file name");
      o.output = v;
    } else if (name == "--frames-dir") {
      const char* v = take_value();
      if (v == nullptr) return missing();
      if (*v == '\0') return bad(v, "a folder name");
      o.frames_dir = v;
    } else if (name == "--hashes") {
      const char* v = take_value();
      if (v == nullptr) return missing();
      if (*v == '\0') return bad(v, "a file name");
      o.hashes_path = v;
    } else if (name == "--ffmpeg") {
      const char* v = take_value();
      if (v == nullptr) return missing();
      if (*v == '\0') return bad(v, "a program");
      o.ffmpeg = v;
    } else if (name == "--fps") {
      const char* v = take_value();
      if (v == nullptr) return missing();
      if (!option_parse_int32(v, 1, kCaptureMaxFps, &o.fps))
        return bad(v, "a frame rate of 1 to 240");
    } else if (name == "--scale") {
      const char* v = take_value();
      if (v == nullptr) return missing();
      if (!option_parse_int32(v, 1, kCaptureMaxScale, &o.scale))
        return bad(v, "a whole scale of 1 to 16");
    } else if (name == "--size") {
      const char* v = take_value();
      if (v == nullptr) return missing();
      if (!parse_size(v, &o.width, &o.height)) return bad(v, "a size like 1440x1080");
      size_given = true;
    } else if (name == "--crf") {
      const char* v = take_value();
      if (v == nullptr) return missing();
      if (!option_parse_int32(v, 0, 51, &o.crf)) return bad(v, "a quality of 0 to 51");
    } else if (name == "--preset") {
      const char* v = take_value();
      if (v == nullptr) return missing();
      if (!is_preset(v)) return bad(v, "an x264 preset (ultrafast ... veryslow)");
      o.preset = v;
    } else if (name == "--seconds") {
      const char* v = take_value();
      if (v == nullptr) return missing();
      if (!option_parse_seconds(v, &seconds)) return bad(v, "a positive number of seconds");
    } else if (name == "--max-frames") {
      const char* v = take_value();
      if (v == nullptr) return missing();
      if (!option_parse_int(v, 1, int64_t{1} << 40, &max_frames))
        return bad(v, "a positive whole number");
    } else {
      *error = (arg[0] == '-' ? "unknown option " : "unexpected argument ") + std::string(arg);
      return false;
    }
  }
  if (o.help) {
    *options = o;
    return true;
  }

  if (wav_only) {
    if (!o.frames_dir.empty()) {
      *error = "--wav-only writes no stills; use --no-video to write stills and the WAV";
      return false;
    }
    o.video = false;
  }
  const std::string ext = extension_of(o.output);
  if (o.video) {
    if (!is_video_extension(ext)) {
      *error = o.output + ": a video name ends in .mp4, .mkv or .mov";
      return false;
    }
    o.wav_path = capture_wav_path_for(o.output);
  } else {
    // Standard output ("-"), a device or a FIFO is taken as it is named.
    struct stat st;
    const bool stream = o.output == "-" || (stat(o.output.c_str(), &st) == 0 &&
                                            !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
    o.wav_path = ext == ".wav" || stream ? o.output : capture_wav_path_for(o.output);
  }

  // The picture, scaled, must fit the frame; without --size a larger
  // picture gets a frame of its own size.
  const int32_t picture_width = kFrameWidth * o.scale;
  const int32_t picture_height = kFrameHeight * o.scale;
  if (!size_given && (picture_width > o.width || picture_height > o.height)) {
    o.width = picture_width;
    o.height = picture_height;
  }
  if (o.video) {
    if (picture_width > o.width || picture_height > o.height) {
      *error = "--scale " + std::to_string(o.scale) + " makes a " + std::to_string(picture_width) +
               "x" + std::to_string(picture_height) + " picture, larger than the " +
               std::to_string(o.width) + "x" + std::to_string(o.height) + " frame";
      return false;
    }
    if (o.width % 2 != 0 || o.height % 2 != 0) {
      *error = "--size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
               ": the video needs an even width and height";
      return false;
    }
  }

  if (max_frames > 0) o.max_frames = max_frames;
  if (seconds > 0.0) {
    const int64_t frames = std::llround(seconds * o.fps);
    o.max_frames = frames < 1 ? 1 : frames;
  }
  *options = o;
  return true;
}

const char* capture_usage_text() {
  return "usage: quandrel-capture [options]\n"
         "\n"
         "Records the show, without a screen or a sound card, to a video file with\n"
         "its sound and a WAV beside it. The show runs on a virtual clock: every\n"
         "frame stands for 1/fps s of sound, so the result is the same on every\n"
         "machine and at any load, and it is made much faster than real time.\n"
         "\n"
         "  -o, --output PATH    the video (.mp4, .mkv or .mov; default quandrel.mp4);\n"
         "                       the WAV is written beside it as PATH with .wav\n"
         "      --fps N          frames per second of video, 1 to 240 (default 60)\n"
         "      --scale N        each picture pixel becomes N x N pixels (default 4, a\n"
         "                       1280x960 picture: 4:3, every pixel the same size)\n"
         "      --size WxH       the video frame, the picture centred on black\n"
         "                       (default 1440x1080)\n"
         "      --crf N          x264 quality, 0 (best) to 51 (default 14)\n"
         "      --preset NAME    x264 speed preset, ultrafast ... veryslow (default veryfast)\n"
         "      --frames-dir DIR also write every frame as a PNG still into DIR\n"
         "                       (frame_000000.png, ...; 320x240, as presented)\n"
         "      --no-video       no video file (the WAV, and the stills if asked)\n"
         "      --wav-only       only the WAV (PATH itself when it ends in .wav, is a\n"
         "                       device or FIFO, or is - for standard output; so\n"
         "                       too with --no-video)\n"
         "      --hashes PATH    one line per frame: its number and a hash of its pixels\n"
         "      --seconds S      stop after S seconds of show (the show shuts down in order)\n"
         "      --max-frames N   stop after N frames\n"
         "      --ffmpeg PROGRAM the encoder program (default ffmpeg, found on PATH)\n"
         "  -q, --quiet          no progress bar (it is off anyway when stderr is no terminal)\n"
         "  -h, --help           this text\n"
         "\n"
         "Without ffmpeg on the machine it says so and still writes the WAV (and the\n"
         "stills, if asked). Exit status: 0 after a capture, 1 on a failure (no file is\n"
         "left half-written), 2 on a wrong command line, 128 + the signal when\n"
         "stopped (130 for Ctrl+C); the stills written by then are kept. An output\n"
         "that is a symbolic link is written through to its file; a device or FIFO\n"
         "is written straight into.\n";
}
