#pragma once
// The command line of quandrel-capture.

#include <cstdint>
#include <string>

constexpr int32_t kCaptureDefaultFps = 60;
constexpr int32_t kCaptureMaxFps = 240;
constexpr int32_t kCaptureDefaultScale = 4;
constexpr int32_t kCaptureMaxScale = 16;
constexpr int32_t kCaptureDefaultWidth = 1440;
constexpr int32_t kCaptureDefaultHeight = 1080;
constexpr int32_t kCaptureDefaultCrf = 14;
constexpr const char* kCaptureDefaultOutput = "quandrel.mp4";
constexpr const char* kCaptureDefaultPreset = "veryfast";

struct CaptureOptions {
  bool help = false;
  std::string output = kCaptureDefaultOutput;  // the video; the WAV goes beside it
  std::string wav_path;                        // derived from output by the parser
  std::string frames_dir;                      // PNG stills of every frame; empty: none
  std::string hashes_path;                     // one hash per frame; empty: none
  bool video = true;                           // off with --no-video or --wav-only
  int32_t fps = kCaptureDefaultFps;
  int32_t scale = kCaptureDefaultScale;  // each picture pixel becomes scale x scale
  int32_t width = kCaptureDefaultWidth;  // the video frame; the picture is centred on black
  int32_t height = kCaptureDefaultHeight;
  int32_t crf = kCaptureDefaultCrf;            // x264 quality: 0 lossless, lower is better
  std::string preset = kCaptureDefaultPreset;  // x264 speed preset
  std::string ffmpeg = "ffmpeg";               // the encoder program, looked up on PATH
  int64_t max_frames = 0;                      // stop after this many video frames; 0: whole show
  bool quiet = false;                          // no progress bar
};

// Parses argv[1..argc-1]. False with a one-line reason in *error when the
// command line is wrong or asks for something impossible (a picture larger
// than the video frame, an odd frame size, a video path ending in .wav).
bool capture_options_parse(int argc, const char* const* argv, CaptureOptions* options,
                           std::string* error);

// The WAV written beside a video: the same name with the extension .wav.
std::string capture_wav_path_for(const std::string& output);

const char* capture_usage_text();
