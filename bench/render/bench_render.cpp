// Per-frame costs of the renderer on one full 320x240 frame, single-threaded,
// with synthetic pictures of the show's sizes. Each case reports pixels per
// second; docs/bench.md turns that into ns per pixel.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "render/grid.h"
#include "render/image.h"
#include "render/rings.h"

namespace {

// Synthetic pictures of the show's kinds and sizes.
struct Picture {
  // image is made from the address of the buffer in bytes, so a Picture should stay where it was
  // made; a copy gets a new buffer that its image was not made from.
  std::vector<uint8_t> bytes;
  Image image;
};

Picture picture_random(uint32_t width, uint32_t height, uint32_t bytes_per_pixel, uint32_t seed) {
  std::mt19937 rng(seed);
  Picture p;
  // size_t{width} widens the product before it is taken, so it is not computed in 32 bits; a full
  // RGBA picture is 320 * 240 * 4 = 307200 bytes.
  p.bytes.resize(size_t{width} * height * bytes_per_pixel);
  // Only the low eight bits of each 32-bit draw are kept, and the fixed seed gives the same pixels
  // on every run.
  for (uint8_t& b : p.bytes) b = uint8_t(rng());
  p.image = Image{width, height, p.bytes.data()};
  return p;
}

// The three frames are made on the heap through make_unique, not on the stack; layer_a and layer_b
// are the inputs of a crossfade, and main is the target of every case.
struct Frames {
  std::unique_ptr<FrameBuffer> main = std::make_unique<FrameBuffer>();
  std::unique_ptr<FrameBuffer> layer_a = std::make_unique<FrameBuffer>();
  std::unique_ptr<FrameBuffer> layer_b = std::make_unique<FrameBuffer>();
  Frames() {
    std::mt19937 rng(7);
    for (auto* f : {main.get(), layer_a.get(), layer_b.get()}) {
      // The mask keeps the top byte of each pixel zero and fills the low 24 bits at random; seed 7
      // makes every Frames alike.
      for (uint32_t& p : f->pixels) p = rng() & 0x00FFFFFF;
    }
  }
};

// Items are pixels and bytes are four a pixel, so a 320x240 frame counts as 76800 items and 307200
// bytes per iteration.
void report_frame(benchmark::State& state, int64_t pixels_per_iteration) {
  state.SetItemsProcessed(state.iterations() * pixels_per_iteration);
  state.SetBytesProcessed(state.iterations() * pixels_per_iteration * 4);
}

void BM_memcpy_frame(benchmark::State& state) {
  Frames f;
  for (auto _ : state) {
    // A plain copy of one whole frame, as the floor the other cases are measured against;
    // ClobberMemory keeps the copy from being dropped.
    std::memcpy(f.main->pixels, f.layer_a->pixels, sizeof(FrameBuffer));
    benchmark::ClobberMemory();
  }
  report_frame(state, kFramePixels);
}
BENCHMARK(BM_memcpy_frame);

// The function is a template argument, so one loop times both the fast and the reference form
// under names of their own.
template <void (*Crossfade)(const FrameBuffer*, const FrameBuffer*, int32_t, FrameBuffer*)>
void BM_crossfade_frames(benchmark::State& state) {
  Frames f;
  int32_t level = 0;
  for (auto _ : state) {
    Crossfade(f.layer_a.get(), f.layer_b.get(), level, f.main.get());
    // The level runs 0..255 and the mask wraps 255 back to 0, so every level is met in turn.
    level = (level + 1) & 0xFF;
    benchmark::ClobberMemory();
  }
  report_frame(state, kFramePixels);
}
BENCHMARK(BM_crossfade_frames<crossfade_frames>)->Name("BM_crossfade_frames");
BENCHMARK(BM_crossfade_frames<crossfade_frames_reference>)->Name("BM_crossfade_frames_reference");

template <void (*Blit)(const Image*, int32_t, int32_t, FrameBuffer*)>
void BM_blit_rgba_image(benchmark::State& state) {
  Frames f;
  // A full-frame RGBA picture drawn at 0,0 covers every pixel of the target.
  const Picture picture = picture_random(320, 240, 4, 8);
  for (auto _ : state) {
    Blit(&picture.image, 0, 0, f.main.get());
    benchmark::ClobberMemory();
  }
  report_frame(state, kFramePixels);
}
BENCHMARK(BM_blit_rgba_image<blit_rgba_image>)->Name("BM_blit_rgba_image");
BENCHMARK(BM_blit_rgba_image<blit_rgba_image_reference>)->Name("BM_blit_rgba_image_reference");

template <void (*Blit)(const Image*, int32_t, int32_t, uint32_t, FrameBuffer*)>
void BM_blit_tinted_mask(benchmark::State& state) {
  Frames f;
  const Picture picture = picture_random(320, 240, 1, 9);
  for (auto _ : state) {
    // A one-byte-a-pixel mask of the full frame, drawn with tint zero.
    Blit(&picture.image, 0, 0, 0x00000000, f.main.get());
    benchmark::ClobberMemory();
  }
  report_frame(state, kFramePixels);
}
BENCHMARK(BM_blit_tinted_mask<blit_tinted_mask>)->Name("BM_blit_tinted_mask");
BENCHMARK(BM_blit_tinted_mask<blit_tinted_mask_reference>)->Name("BM_blit_tinted_mask_reference");

// Centres moving as the scenes move them, including x = 320 at angle 0.
struct RingCentres {
  int32_t x1, y1, x2, y2;
};

// The x values run from 0 to 320 and the y values from 0 to 240; at slow = 0 the first centre is
// (320, 120), and int32_t truncates toward zero.
RingCentres ring_centres(double slow, double fast) {
  return {int32_t(std::cos(slow) * 160 + 160), int32_t(std::sin(slow) * 120 + 120),
          int32_t(std::cos(fast) * 160 + 160), int32_t(std::sin(fast) * 120 + 120)};
}

template <void (*Draw)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, uint32_t,
                       FrameBuffer*)>
void BM_draw_rings(benchmark::State& state) {
  // The table is built before the timed loop, so its cost is not counted.
  build_distance_table();
  Frames f;
  double angle = 0.0;
  for (auto _ : state) {
    // The second centre turns twice as fast as the first; the angle grows by 0.01 each iteration.
    const RingCentres c = ring_centres(angle, angle * 2);
    Draw(c.x1, c.y1, c.x2, c.y2, 0x00FFFF00, 0x00FF8000, 0x000080FF, f.main.get());
    angle += 0.01;
    benchmark::ClobberMemory();
  }
  report_frame(state, kFramePixels);
}
BENCHMARK(BM_draw_rings<draw_rings>)->Name("BM_draw_rings");
BENCHMARK(BM_draw_rings<draw_rings_reference>)->Name("BM_draw_rings_reference");

// texture is declared before grid, so it is made first and grid_create gets a picture that already
// exists; the destructor frees the grid.
struct GridScene {
  Picture texture = picture_random(320, 240, 4, 10);
  WarpGrid* grid = grid_create(32, 24, &texture.image);
  ~GridScene() { grid_free(grid); }
};

// The wave layout as scenes 3 and 4 derive it from two angles.
void grid_layout_waves_at(WarpGrid* grid, double slow, double fast) {
  // periods lies between 1 and 5; at slow = 0 and fast = 0 the call is (3, 1.5, 20, 3.14159268,
  // 0).
  const double periods = 2 * std::sin(slow) + 3;
  grid_layout_waves(grid, periods, periods * 0.5, 20 - 20 * std::sin(slow),
                    std::cos(fast) * 3.14159268, std::sin(fast) * 3.14159268);
}

template <void (*Render)(const WarpGrid*, FrameBuffer*)>
void BM_grid_waves(benchmark::State& state) {
  GridScene scene;
  Frames f;
  double angle = 0.0;
  for (auto _ : state) {
    // The layout is computed anew each iteration, so the time covers the layout and the render
    // together.
    grid_layout_waves_at(scene.grid, angle, angle * 2);
    Render(scene.grid, f.main.get());
    angle += 0.01;
    benchmark::ClobberMemory();
  }
  report_frame(state, kFramePixels);
}
BENCHMARK(BM_grid_waves<grid_render>)->Name("BM_grid_layout_waves_render");
BENCHMARK(BM_grid_waves<grid_render_reference>)->Name("BM_grid_layout_waves_render_reference");

template <void (*Render)(const WarpGrid*, FrameBuffer*)>
void BM_grid_ripple(benchmark::State& state) {
  GridScene scene;
  Frames f;
  double phase = 0.0;
  for (auto _ : state) {
    grid_layout_ripple(scene.grid, phase, 10.0, 5.0);
    Render(scene.grid, f.main.get());
    phase += 0.05;
    benchmark::ClobberMemory();
  }
  report_frame(state, kFramePixels);
}
BENCHMARK(BM_grid_ripple<grid_render>)->Name("BM_grid_layout_ripple_render");
BENCHMARK(BM_grid_ripple<grid_render_reference>)->Name("BM_grid_layout_ripple_render_reference");

// The parts of the two cases above on their own.
void BM_grid_layout_waves(benchmark::State& state) {
  GridScene scene;
  double angle = 0.0;
  for (auto _ : state) {
    grid_layout_waves_at(scene.grid, angle, angle * 2);
    angle += 0.01;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_grid_layout_waves);

void BM_grid_layout_ripple(benchmark::State& state) {
  GridScene scene;
  double phase = 0.0;
  for (auto _ : state) {
    grid_layout_ripple(scene.grid, phase, 10.0, 5.0);
    phase += 0.05;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_grid_layout_ripple);

template <void (*Render)(const WarpGrid*, FrameBuffer*)>
void BM_grid_render(benchmark::State& state) {
  GridScene scene;
  Frames f;
  // The layout is set once, outside the loop, so only the render is timed.
  grid_layout_waves_at(scene.grid, 0.5, 1.0);
  for (auto _ : state) {
    Render(scene.grid, f.main.get());
    benchmark::ClobberMemory();
  }
  report_frame(state, kFramePixels);
}
BENCHMARK(BM_grid_render<grid_render>)->Name("BM_grid_render");
BENCHMARK(BM_grid_render<grid_render_reference>)->Name("BM_grid_render_reference");
// The SSE2 form is timed only in this case.
BENCHMARK(BM_grid_render<grid_render_sse2>)->Name("BM_grid_render_sse2");

// One frame of scene 3: the rings picture into layer A, the grid picture into
// layer B, the crossfade of the two into the main frame.
void BM_scene3_frame(benchmark::State& state) {
  build_distance_table();
  GridScene scene;
  Frames f;
  // The four sizes and kinds match the title, subtitle, caption and emblem in the table of
  // assets/images.h.
  const Picture image1 = picture_random(118, 58, 1, 11);
  const Picture image2 = picture_random(218, 39, 4, 12);
  const Picture image3 = picture_random(214, 50, 1, 13);
  const Picture image4 = picture_random(181, 80, 4, 14);
  double angle = 0.0;
  int32_t level = 0;
  for (auto _ : state) {
    const RingCentres c = ring_centres(angle, angle * 2);
    draw_rings(c.x1, c.y1, c.x2, c.y2, 0x00FFFF00, 0x00FF8000, 0x000080FF, f.layer_a.get());
    // The title and subtitle go into both layers at the same places; only the caption and emblem
    // are drawn into layer B alone.
    blit_tinted_mask(&image1.image, 101, 6, 0x000000, f.layer_a.get());
    blit_rgba_image(&image2.image, 51, 66, f.layer_a.get());

    grid_layout_waves_at(scene.grid, angle, angle * 2);
    grid_render(scene.grid, f.layer_b.get());
    blit_tinted_mask(&image1.image, 101, 6, 0x000000, f.layer_b.get());
    blit_rgba_image(&image2.image, 51, 66, f.layer_b.get());
    blit_tinted_mask(&image3.image, 53, 115, 0x000000, f.layer_b.get());
    blit_rgba_image(&image4.image, 70, 160, f.layer_b.get());

    // The crossfade level steps with the angle, so the blend changes over the same run of frames
    // as the rings and the grid.
    crossfade_frames(f.layer_a.get(), f.layer_b.get(), level, f.main.get());
    angle += 0.01;
    level = (level + 1) & 0xFF;
    benchmark::ClobberMemory();
  }
  report_frame(state, kFramePixels);
}
BENCHMARK(BM_scene3_frame);

}  // namespace
