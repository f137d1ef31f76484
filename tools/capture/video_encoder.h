#pragma once
// The video file, made by ffmpeg: frames go through a pipe into a first
// ffmpeg that encodes the pictures alone (H.264, yuv420p, BT.709); once the
// show has ended, a second ffmpeg copies that stream and adds the finished
// WAV as the sound. Both outputs are temporary files beside the video (the
// file a link names, when the name is a link); the video appears under its
// name only when both passes succeeded. A device or FIFO is no file to
// replace: the second pass writes straight into it.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

struct VideoSettings {
  int32_t width;  // frame size in pixels, both even
  int32_t height;
  int32_t fps;
  int32_t crf;         // x264 quality
  std::string preset;  // x264 speed preset
};

struct VideoEncoder {
  std::string path;        // the finished video's name, as given
  std::string target;      // where it goes: a link followed to its file, or the stream
  bool stream;             // a device or FIFO: the second pass writes straight into it
  std::string program;     // ffmpeg, as found on PATH
  std::string temp_video;  // first pass: the pictures alone
  std::string temp_final;  // second pass: pictures and sound
  pid_t pid;               // the ffmpeg that takes frames; 0 when none runs
  int pipe_fd = -1;        // its standard input; -1 when closed
  FILE* log;               // what the ffmpeg runs said, for a failure's message
  int32_t width;
  int32_t height;
  int64_t frames;  // frames handed over
};

// Finds a program: a name with a slash is taken as it is, any other name is
// looked up on PATH. False when there is no executable file of that name.
bool video_encoder_find_program(const std::string& name, std::string* found);

// Creates the first temporary file beside path and starts ffmpeg (program,
// as found) on it. False with the file and the reason in *error; nothing is
// left behind then.
bool video_encoder_start(VideoEncoder* video, const std::string& program, const std::string& path,
                         const VideoSettings& settings, std::string* error);

// Hands one frame of width x height 0x00RRGGBB pixels to ffmpeg. False, with
// ffmpeg's own last words when it stopped, on a failure.
bool video_encoder_write(VideoEncoder* video, const uint32_t* pixels, std::string* error);

// Ends the first pass, adds the sound from wav_path in the second and gives
// the video its name. On failure nothing is left behind.
bool video_encoder_finish(VideoEncoder* video, const std::string& wav_path, std::string* error);

// Stops ffmpeg if it runs and removes the temporary files. Safe to call on
// an encoder that was never started or is already finished.
void video_encoder_discard(VideoEncoder* video);

// Ends a running ffmpeg and removes the temporary files, from a signal
// handler (async-signal-safe).
void video_encoder_stop_for_signal();
