// How soon a key acts on the sound in quandrel-play: the tool plays a module
// on a pseudo-terminal through SDL's disk audio driver (which writes what the
// device plays to a file, in real time); space is typed, and the time from
// the frame the device had played at the key to the first silent block of the
// pause is the key's latency. Typed ten times (pause, resume).
//
//   key_latency [MODULE.xm]    (default: a module of rising square-wave notes)
//
// Prints each latency and the least, middle and most, in milliseconds.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/pty_run.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_modules.h"
#include "tools/common/xm_writer.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kBlock = 884;

int64_t latency_file_frames(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) / 4 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = test_folder_make();
  if (dir.empty()) return 1;
  std::string xm = argc > 1 ? argv[1] : "";
  if (xm.empty()) {
    XmModuleLayout m = xm_square_module(1, {0, 1}, 2, 64);
    for (int32_t p = 0; p < 2; ++p) {
      for (int32_t r = 0; r < 64; ++r) {
        xm_cell(m.patterns[size_t(p)], 1, r, 0) = {uint8_t(13 + (p * 64 + r) % 72), 1, 0, 0, 0};
      }
    }
    xm = dir + "/rising.xm";
    const std::vector<uint8_t> bytes = xm_write(m);
    std::ofstream(xm, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  const std::string disk = dir + "/played.raw";
  PtyRun run{};
  if (!pty_run_start(&run, QUANDREL_PLAY_EXE, {"--loop", xm},
                     {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", disk}}, 80, 24) ||
      !pty_run_wait_for(&run, "order ", 0, 10000)) {
    std::fprintf(stderr, "key_latency: quandrel-play did not start\n");
    return 1;
  }
  pty_run_pump(&run, 1000);
  std::vector<int64_t> pressed;
  for (int i = 0; i < 10; ++i) {
    pressed.push_back(latency_file_frames(disk));
    pty_run_type(&run, " ");  // pause
    pty_run_pump(&run, 500);
    pty_run_type(&run, " ");  // resume
    pty_run_pump(&run, 700);
  }
  pty_run_type(&run, "q");
  pty_run_wait(&run, 5000);
  pty_run_close(&run);

  std::ifstream in(disk, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> played(bytes.size() / 2);
  std::memcpy(played.data(), bytes.data(), played.size() * 2);
  const auto silent_block = [&](int64_t at) {
    if ((at + kBlock) * 2 > int64_t(played.size())) return false;
    return std::all_of(played.begin() + at * 2, played.begin() + (at + kBlock) * 2,
                       [](int16_t v) { return v == 0; });
  };
  std::vector<double> ms;
  for (const int64_t at : pressed) {
    for (int64_t f = at; (f + kBlock) * 2 <= int64_t(played.size()); ++f) {
      if (silent_block(f)) {
        ms.push_back(double(f - at) * 1000.0 / kRate);
        break;
      }
    }
  }
  std::filesystem::remove_all(dir);
  if (ms.empty()) {
    std::fprintf(stderr, "key_latency: no pause was heard\n");
    return 1;
  }
  std::printf("key to sound (ms):");
  for (const double m : ms) std::printf(" %.0f", m);
  std::sort(ms.begin(), ms.end());
  std::printf("\nleast %.0f  middle %.0f  most %.0f\n", ms.front(), ms[ms.size() / 2], ms.back());
  return 0;
}
