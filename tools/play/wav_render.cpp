#include "tools/play/wav_render.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "player/audio_output.h"
#include "player/player.h"
#include "tools/play/play_pass.h"
#include "tools/play/wav_writer.h"

namespace {

// The wait of the first process for the others, between two progress draws.
constexpr useconds_t kWaitPollMicroseconds = 20000;

void wav_part_fail(WavPartReport* report, const std::string& error) {
  std::snprintf(report->error, sizeof report->error, "%s", error.c_str());
  report->state.store(int32_t(WavPartState::failed));
}

// Renders frames [begin, end) of the playing song into the file, or up to
// where the last pass ends. Only whole blocks can be skipped, so begin is a
// multiple of the block length.
void wav_render_part(WavFile* wav, uint64_t begin, uint64_t end, WavPartReport* report,
                     const WavRenderHooks& hooks, const std::function<void()>& on_chunk) {
  if (begin > 0 && !player_render_skip(int64_t(begin))) {
    wav_part_fail(report, wav->path + ": the song cannot be started part of the way in");
    return;
  }
  const PlayPass& pass = g_play_pass;
  if (pass.finished.load() && pass.end_frame.load() <= begin) {
    report->state.store(int32_t(WavPartState::ended));  // the song ended before the part
    return;
  }

  WavWriter writer;
  wav_writer_start(&writer, wav, kWavRenderChunkFrames, begin);
  WavPartState state = WavPartState::complete;
  std::string error;
  uint64_t written = 0;
  while (begin + written < end) {
    if (hooks.stopped && hooks.stopped()) {
      state = WavPartState::stopped;
      break;
    }
    const uint64_t at = begin + written;
    const int32_t frames = int32_t(std::min<uint64_t>(kWavRenderChunkFrames, end - at));
    player_render(wav_writer_buffer(&writer), frames);
    uint64_t keep = uint64_t(frames);
    const bool ended = pass.finished.load();
    if (ended) keep = std::min(keep, pass.end_frame.load() - std::min(at, pass.end_frame.load()));
    if (!wav_writer_queue(&writer, keep, &error)) {
      state = WavPartState::failed;
      break;
    }
    written += keep;
    report->frames.store(written);
    if (on_chunk) on_chunk();
    if (ended) {
      state = WavPartState::ended;
      break;
    }
  }
  if (!wav_writer_stop(&writer, &error) && state != WavPartState::stopped)
    state = WavPartState::failed;
  if (state == WavPartState::failed) {
    wav_part_fail(report, error);
  } else {
    report->state.store(int32_t(state));
  }
}

// The first process waits for the others, drawing progress and passing a stop
// on. A process that ends without a report has failed.
void wav_render_wait(const WavFile* wav, const std::vector<pid_t>& children, WavPartReport* reports,
                     const WavRenderHooks& hooks, const std::function<void()>& draw,
                     bool stop_now) {
  bool told = false;
  auto tell_stop = [&] {
    if (told) return;
    for (pid_t child : children) kill(child, SIGTERM);
    told = true;
  };
  if (stop_now) tell_stop();
  for (size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    for (;;) {
      const pid_t r = waitpid(children[i], &status, hooks.progress ? WNOHANG : 0);
      if (r == children[i]) break;
      if (r < 0 && errno != EINTR) {
        status = 0;
        break;
      }
      if (hooks.stopped && hooks.stopped()) tell_stop();
      if (r == 0) {
        draw();
        usleep(kWaitPollMicroseconds);
      }
    }
    WavPartReport& report = reports[i + 1];
    if (WavPartState(report.state.load()) == WavPartState::running) {
      char why[96];
      if (WIFSIGNALED(status)) {
        std::snprintf(why, sizeof why, "a rendering process was ended by signal %d",
                      WTERMSIG(status));
      } else {
        std::snprintf(why, sizeof why, "a rendering process ended without finishing its part");
      }
      wav_part_fail(&report, wav->path + ": " + why);
    }
  }
}

}  // namespace

std::vector<uint64_t> wav_render_plan(uint64_t expected_frames, int32_t jobs, int32_t block_frames,
                                      uint64_t min_part_frames) {
  std::vector<uint64_t> begins{0};
  if (jobs <= 1 || block_frames <= 0 || min_part_frames == 0) return begins;
  const uint64_t parts = std::min<uint64_t>(uint64_t(jobs), expected_frames / min_part_frames);
  const uint64_t block = uint64_t(block_frames);
  for (uint64_t i = 1; i < parts; ++i) {
    const uint64_t begin = expected_frames * i / parts / block * block;
    if (begin > begins.back()) begins.push_back(begin);
  }
  return begins;
}

int32_t wav_render_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? int32_t(online) : 1;
}

WavRenderResult wav_render(WavFile* wav, const std::vector<uint64_t>& begins, uint64_t limit,
                           const WavRenderHooks& hooks) {
  WavRenderResult result{};
  std::vector<uint64_t> parts = begins.empty() ? std::vector<uint64_t>{0} : begins;
  const size_t bytes = parts.size() * sizeof(WavPartReport);
  void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    result.error = wav->path + ": cannot render: " + std::strerror(errno);
    return result;
  }
  WavPartReport* reports = static_cast<WavPartReport*>(shared);
  for (size_t i = 0; i < parts.size(); ++i) {
    new (&reports[i]) WavPartReport{};
    reports[i].state.store(int32_t(WavPartState::running));
  }
  auto part_end = [&](size_t i) { return i + 1 < parts.size() ? parts[i + 1] : limit; };

  // Nothing is buffered for the standard streams that a child could repeat.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t owner = getpid();
  std::vector<pid_t> children;
  for (size_t i = 1; i < parts.size(); ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // The child renders its part and leaves everything else to the owner;
      // it goes when the owner goes.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != owner) _exit(1);
      wav_file_leave_to_owner(wav);
      wav_render_part(wav, parts[i], part_end(i), &reports[i], hooks, nullptr);
      _exit(0);
    }
    if (pid < 0) {
      // No more processes: the ones started stop, and this one renders all.
      for (pid_t child : children) kill(child, SIGKILL);
      for (pid_t child : children) waitpid(child, nullptr, 0);
      children.clear();
      parts.resize(1);
      break;
    }
    children.push_back(pid);
  }

  auto draw = [&] {
    if (!hooks.progress) return;
    uint64_t done = 0;
    for (size_t i = 0; i < parts.size(); ++i) done += reports[i].frames.load();
    hooks.progress(done);
  };
  wav_render_part(wav, 0, part_end(0), &reports[0], hooks, draw);
  // Once the first part has stopped, failed or seen the song end, the other
  // parts are of no use.
  const bool stop_others = WavPartState(reports[0].state.load()) != WavPartState::complete;
  wav_render_wait(wav, children, reports, hooks, draw, stop_others);

  // The parts in order, up to the first that saw the song end.
  result.ok = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const WavPartState state = WavPartState(reports[i].state.load());
    if (state == WavPartState::stopped) {
      result.ok = false;
      result.stopped = true;
      break;
    }
    if (state != WavPartState::complete && state != WavPartState::ended) {
      result.ok = false;
      result.error = reports[i].error;
      break;
    }
    result.frames = parts[i] + reports[i].frames.load();
    if (state == WavPartState::ended) {
      result.ended = true;
      break;
    }
  }
  munmap(shared, bytes);
  if (result.ok && !wav_file_set_length(wav, result.frames, &result.error)) result.ok = false;
  return result;
}
