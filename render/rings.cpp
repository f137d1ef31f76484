// Interference rings: two centres with concentric rings 4 pixels wide, drawn
// from a table of distances instead of a square root per pixel.

#include "render/rings.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdlib>

double g_distance_table[kFrameHeight][kFrameWidth];

namespace {

// Ring membership by offset, spread out so that one row of it can be read
// straight along a frame row: g_ring_rows[dy][320 + d] is 0xFF when the pixel
// d columns right of a centre (d negative: left of it) and dy rows away lies
// on one of its rings, 0 otherwise. Rows 0..240 and offsets -320..320 cover
// every centre in 0..320 x 0..240, including the ones one past the table.
constexpr int32_t kRingReachX = kFrameWidth;   // largest |dx| for centres in 0..320
constexpr int32_t kRingReachY = kFrameHeight;  // largest |dy| for centres in 0..240
constexpr int32_t kRingRowLength = 2 * kRingReachX + 1;
uint8_t g_ring_rows[kRingReachY + 1][kRingRowLength];

// Bit 2 of the truncated distance: distances 4..7, 12..15, ... are on a ring.
bool ring_on(double distance) {
  return (static_cast<int64_t>(distance) & 4) != 0;
}

uint32_t ring_offset(int32_t centre, int32_t at) {
  return static_cast<uint32_t>(std::llabs(int64_t{centre} - at));
}

bool ring_centre_in_reach(int32_t x, int32_t y) {
  return x >= 0 && x <= kRingReachX && y >= 0 && y <= kRingReachY;
}

}  // namespace

double ring_distance(uint32_t dx, uint32_t dy) {
  if (dx < uint32_t{kFrameWidth} && dy < uint32_t{kFrameHeight}) return g_distance_table[dy][dx];
  // Past the table: the value a larger table would hold (exact integer sum of
  // squares, converted to double, square root). 64 bits hold any two squares.
  const uint64_t sum = uint64_t{dx} * dx + uint64_t{dy} * dy;
  return std::sqrt(static_cast<double>(sum));
}

void build_distance_table() {
  for (int32_t dy = 0; dy < kFrameHeight; ++dy) {
    for (int32_t dx = 0; dx < kFrameWidth; ++dx) {
      g_distance_table[dy][dx] = std::sqrt(static_cast<double>(dx * dx + dy * dy));
    }
  }
  for (int32_t dy = 0; dy <= kRingReachY; ++dy) {
    for (int32_t d = -kRingReachX; d <= kRingReachX; ++d) {
      const bool on = ring_on(ring_distance(static_cast<uint32_t>(std::abs(d)), uint32_t(dy)));
      g_ring_rows[dy][kRingReachX + d] = on ? 0xFF : 0x00;
    }
  }
}

namespace {

// Step 5 compares colour values: a pixel on the second centre's rings alone
// has "colour so far" 0, which equals colour1 when colour1 is 0.
uint32_t ring_colour(bool on1, bool on2, uint32_t colour1, uint32_t colour2, uint32_t colour3) {
  uint32_t colour = 0;
  if (on1) colour = colour1;
  if (on2) colour = colour == colour1 ? colour3 : colour2;
  return colour;
}

}  // namespace

void draw_rings_reference(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour1,
                          uint32_t colour2, uint32_t colour3, FrameBuffer* frame) {
  for (int32_t row = 0; row < kFrameHeight; ++row) {
    for (int32_t col = 0; col < kFrameWidth; ++col) {
      const double d1 = ring_distance(ring_offset(x1, col), ring_offset(y1, row));
      const double d2 = ring_distance(ring_offset(x2, col), ring_offset(y2, row));
      frame->pixels[row * kFrameWidth + col] =
          ring_colour(ring_on(d1), ring_on(d2), colour1, colour2, colour3);
    }
  }
}

namespace {

// A byte mask of 16 pixels spread to four registers of dword masks.
void ring_spread_mask(__m128i m, __m128i out[4]) {
  const __m128i lo = _mm_unpacklo_epi8(m, m);
  const __m128i hi = _mm_unpackhi_epi8(m, m);
  out[0] = _mm_unpacklo_epi16(lo, lo);
  out[1] = _mm_unpackhi_epi16(lo, lo);
  out[2] = _mm_unpacklo_epi16(hi, hi);
  out[3] = _mm_unpackhi_epi16(hi, hi);
}

}  // namespace

void draw_rings(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour1, uint32_t colour2,
                uint32_t colour3, FrameBuffer* frame) {
  if (!ring_centre_in_reach(x1, y1) || !ring_centre_in_reach(x2, y2)) {
    draw_rings_reference(x1, y1, x2, y2, colour1, colour2, colour3, frame);
    return;
  }
  // The four outcomes of the colour rule, one per pair of memberships.
  const __m128i only1 =
      _mm_set1_epi32(static_cast<int32_t>(ring_colour(true, false, colour1, colour2, colour3)));
  const __m128i only2 =
      _mm_set1_epi32(static_cast<int32_t>(ring_colour(false, true, colour1, colour2, colour3)));
  const __m128i both =
      _mm_set1_epi32(static_cast<int32_t>(ring_colour(true, true, colour1, colour2, colour3)));
  static_assert(kFrameWidth % 16 == 0, "rows are drawn in groups of 16 pixels");
  for (int32_t row = 0; row < kFrameHeight; ++row) {
    // Element col of these rows is the membership of frame pixel (col, row).
    const uint8_t* rings1 = g_ring_rows[ring_offset(y1, row)] + (kRingReachX - x1);
    const uint8_t* rings2 = g_ring_rows[ring_offset(y2, row)] + (kRingReachX - x2);
    uint32_t* dst = frame->pixels + row * kFrameWidth;
    for (int32_t col = 0; col < kFrameWidth; col += 16) {
      const __m128i on1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rings1 + col));
      const __m128i on2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rings2 + col));
      __m128i sel1[4], sel2[4], sel3[4];
      ring_spread_mask(_mm_andnot_si128(on2, on1), sel1);
      ring_spread_mask(_mm_andnot_si128(on1, on2), sel2);
      ring_spread_mask(_mm_and_si128(on1, on2), sel3);
      for (int k = 0; k < 4; ++k) {
        const __m128i colour =
            _mm_or_si128(_mm_or_si128(_mm_and_si128(sel1[k], only1), _mm_and_si128(sel2[k], only2)),
                         _mm_and_si128(sel3[k], both));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + col + 4 * k), colour);
      }
    }
  }
}
