// Warp grid: creation, the two layouts, and rendering with its stepping, wrap,
// mirror and shade, plus the fast form against the incremental reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "render/grid.h"
#include "tests/render/render_test_frames.h"

namespace {

// GridPtr calls grid_free when it leaves scope, so an ASSERT that returns early from a test still
// releases the grid.
struct GridDeleter {
  void operator()(WarpGrid* grid) const { grid_free(grid); }
};
using GridPtr = std::unique_ptr<WarpGrid, GridDeleter>;

// A texture whose every pixel names its own place: green = column, blue =
// row (both below 256), red 0x5A, and a top byte the renderer must clear.
struct Texture {
  // Owns the pixels. image points into this buffer, so a Texture must outlive any grid built on
  // it. A copy's image would still point at the source's words.
  std::vector<uint32_t> words;
  Image image;
};

// Example: texture_of_places(320, 240) stores 0xFF5A0302 at x = 3, y = 2. Past 255 the column and
// row repeat through % 256.
Texture texture_of_places(uint32_t width, uint32_t height) {
  Texture t;
  t.words.resize(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x)
      t.words[y * width + x] = 0xFF5A0000 | (x % 256) << 8 | (y % 256);
  }
  // Set after the resize so that data() is final. Returning t moves the vector, and a moved vector
  // keeps its buffer, so image stays valid.
  t.image = Image{width, height, t.words.data()};
  return t;
}

Texture texture_random(uint32_t width, uint32_t height, std::mt19937* rng) {
  Texture t;
  // words_random comes from the test frames header. Only the exact match of fast and reference
  // matters here, not the colours.
  t.words = words_random(size_t{width} * height, rng);
  t.image = Image{width, height, t.words.data()};
  return t;
}

// Every texel is the same, so any texture coordinate, wrapped or mirrored, reads colour. This lets
// tests check shade apart from position.
Texture texture_plain(uint32_t width, uint32_t height, uint32_t colour) {
  Texture t;
  t.words.assign(size_t{width} * height, colour);
  t.image = Image{width, height, t.words.data()};
  return t;
}

// Overwrites every node, node_columns * node_rows of them, with one displacement and shade. This
// flattens the warp so the whole grid reads one texture point.
void grid_set_all(WarpGrid* grid, int32_t u, int32_t v, uint8_t shade) {
  for (int32_t n = 0; n < grid->node_columns * grid->node_rows; ++n) grid->nodes[n] = {u, v, shade};
}

// j is the node column and i the node row. Nodes are stored row-major with a stride of
// node_columns, not the cell count.
GridNode& node_at(WarpGrid* grid, int32_t j, int32_t i) {
  return grid->nodes[i * grid->node_columns + j];
}

// The reference and grid_render into frames filled with a marker; the other
// fast forms (the one grid_render did not choose) must agree with the
// reference too, or the test fails here.
struct Rendered {
  // frame_new yields an owning pointer. Both frames are freed with the Rendered value.
  std::unique_ptr<FrameBuffer> fast = frame_new(), reference = frame_new();
};

// Any pixel still holding this after a render was never written. Texture colours in these tests
// never equal it, because rendered pixels have a zero top byte.
constexpr uint32_t kUntouched = 0xDEADBEEF;

void frame_mark(FrameBuffer* frame) {
  std::fill(std::begin(frame->pixels), std::end(frame->pixels), kUntouched);
}

Rendered render_both(const WarpGrid* grid) {
  Rendered r;
  // Both frames are marked before drawing, so a pixel that one form skips shows up as a mismatch
  // rather than as leftover data.
  frame_mark(r.fast.get());
  frame_mark(r.reference.get());
  grid_render(grid, r.fast.get());
  grid_render_reference(grid, r.reference.get());
  auto other = frame_new();
  frame_mark(other.get());
  // Both SIMD forms are checked on every call, whichever one grid_render picked. They use EXPECT,
  // so a mismatch is reported but the caller still gets r.
  grid_render_sse2(grid, other.get());
  EXPECT_TRUE(frames_equal(*r.reference, *other)) << "SSE2 form";
  if (grid_render_avx2_available()) {
    // The scratch frame is marked again so that pixels left by the SSE2 run cannot hide pixels the
    // AVX2 form misses.
    frame_mark(other.get());
    grid_render_avx2(grid, other.get());
    EXPECT_TRUE(frames_equal(*r.reference, *other)) << "AVX2 form";
  }
  return r;
}

// Expected values follow from a 320 x 240 texture. There is one more node than cells each way, and
// the cell size is the integer share of the texture. For example, 320 / 7 = 45 and 240 / 9 = 26.
TEST(GridCreate, NodeCountsAndCellSizes) {
  const Texture texture = texture_plain(320, 240, 0);
  struct Case {
    int32_t columns, rows, node_columns, node_rows, cell_width, cell_height;
  };
  const Case cases[] = {
      {32, 24, 33, 25, 10, 10},  // the show's grid
      {30, 24, 31, 25, 10, 10},  // 300 wide: 20 columns of remainder dropped
      {1, 1, 2, 2, 320, 240},   {320, 240, 321, 241, 1, 1}, {7, 9, 8, 10, 45, 26},
  };
  for (const Case& c : cases) {
    GridPtr grid(grid_create(c.columns, c.rows, &texture.image));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->node_columns, c.node_columns) << c.columns << "x" << c.rows;
    EXPECT_EQ(grid->node_rows, c.node_rows) << c.columns << "x" << c.rows;
    EXPECT_EQ(grid->cell_width, c.cell_width) << c.columns << "x" << c.rows;
    EXPECT_EQ(grid->cell_height, c.cell_height) << c.columns << "x" << c.rows;
    EXPECT_EQ(grid->origin_x, 0);
    EXPECT_EQ(grid->origin_y, 0);
    EXPECT_EQ(grid->texture, &texture.image);
    // A new grid starts undisplaced at shade 0. Every node must read zero.
    for (int32_t n = 0; n < c.node_columns * c.node_rows; ++n) {
      ASSERT_EQ(grid->nodes[n].u, 0);
      ASSERT_EQ(grid->nodes[n].v, 0);
      ASSERT_EQ(grid->nodes[n].shade, 0);
    }
  }
  // grid_free must accept a null grid, as GridPtr may also pass one.
  grid_free(nullptr);
}

TEST(GridCreate, RefusesCountsWithoutCells) {
  const Texture texture = texture_plain(320, 240, 0);
  // Each pair gives a cell size of zero or less. For example, 320 / 321 = 0 columns wide and 240 /
  // 241 = 0 rows high.
  const int32_t bad[][2] = {{0, 24}, {32, 0}, {-1, 24}, {321, 24}, {32, 241}};
  for (const auto& b : bad)
    EXPECT_EQ(grid_create(b[0], b[1], &texture.image), nullptr) << b[0] << "x" << b[1];
}

class ShowGridTest : public testing::Test {
 protected:
  // texture is declared before grid, so it is built first and grid_create sees a valid image.
  Texture texture = texture_of_places(320, 240);
  GridPtr grid{grid_create(32, 24, &texture.image)};
};

// Every node undisplaced at shade 255: pixel (x, y) shows texture (x + 1, y),
// since a row covers (left, right]; column 319 shows texture column 0.
TEST_F(ShowGridTest, UndisplacedLayoutsShowTheTextureOneColumnOn) {
  // Ripple with amplitude 0.0 and waves with amplitude 0.0 both leave nodes at their rest places
  // with shade 255. Waves gives 255 because the shade depth m is 0.
  for (int layout = 0; layout < 2; ++layout) {
    if (layout == 0)
      grid_layout_ripple(grid.get(), 0.7, 0.0, 5.0);
    else
      grid_layout_waves(grid.get(), 3.0, 1.5, 0.0, 0.3, -0.2);
    const Rendered r = render_both(grid.get());
    for (int32_t y = 0; y < kFrameHeight; ++y) {
      for (int32_t x = 0; x < kFrameWidth; ++x) {
        // The mask drops the 0xFF top byte of the texel, because rendered pixels carry a zero top
        // byte.
        const uint32_t want = texture.words[y * 320 + (x + 1) % 320] & 0x00FFFFFF;
        ASSERT_EQ(frame_at(*r.reference, x, y), want)
            << "layout " << layout << " at " << x << "," << y;
      }
    }
    EXPECT_TRUE(frames_equal(*r.reference, *r.fast)) << "layout " << layout;
  }
}

// Nodes sit 5 left of their rest column. Pixel x reads u = x - 5 + 1 = x - 4, so x = 0 reads -4,
// which mirrors to column 4. x = 4 reads column 0.
TEST_F(ShowGridTest, NegativeColumnsAreMirroredAboutColumnZero) {
  for (int32_t i = 0; i < grid->node_rows; ++i) {
    // Only u is shifted, and v stays at rest, so row 0 of the frame still reads texture row 1 at
    // most. The test looks at the green byte only.
    for (int32_t j = 0; j < grid->node_columns; ++j)
      node_at(grid.get(), j, i) = {j * 10 - 5, i * 10, 255};
  }
  const Rendered r = render_both(grid.get());
  const uint32_t want_columns[12] = {4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7};
  for (int32_t x = 0; x < 12; ++x) {
    EXPECT_EQ((frame_at(*r.reference, x, 0) >> 8) & 0xFF, want_columns[x]) << "x=" << x;
  }
  EXPECT_TRUE(frames_equal(*r.reference, *r.fast));
}

TEST(GridRender, NarrowGridLeavesTheRightColumnsUntouched) {
  const Texture texture = texture_of_places(320, 240);
  // 30 columns of 10 pixels cover x from 0 to 299 at origin 0. Columns 300 to 319 must keep the
  // marker even with displaced nodes.
  GridPtr grid(grid_create(30, 24, &texture.image));
  grid_layout_waves(grid.get(), 3.0, 1.5, 20.0, 0.5, 0.5);
  const Rendered r = render_both(grid.get());
  for (int32_t y = 0; y < kFrameHeight; ++y) {
    for (int32_t x = 0; x < kFrameWidth; ++x) {
      ASSERT_EQ(frame_at(*r.reference, x, y) == kUntouched, x >= 300) << x << "," << y;
    }
  }
  EXPECT_TRUE(frames_equal(*r.reference, *r.fast));
}

// One cell over the whole frame with all four nodes equal: every pixel reads
// the same texture point, so the wrap rule can be read off pixel (0, 0).
TEST(GridRender, TextureCoordinatesWrapAndMirror) {
  const Texture texture = texture_of_places(7, 5);
  // A 1 x 1 grid gives one 320 x 240 cell with four nodes. grid_set_all moves all four together.
  GridPtr grid(grid_create(1, 1, &texture.image));
  struct Case {
    int32_t coordinate;
    uint32_t column, row;  // for u against width 7, and v against height 5
  };
  // Non-negative coordinates read c mod size. Negative ones read |c| mod size. For example, -13
  // reads 13 % 7 = 6 as a column and 13 % 5 = 3 as a row. INT32_MIN is taken as 2^31 in unsigned
  // arithmetic.
  const Case cases[] = {
      {0, 0, 0},
      {6, 6, 1},
      {7, 0, 2},
      {8, 1, 3},  // width reads column 0
      {-1, 1, 1},
      {-3, 3, 3},
      {-7, 0, 2},
      {-8, 1, 3},  // -width also reads 0
      {-13, 6, 3},
      {14, 0, 4},
      {1000003, 1000003 % 7, 1000003 % 5},
      {INT32_MIN, uint32_t((7 + 2147483648u) % 7), uint32_t((5 + 2147483648u) % 5)},
      {2147483520, 2147483520u % 7, 2147483520u % 5},  // largest float below 2^31
  };
  for (const Case& c : cases) {
    grid_set_all(grid.get(), c.coordinate, c.coordinate, 255);
    const Rendered r = render_both(grid.get());
    // Shade 255 keeps the colour, and the top byte comes out zero.
    const uint32_t want = 0x005A0000 | c.column << 8 | c.row;
    EXPECT_EQ(frame_at(*r.reference, 0, 0), want) << "coordinate " << c.coordinate;
    EXPECT_EQ(frame_at(*r.fast, 0, 0), want) << "coordinate " << c.coordinate;
    // Checking the last pixel as well covers the end of the fast form's rows, not just its start.
    EXPECT_EQ(frame_at(*r.fast, 319, 239), want) << "coordinate " << c.coordinate;
  }
}

TEST(GridRender, ShadeScalesEveryChannel) {
  struct Case {
    uint8_t shade;
    uint32_t texel, expected;
  };
  // Below 254 each channel becomes channel * (shade + 2) / 256, rounded down. At 255 that formula
  // would give 256, so 254 and 255 pass the colour through unchanged.
  const Case cases[] = {
      {0, 0x00FFFFFF, 0x00010101},    // 255 * 2 / 256
      {0, 0x007F7F7F, 0x00000000},    // below 128 goes to 0
      {1, 0x00FFFFFF, 0x00020202},    // 255 * 3 / 256
      {128, 0x00FFFFFF, 0x00818181},  // 255 * 130 / 256
      {254, 0xFF123456, 0x00123456},  // 254 and 255 keep the colour
      {255, 0xFF123456, 0x00123456}, {254, 0x80FFFFFF, 0x00FFFFFF}, {255, 0x00010203, 0x00010203},
  };
  for (const Case& c : cases) {
    const Texture texture = texture_plain(3, 3, c.texel);
    // A 3 x 3 plain texture makes every pixel read the same texel. Pixel (17, 33) is any interior
    // point.
    GridPtr grid(grid_create(32, 24, &texture.image));
    grid_set_all(grid.get(), 0, 0, c.shade);
    const Rendered r = render_both(grid.get());
    EXPECT_EQ(frame_at(*r.reference, 17, 33), c.expected) << "shade " << int(c.shade);
    EXPECT_TRUE(frames_equal(*r.reference, *r.fast)) << "shade " << int(c.shade);
  }
}

// The centre is node (node_columns / 2, node_rows / 2) = (16, 12), at rest place (160, 120). Along
// its row and column the perpendicular part of the ray is zero, so those coordinates never move.
TEST_F(ShowGridTest, RippleLeavesTheCentreNodeAndItsAxes) {
  struct Args {
    double phase, amplitude, frequency;
  };
  const Args cases[] = {{0.0, 10.0, 5.0}, {1.3, -25.0, 5.0}, {-4.0, 40.0, 2.5}, {100.0, 3.0, 11.0}};
  for (const Args& a : cases) {
    grid_layout_ripple(grid.get(), a.phase, a.amplitude, a.frequency);
    const GridNode& centre = node_at(grid.get(), 16, 12);
    EXPECT_EQ(centre.u, 160);
    EXPECT_EQ(centre.v, 120);
    for (int32_t n = 0; n < 33 * 25; ++n) ASSERT_EQ(grid->nodes[n].shade, 255);
    for (int32_t j = 0; j < 33; ++j) EXPECT_EQ(node_at(grid.get(), j, 12).v, 120) << "j=" << j;
    for (int32_t i = 0; i < 25; ++i) EXPECT_EQ(node_at(grid.get(), 16, i).u, 160) << "i=" << i;
  }
}

TEST_F(ShowGridTest, RippleMovesNodesAlongRaysFromTheCentre) {
  // Amplitude 10, frequency 5, phase 0: 40 pixels out the displacement is
  // 10 * sin(5 * 40 * pi / 160) = -7.07, inwards.
  grid_layout_ripple(grid.get(), 0.0, 10.0, 5.0);
  struct Case {
    int32_t j, i, u, v;
  };
  // Casts truncate toward zero. At the corner dx = -160, dy = -120 and dist = 200, so u = 7.07 *
  // -0.8 = -5.66, which truncates to -5. v = 7.07 * -0.6 = -4.24, which truncates to -4.
  const Case cases[] = {
      {20, 12, 192, 120},  // 40 right of the centre: 200 - 7.07
      {12, 12, 127, 120},  // 40 left: 120 + 7.07
      {16, 16, 160, 152},  // 40 below
      {16, 8, 160, 87},    // 40 above
      {0, 0, -5, -4},      // 200 out: 10 * sin(6.25 pi) = 7.07 outwards, towards the corner
  };
  for (const Case& c : cases) {
    EXPECT_EQ(node_at(grid.get(), c.j, c.i).u, c.u) << c.j << "," << c.i;
    EXPECT_EQ(node_at(grid.get(), c.j, c.i).v, c.v) << c.j << "," << c.i;
  }
}

struct ShadeRange {
  int32_t low, high;
};

ShadeRange grid_shade_range(const WarpGrid* grid) {
  // Starts inverted so that the first node sets both bounds. Every grid has at least four nodes.
  ShadeRange r{255, 0};
  for (int32_t n = 0; n < grid->node_columns * grid->node_rows; ++n) {
    r.low = std::min<int32_t>(r.low, grid->nodes[n].shade);
    r.high = std::max<int32_t>(r.high, grid->nodes[n].shade);
  }
  return r;
}

TEST_F(ShowGridTest, WavesDepthIsLimited) {
  struct Case {
    double amplitude;
    int32_t low_at_least, low_at_most, high;
  };
  // Periods 3 and 1.5 over 33 x 25 nodes come close to sx * sy = -1 and +1.
  const Case cases[] = {
      {0.0, 255, 255, 255}, {20.0, 255 - 120, 255 - 110, 255},  // depth 60: down to about 135
      {40.0, 1, 20, 255},                                       // depth 120
      {100.0, 1, 10, 255},                                      // depth 127, not 300: never below 1
      {1000.0, 1, 10, 255},
  };
  for (const Case& c : cases) {
    grid_layout_waves(grid.get(), 3.0, 1.5, c.amplitude, 0.25, 0.75);
    const ShadeRange r = grid_shade_range(grid.get());
    EXPECT_GE(r.low, c.low_at_least) << "amplitude " << c.amplitude;
    EXPECT_LE(r.low, c.low_at_most) << "amplitude " << c.amplitude;
    EXPECT_GE(r.high, c.high - 2) << "amplitude " << c.amplitude;
  }
}

TEST_F(ShowGridTest, WavesWithNegativeAmplitudeKeepFullShade) {
  // A negative depth would give shades from 255 up to 509; they stay at 255.
  for (double amplitude : {-1.0, -20.0, -100.0}) {
    grid_layout_waves(grid.get(), 3.0, 1.5, amplitude, 0.25, 0.75);
    const ShadeRange r = grid_shade_range(grid.get());
    EXPECT_EQ(r.low, 255) << "amplitude " << amplitude;
    // Rules out a pass caused only by the layout doing nothing. Some u must leave its rest column
    // j * 10.
    bool displaced = false;
    for (int32_t i = 0; i < 25; ++i) {
      for (int32_t j = 0; j < 33; ++j) displaced |= node_at(grid.get(), j, i).u != j * 10;
    }
    EXPECT_TRUE(displaced) << "amplitude " << amplitude;
  }
}

// Each offset is amplitude times a product of a sine and a cosine, so it is at most 40. The lower
// bound of 30 shows the waves actually reach near their peak on this grid.
TEST_F(ShowGridTest, WavesDisplacementStaysWithinTheAmplitude) {
  grid_layout_waves(grid.get(), 5.0, 2.5, 40.0, 1.0, -2.0);
  int32_t largest = 0;
  for (int32_t i = 0; i < 25; ++i) {
    for (int32_t j = 0; j < 33; ++j) {
      const GridNode& n = node_at(grid.get(), j, i);
      largest = std::max({largest, std::abs(n.u - j * 10), std::abs(n.v - i * 10)});
    }
  }
  EXPECT_LE(largest, 40);
  EXPECT_GE(largest, 30);
}

// The wave layout node by node, as plainly as it can be written: sines and
// cosines of both angles at every node, and the shade stored as it comes
// (valid for non-negative amplitudes).
void waves_by_node(WarpGrid* grid, double xp, double yp, double amplitude, double x_phase,
                   double y_phase) {
  // One period spans xp * 2 pi over the nodes. Angles start at -xp * pi, so the row is centred on
  // zero phase.
  const double step_x = xp * 6.28318536 / grid->node_columns;
  const double step_y = yp * 6.28318536 / grid->node_rows;
  // m is clamped to ±127, so for amplitude 0 or more the shade stays within 1 to 255. A negative m
  // gives values above 255, which uint8_t wraps modulo 256. For example, 300 becomes 44.
  const double m = std::max(std::min(3.0 * amplitude, 127.0), -127.0);
  double y = yp * -3.14159268;
  for (int32_t i = 0; i < grid->node_rows; ++i) {
    // x restarts each row but is advanced by repeated addition, not j * step_x. The rounding
    // follows that running sum.
    double x = xp * -3.14159268;
    for (int32_t j = 0; j < grid->node_columns; ++j) {
      const double sy = std::sin(y - y_phase), cy = std::cos(y - y_phase);
      const double sx = std::sin(x - x_phase), cx = std::cos(x - x_phase);
      node_at(grid, j, i) = {int32_t(j * grid->cell_width + sy * cx * amplitude),
                             int32_t(i * grid->cell_height + cy * sx * amplitude),
                             uint8_t(int32_t(sy * sx * m - (m - 255)))};
      x += step_x;
    }
    y += step_y;
  }
}

TEST(GridLayoutWaves, SameNodesAsComputedNodeByNode) {
  const Texture texture = texture_plain(320, 240, 0);
  std::mt19937 rng(7);
  auto uniform = [&](double low, double high) {
    // rng() yields 32-bit values, so dividing by 2^32 maps them into [low, high).
    return low + (high - low) * (static_cast<double>(rng()) / 4294967296.0);
  };
  // Column counts 30, 7 and 320 change node_columns and cell_width. This tests the step sizes
  // derived from them, not just the 33-node case.
  for (const int32_t columns : {32, 30, 7, 320}) {
    GridPtr grid(grid_create(columns, 24, &texture.image));
    GridPtr expected(grid_create(columns, 24, &texture.image));
    for (int n = 0; n < 40; ++n) {
      const double xp = uniform(1, 5), yp = uniform(0.5, 2.5), amplitude = uniform(0, 60);
      const double x_phase = uniform(-3.2, 3.2), y_phase = uniform(-3.2, 3.2);
      grid_layout_waves(grid.get(), xp, yp, amplitude, x_phase, y_phase);
      waves_by_node(expected.get(), xp, yp, amplitude, x_phase, y_phase);
      for (int32_t k = 0; k < grid->node_columns * grid->node_rows; ++k) {
        ASSERT_EQ(grid->nodes[k].u, expected->nodes[k].u) << "node " << k;
        ASSERT_EQ(grid->nodes[k].v, expected->nodes[k].v) << "node " << k;
        ASSERT_EQ(grid->nodes[k].shade, expected->nodes[k].shade) << "node " << k;
      }
    }
  }
}

// The ripple layout node by node, as plainly as it can be written.
void ripple_by_node(WarpGrid* grid, double phase, double amplitude, double frequency) {
  // Integer division puts the centre on a node. With 7 columns there are 8 nodes of 45, giving cx
  // = 4 * 45 = 180, while the covered width is 315.
  const int32_t cx = grid->node_columns / 2 * grid->cell_width;
  const int32_t cy = grid->node_rows / 2 * grid->cell_height;
  // The wave number comes from cx, so the ripple scales with the centre's distance from the left
  // edge. node_columns is at least 2, so cx is never zero.
  const double k = 3.14159268 / cx;
  for (int32_t i = 0; i < grid->node_rows; ++i) {
    for (int32_t j = 0; j < grid->node_columns; ++j) {
      const double dx = j * grid->cell_width - cx, dy = i * grid->cell_height - cy;
      const double dist = std::sqrt(dx * dx + dy * dy);
      // At the centre node dist is 0. The guard avoids 0 / 0 and leaves that node unmoved.
      const double nx = dist == 0 ? 0 : dx / dist, ny = dist == 0 ? 0 : dy / dist;
      const double w = amplitude * std::sin(frequency * (k * dist - phase));
      node_at(grid, j, i) = {int32_t(j * grid->cell_width + w * nx),
                             int32_t(i * grid->cell_height + w * ny), 255};
    }
  }
}

TEST(GridLayoutRipple, SameNodesAsComputedNodeByNode) {
  const Texture texture = texture_plain(320, 240, 0);
  std::mt19937 rng(8);
  auto uniform = [&](double low, double high) {
    return low + (high - low) * (static_cast<double>(rng()) / 4294967296.0);
  };
  // Even and odd counts both ways: the centre is off the middle for odd ones.
  const int32_t shapes[][2] = {{32, 24}, {30, 24}, {7, 9}, {1, 1}, {320, 240}, {5, 2}};
  for (const auto& shape : shapes) {
    GridPtr grid(grid_create(shape[0], shape[1], &texture.image));
    GridPtr expected(grid_create(shape[0], shape[1], &texture.image));
    for (int n = 0; n < 20; ++n) {
      const double phase = uniform(-10, 10), amplitude = uniform(-50, 50);
      const double frequency = uniform(0, 12);
      grid_layout_ripple(grid.get(), phase, amplitude, frequency);
      ripple_by_node(expected.get(), phase, amplitude, frequency);
      for (int32_t k = 0; k < grid->node_columns * grid->node_rows; ++k) {
        ASSERT_EQ(grid->nodes[k].u, expected->nodes[k].u)
            << shape[0] << "x" << shape[1] << " node " << k;
        ASSERT_EQ(grid->nodes[k].v, expected->nodes[k].v)
            << shape[0] << "x" << shape[1] << " node " << k;
        ASSERT_EQ(grid->nodes[k].shade, 255) << "node " << k;
      }
    }
  }
}

// The fast form against the incremental reference on random grids, textures,
// origins and nodes (large displacements, all shades), and on the layouts.
TEST(GridRender, FastFormMatchesTheReference) {
  std::mt19937 rng(6);
  struct Shape {
    int32_t columns, rows;
  };
  const Shape shapes[] = {{32, 24}, {30, 24}, {7, 9}, {1, 1}, {320, 240}, {13, 17}, {64, 3}};
  // 40000 wide: too wide for the fast form's 16-bit index, drawn another way.
  const uint32_t sizes[][2] = {{320, 240}, {17, 9}, {1, 1}, {256, 3}, {40000, 2}};
  for (const Shape& shape : shapes) {
    for (const auto& size : sizes) {
      const Texture texture = texture_random(size[0], size[1], &rng);
      GridPtr grid(grid_create(shape.columns, shape.rows, &texture.image));
      // The frame area the cells leave uncovered. The origin is chosen inside it so the grid still
      // fits. For example, 30 columns leave spare_x = 20.
      const int32_t spare_x = kFrameWidth - shape.columns * grid->cell_width;
      const int32_t spare_y = kFrameHeight - shape.rows * grid->cell_height;
      for (int round = 0; round < 3; ++round) {
        grid->origin_x = spare_x ? int32_t(rng() % (spare_x + 1)) : 0;
        grid->origin_y = spare_y ? int32_t(rng() % (spare_y + 1)) : 0;
        // Round 0 stays near the texture. Rounds 1 and 2 push coordinates far past any texture
        // size, forcing many wraps and mirrors of large and negative values.
        const int32_t reach = round == 0 ? 50 : round == 1 ? 2000 : 3000000;
        for (int32_t n = 0; n < grid->node_columns * grid->node_rows; ++n) {
          // rng() % (2 * reach) - reach gives [-reach, reach - 1]. uint8_t(rng()) reaches every
          // shade, including 254 and 255.
          grid->nodes[n] = {int32_t(rng() % (2 * reach)) - reach,
                            int32_t(rng() % (2 * reach)) - reach, uint8_t(rng())};
        }
        const Rendered r = render_both(grid.get());
        ASSERT_TRUE(frames_equal(*r.reference, *r.fast))
            << shape.columns << "x" << shape.rows << " texture " << size[0] << "x" << size[1]
            << " round " << round;
      }
    }
  }
  const Texture texture = texture_random(320, 240, &rng);
  GridPtr grid(grid_create(32, 24, &texture.image));
  for (int n = 0; n < 50; ++n) {
    // a lies in [0, 99.99]. Odd n runs ripple with amplitudes from -50 to about 50, and even n
    // runs waves with amplitudes up to about 40.
    const double a = static_cast<double>(rng() % 10000) / 100.0;
    if (n % 2)
      grid_layout_ripple(grid.get(), a * 0.3, a - 50.0, 5.0);
    else
      grid_layout_waves(grid.get(), 1 + a / 25, 0.5 + a / 50, a * 0.4, a * 0.1, -a * 0.07);
    const Rendered r = render_both(grid.get());
    ASSERT_TRUE(frames_equal(*r.reference, *r.fast)) << "layout " << n;
  }
}

}  // namespace
