// quandrel-capture: records the show to a video file with its sound and a WAV
// beside it, without a screen or a sound card, on a virtual clock: the same
// files on every machine, made much faster than the show runs.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "tools/capture/capture_options.h"
#include "tools/capture/capture_session.h"
#include "tools/capture/png_still.h"
#include "tools/capture/video_encoder.h"
#include "tools/common/stop_signal.h"
#include "tools/common/wav_file.h"

namespace {

// A second Ctrl+C while the first is being handled ends at once, still
// removing the files in progress.
void capture_remove_for_signal() {
  if (const char* temp = wav_file_temp_path_for_signal()) unlink(temp);
  if (const char* temp = png_still_temp_path_for_signal()) unlink(temp);
  video_encoder_stop_for_signal();
}

void complain(const std::string& text) {
  std::fprintf(stderr, "quandrel-capture: %s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  CaptureOptions options;
  std::string error;
  if (!capture_options_parse(argc, argv, &options, &error)) {
    complain(error);
    std::fprintf(stderr, "Try 'quandrel-capture --help'.\n");
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(capture_usage_text(), stdout);
    if (!standard_output_close(&error)) {
      complain(error);
      return kExitFailed;
    }
    return kExitOk;
  }
  stop_signals_install(capture_remove_for_signal);
  // A pipe to an ffmpeg that has stopped reports EPIPE to the write instead.
  std::signal(SIGPIPE, SIG_IGN);

  std::string program;
  if (options.video && !video_encoder_find_program(options.ffmpeg, &program)) {
    complain(options.ffmpeg + " was not found" +
             (options.ffmpeg.find('/') == std::string::npos ? " on PATH" : "") +
             ", so no video is made (on Debian: apt-get install ffmpeg). The WAV" +
             (options.frames_dir.empty() ? "" : " and the stills") + " will still be written.");
  }

  CaptureReport report;
  const bool ok = capture_run(options, stop_requested, &report, &error);
  if (!ok) {
    complain(error);
    return report.interrupted || stop_requested() ? stop_exit_status() : kExitFailed;
  }

  // With the WAV on standard output, the summary goes beside the messages.
  FILE* summary = options.wav_path == "-" ? stderr : stdout;
  const double speed = report.wall_seconds > 0.0 ? report.show_seconds / report.wall_seconds : 0.0;
  std::fprintf(summary,
               "captured %.2f s of show (%lld frames at %d fps) in %.2f s: %.1fx real time\n",
               report.show_seconds, static_cast<long long>(report.frames), options.fps,
               report.wall_seconds, speed);
  if (report.video_written) std::fprintf(summary, "video:  %s\n", options.output.c_str());
  if (report.wav_written) {
    std::fprintf(summary, "sound:  %s (%d Hz, 16-bit stereo, %.2f s)\n", options.wav_path.c_str(),
                 report.sound_rate, static_cast<double>(report.sound_frames) / report.sound_rate);
  }
  if (report.stills_written) {
    std::fprintf(summary, "stills: %s/frame_000000.png ... frame_%06lld.png\n",
                 options.frames_dir.c_str(), static_cast<long long>(report.frames - 1));
  }
  if (report.hashes_written) std::fprintf(summary, "hashes: %s\n", options.hashes_path.c_str());
  if (report.ffmpeg_missing) {
    complain("no video was made: " + options.ffmpeg + " was not found");
  }
  if (!standard_output_close(&error)) {
    complain(error);
    return kExitFailed;
  }
  return kExitOk;
}
