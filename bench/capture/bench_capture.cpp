// Capture speed of the whole show, whole process included (start-up, the
// show on the virtual clock, the files finished): how many seconds of show
// one second of wall time captures. One capture per process, as the tool
// runs, so each iteration starts quandrel-capture anew.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the tool in a fresh folder; the show's length in seconds from its
// report line ("captured 74.03 s of show ..."), or a negative value on failure.
double run_capture(const std::vector<std::string>& args, double* wall_seconds) {
  std::string pattern = (fs::temp_directory_path() / "quandrel-bench-capture-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return -1.0;
  const std::string dir = pattern;
  const std::string out = dir + "/.stdout";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || !freopen(out.c_str(), "w", stdout) ||
        !freopen("/dev/null", "w", stderr))
      _exit(127);
    std::vector<char*> argv{const_cast<char*>(QUANDREL_CAPTURE_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUANDREL_CAPTURE_EXE, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(out);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  fs::remove_all(dir);
  double show_seconds = -1.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text.c_str(), "captured %lf s of show", &show_seconds) != 1)
    return -1.0;
  return show_seconds;
}

void capture_benchmark(benchmark::State& state, const std::vector<std::string>& args) {
  double ratios = 0.0;
  double show = 0.0;
  for (auto _ : state) {
    double wall = 0.0;
    show = run_capture(args, &wall);
    if (show <= 0.0) {
      state.SkipWithError("quandrel-capture failed");
      return;
    }
    state.SetIterationTime(wall);
    ratios += show / wall;
  }
  state.counters["show_s"] = show;
  state.counters["x_realtime"] = benchmark::Counter(ratios, benchmark::Counter::kAvgIterations);
}

// The sound only: the show runs, the device plays, the WAV is written.
void BM_CaptureWavOnly(benchmark::State& state) {
  capture_benchmark(state, {"--wav-only", "-o", "show.wav"});
}
BENCHMARK(BM_CaptureWavOnly)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

// The WAV and a 320x240 PNG still of every frame, no video.
void BM_CaptureStills(benchmark::State& state) {
  capture_benchmark(state, {"--no-video", "--frames-dir", "stills", "-o", "show.wav"});
}
BENCHMARK(BM_CaptureStills)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

// The default: H.264 at 1440x1080 with the sound, and the WAV. Skipped
// without ffmpeg.
void BM_CaptureVideo(benchmark::State& state) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("no ffmpeg");
    return;
  }
  capture_benchmark(state, {"-o", "show.mp4"});
}
BENCHMARK(BM_CaptureVideo)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
