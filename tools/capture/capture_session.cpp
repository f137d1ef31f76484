#include "tools/capture/capture_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/virtual_platform.h"
#include "platform/window.h"
#include "render/frame.h"
#include "shell/virtual_show.h"
#include "stage/music.h"
#include "stage/startup_failure.h"
#include "tools/capture/capture_progress.h"
#include "tools/capture/png_still.h"
#include "tools/capture/scaled_frame.h"
#include "tools/capture/video_encoder.h"
#include "tools/common/temp_file.h"
#include "tools/common/wav_file.h"

namespace {

struct CaptureSession {
  CaptureOptions options;
  bool (*stop_requested)();
  int64_t frames;  // video frames emitted
  uint64_t sound_frames;
  FrameBuffer shown;  // the picture on the screen: the last one presented
  ScaledFrame video_frame;
  bool video_on;
  bool stills_on;
  VideoEncoder video;
  WavFile wav;
  std::vector<uint64_t> hashes;
  CaptureProgress progress;
  double total_seconds;  // for the progress bar
  bool stopping;         // the show has been asked to end; later frames are not kept
  bool failed;
  bool interrupted;
  std::string error;
};

void session_stop(CaptureSession* s) {
  if (s->stopping) return;
  s->stopping = true;
  // The window is closed as a viewer would close it: the current scene ends
  // after this frame and the show shuts down in order.
  virtual_platform_post(kMessageClose);
}

void session_fail(CaptureSession* s, const std::string& error) {
  if (!s->failed) s->error = error;
  s->failed = true;
  session_stop(s);
}

std::string still_path(const CaptureSession* s, int64_t index) {
  char name[64];
  std::snprintf(name, sizeof name, "/frame_%06lld.png", static_cast<long long>(index));
  return s->options.frames_dir + name;
}

// One video frame: the picture on the screen now. The sound the device plays
// while it stays there follows in session_on_audio.
void session_emit_picture(CaptureSession* s) {
  const auto* picture = reinterpret_cast<const uint8_t*>(s->shown.pixels);
  constexpr int32_t kPitch = kFrameWidth * 4;
  s->hashes.push_back(capture_frame_hash(picture, kPitch));

  std::string error;
  if (s->stills_on) {
    // Stills keep the picture as presented, pixel for pixel.
    if (!png_still_write(still_path(s, s->frames), s->shown.pixels, kFrameWidth, kFrameHeight,
                         &error)) {
      return session_fail(s, error);
    }
  }
  if (s->video_on) {
    scaled_frame_draw(&s->video_frame, picture, kPitch);
    if (!video_encoder_write(&s->video, s->video_frame.pixels.data(), &error)) {
      return session_fail(s, error);
    }
  }
}

void session_on_frame(void* user, int32_t, const uint8_t* pixels, int32_t pitch) {
  auto* s = static_cast<CaptureSession*>(user);
  if (s->stopping) return;
  for (int32_t row = 0; row < kFrameHeight; ++row) {
    std::memcpy(s->shown.pixels + row * kFrameWidth, pixels + static_cast<size_t>(row) * pitch,
                kFrameWidth * 4);
  }
  session_emit_picture(s);
}

// The start-up wait: the picture stays, a frame at a time.
void session_on_wait_step(void* user) {
  auto* s = static_cast<CaptureSession*>(user);
  if (!s->stopping) session_emit_picture(s);
}

// The sound of the frame just emitted; the frame is complete with it.
void session_on_audio(void* user, const int16_t* pcm, int32_t count) {
  auto* s = static_cast<CaptureSession*>(user);
  if (s->stopping) return;
  std::string error;
  if (!wav_file_write(&s->wav, pcm, static_cast<uint64_t>(count), &error)) {
    return session_fail(s, error);
  }
  s->sound_frames += static_cast<uint64_t>(count);
  ++s->frames;

  capture_progress_update(&s->progress, s->frames, s->options.fps, s->total_seconds);
  if (s->options.max_frames > 0 && s->frames >= s->options.max_frames) session_stop(s);
  if (s->stop_requested != nullptr && s->stop_requested()) {
    s->interrupted = true;
    session_stop(s);
  }
}

// A small text file written whole, through a temporary name beside the file
// it replaces; a device or FIFO gets it straight.
bool write_hashes(const std::string& path, const std::vector<uint64_t>& hashes,
                  std::string* error) {
  OutputPlace place;
  if (!output_place_find(path, &place, error)) return false;
  if (place.kind == OutputKind::standard_output) {
    *error = path + ": the hashes cannot go to standard output, where the summary goes";
    return false;
  }
  const bool stream = place.kind == OutputKind::stream;
  std::string temp;
  const int fd = output_place_open(place, path, &temp, error);
  if (fd < 0) return false;
  FILE* file = fdopen(fd, "w");
  if (file == nullptr) {
    *error = path + ": cannot write: " + std::strerror(errno);
    close(fd);
    temp_file_remove(&temp);
    return false;
  }
  for (size_t i = 0; i < hashes.size(); ++i) {
    std::fprintf(file, "%06zu %016llx\n", i, static_cast<unsigned long long>(hashes[i]));
  }
  const bool ok = std::ferror(file) == 0 && std::fflush(file) == 0;
  const int saved = errno;
  const bool closed = std::fclose(file) == 0;
  if (!ok || !closed || (!stream && !temp_file_rename(&temp, place.file))) {
    *error = path + ": cannot write: " + std::strerror(ok ? errno : saved);
    temp_file_remove(&temp);
    return false;
  }
  return true;
}

bool prepare_stills_folder(const std::string& dir, std::string* error) {
  std::error_code code;
  std::filesystem::create_directories(dir, code);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = dir + ": cannot make the folder for the stills: " +
             (code ? code.message() : std::string("not a folder"));
    return false;
  }
  if (access(dir.c_str(), W_OK) != 0) {
    *error = dir + ": cannot write into the folder: " + std::strerror(errno);
    return false;
  }
  return true;
}

void session_discard(CaptureSession* s) {
  wav_file_discard(&s->wav);
  video_encoder_discard(&s->video);
}

}  // namespace

uint64_t capture_frame_hash(const uint8_t* pixels, int32_t pitch) {
  // FNV-1a over the pixel words, row by row.
  uint64_t hash = 0xCBF29CE484222325ull;
  for (int32_t row = 0; row < kFrameHeight; ++row) {
    uint32_t words[kFrameWidth];
    std::memcpy(words, pixels + static_cast<size_t>(row) * pitch, sizeof words);
    for (uint32_t word : words) {
      hash ^= word;
      hash *= 0x100000001B3ull;
    }
  }
  return hash;
}

namespace {

// Everything that can be refused is refused before the show starts: the
// stills' folder, a picture too large for the video, a video whose sound
// could not be read back; then the video encoder and the WAV are opened.
bool capture_prepare(CaptureSession* s, CaptureReport* report, std::string* error) {
  const CaptureOptions& options = s->options;
  std::string program;
  if (options.video) {
    if (video_encoder_find_program(options.ffmpeg, &program)) {
      s->video_on = true;
    } else {
      report->ffmpeg_missing = true;
    }
  }
  if (s->stills_on) {
    if (!prepare_stills_folder(options.frames_dir, error)) return false;
  }
  if (s->video_on &&
      !scaled_frame_init(&s->video_frame, options.scale, options.width, options.height)) {
    *error = "the scaled picture does not fit the video frame";
    return false;
  }
  if (s->video_on) {
    // The second pass reads the sound back from the WAV by its name.
    OutputPlace place;
    if (!output_place_find(options.wav_path, &place, error)) return false;
    if (place.kind != OutputKind::file) {
      *error = options.wav_path + ": the video's sound is read back from the WAV, so it must " +
               "be a file (--wav-only writes the WAV alone anywhere)";
      return false;
    }
    const VideoSettings settings{options.width, options.height, options.fps, options.crf,
                                 options.preset};
    if (!video_encoder_start(&s->video, program, options.output, settings, error)) return false;
  }
  // The header's rate is set from the player's once the show runs; a
  // stream's header goes out now, with the show's rate.
  if (!wav_file_open(&s->wav, options.wav_path, kMusicMixRate, error)) {
    session_discard(s);
    return false;
  }
  return true;
}

// Runs the show with every frame and the sound captured; the show's exit code.
int32_t capture_show(CaptureSession* s, CaptureReport* report) {
  const CaptureOptions& options = s->options;
  VirtualShow show{};
  show.pictures_per_second = options.fps;
  show.on_frame = session_on_frame;
  show.on_wait_step = session_on_wait_step;
  show.on_audio = session_on_audio;
  show.user = s;

  capture_progress_start(&s->progress, options.quiet);
  const int32_t exit_code = virtual_show_run(&show);
  capture_progress_end(&s->progress);
  platform_shutdown();

  report->frames = s->frames;
  report->sound_frames = s->sound_frames;
  report->sound_rate = kMusicMixRate;
  report->show_seconds = static_cast<double>(s->frames) / options.fps;
  report->frame_hashes = std::move(s->hashes);
  report->interrupted = s->interrupted;
  return exit_code;
}

// Why the show's capture cannot be kept (the show did not start, a frame
// failed, it was interrupted, it presented nothing); true when it can.
bool capture_kept(CaptureSession* s, int32_t exit_code, CaptureReport* report, std::string* error) {
  const CaptureOptions& options = s->options;
  if (exit_code != 0) {
    const std::string what = g_startup_failure != nullptr ? g_startup_failure : "start-up failed";
    const std::string detail = g_startup_detail != nullptr ? g_startup_detail : "";
    *error = "the show did not start: " + what + (detail.empty() ? "" : " (" + detail + ")");
    return false;
  }
  if (s->failed) {
    *error = s->error;
    return false;
  }
  if (s->interrupted) {
    // Each still is complete once it has its name: they stay, and the
    // message says where.
    std::string lost = s->video_on ? "the video and the WAV were not kept" : "the WAV was not kept";
    if (s->wav.stream) lost = "the WAV sent to " + options.wav_path + " is incomplete";
    *error = "interrupted; " + lost;
    if (s->stills_on && s->frames > 0) {
      *error += "; " + options.frames_dir + " keeps the " + std::to_string(s->frames) +
                (s->frames == 1 ? " still" : " stills") + " written (" +
                path_base(still_path(s, 0)) +
                (s->frames == 1 ? "" : " ... " + path_base(still_path(s, s->frames - 1))) + ")";
      report->stills_kept = s->frames;
    }
    return false;
  }
  if (s->frames == 0) {
    *error = "the show presented no frame";
    return false;
  }
  return true;
}

// The WAV finished, the video given its sound, the hashes written.
bool capture_finish(CaptureSession* s, CaptureReport* report, std::string* error) {
  const CaptureOptions& options = s->options;
  if (!wav_file_finish(&s->wav, error)) {
    session_discard(s);
    return false;
  }
  report->wav_written = true;
  report->stills_written = s->stills_on;
  if (s->video_on) {
    if (s->progress.enabled) std::fputs("adding the sound to the video...", stderr);
    const bool finished = video_encoder_finish(&s->video, options.wav_path, error);
    if (s->progress.enabled) std::fputs("\r\033[K", stderr);
    if (!finished) {
      *error += " (the WAV was written: " + options.wav_path + ")";
      return false;
    }
    report->video_written = true;
  }
  report->wall_seconds = capture_progress_wall_seconds(&s->progress);
  if (!options.hashes_path.empty()) {
    if (!write_hashes(options.hashes_path, report->frame_hashes, error)) return false;
    report->hashes_written = true;
  }
  return true;
}

}  // namespace

bool capture_run(const CaptureOptions& options, bool (*stop_requested)(), CaptureReport* report,
                 std::string* error) {
  *report = CaptureReport{};
  auto session = std::make_unique<CaptureSession>();
  CaptureSession* s = session.get();
  s->options = options;
  s->stop_requested = stop_requested;
  s->stills_on = !options.frames_dir.empty();
  s->total_seconds = options.max_frames > 0 ? static_cast<double>(options.max_frames) / options.fps
                                            : kCaptureShowSecondsEstimate;
  if (!capture_prepare(s, report, error)) return false;
  const int32_t exit_code = capture_show(s, report);
  if (!capture_kept(s, exit_code, report, error)) {
    session_discard(s);
    return false;
  }
  return capture_finish(s, report, error);
}
