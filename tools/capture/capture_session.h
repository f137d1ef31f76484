#pragma once
// One capture of the show: the unchanged run sequence and scenes on the
// virtual host with a virtual clock, driven as the tests drive it
// (shell/virtual_show.h) at the capture's frame rate. Every frame that reaches the screen is
// one video frame and lets the virtual audio device play exactly one video
// frame of sound (735 frames at 60 fps and 44100 Hz); before the next frame
// is drawn, the mixing thread fills every block it may fill at the device's
// new position. The start-up wait plays its two seconds the same way, the
// last picture shown standing for each of its frames. The sound written is
// what the device played, so picture and sound keep the relation they have
// in the live show, whatever the machine's speed or load.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/capture/capture_options.h"

// The show's length in video time, for the progress bar's estimate; the
// capture itself ends when the show does.
constexpr double kCaptureShowSecondsEstimate = 74.0;

struct CaptureReport {
  int64_t frames;         // video frames captured
  uint64_t sound_frames;  // stereo frames of sound in the WAV
  int32_t sound_rate;     // Hz
  double show_seconds;    // frames / fps
  double wall_seconds;    // how long the capture took, files finished
  bool ffmpeg_missing;    // a video was asked for, but there is no ffmpeg
  bool video_written;     // the files that now exist under their names
  bool wav_written;
  bool stills_written;
  bool hashes_written;
  bool interrupted;                    // stopped by stop_requested; only the stills were kept
  int64_t stills_kept;                 // stills left when interrupted
  std::vector<uint64_t> frame_hashes;  // one per video frame
};

// A hash of one 320x240 picture (rows `pitch` bytes apart), 64 bits.
uint64_t capture_frame_hash(const uint8_t* pixels, int32_t pitch);

// Runs the show once and writes what options ask for. stop_requested (may be
// null) is asked after every frame; when it says yes the show is shut down
// in order and nothing is kept but the stills already written, each of them
// complete (*error says how many and where). False with the file and the reason in *error
// when something could not be written; no half-written file is left behind.
// Runs demo_main, which builds the show's state once per process: one
// capture per process.
bool capture_run(const CaptureOptions& options, bool (*stop_requested)(), CaptureReport* report,
                 std::string* error);
