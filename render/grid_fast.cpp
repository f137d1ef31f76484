// The warp grid's fast forms: four (SSE2) or eight (AVX2) cells at a time,
// each the same bits as grid_render_reference, and grid_render, which takes
// the widest the processor runs.
#include <immintrin.h>

#include "render/grid.h"
#include "render/grid_cells.h"

namespace {

// The cell-by-cell walk without divisions in the wrap: the fast forms'
// fallback for textures too large for their 16-bit index.
void grid_render_scalar(const WarpGrid* grid, FrameBuffer* frame) {
  grid_render_cells<grid_wrap_fast>(grid, frame);
}

// The fast forms work on 4 (SSE2) or 8 (AVX2) horizontally adjacent cells at
// once, one lane each, walking the same pixel row of all of them. Neighbouring
// cells share an edge: the right edge of cell j is the left edge of cell
// j + 1, starting from the same node and stepping by the same quotient, so one
// array of edge values per node column serves both and holds exactly the
// values the per-cell reference computes. Every float operation is the
// reference's own operation on the same operands (additions and divisions are
// correctly rounded in SIMD as in scalar code), so the results are the same
// bits.
constexpr int32_t kGridMaxLanes = 8;
constexpr int32_t kGridMaxNodeColumns = kFrameWidth + 1;
// Whole groups of cells, plus one group of slack for the right edge of the
// last group.
constexpr int32_t kGridEdgeSlots =
    (kGridMaxNodeColumns - 1 + kGridMaxLanes - 1) / kGridMaxLanes * kGridMaxLanes + kGridMaxLanes;
// The texture index tv * width + tu is formed with 16-bit multiplications
// (SSE2), and must fit in 31 bits (both).
constexpr uint32_t kGridMaxFastTextureSide = 32767;

bool grid_render_fast_fits(const WarpGrid* grid) {
  return grid->texture->width <= kGridMaxFastTextureSide &&
         grid->texture->height <= kGridMaxFastTextureSide &&
         grid->node_columns <= kGridMaxNodeColumns;
}

// Edge values and their per-row steps by node column, for one row of cells.
// The slots past the last node stay 0: lanes beyond the last cell compute
// harmless values (always wrapped into the texture) and are never stored.
struct GridEdges {
  alignas(32) float u[kGridEdgeSlots];
  alignas(32) float v[kGridEdgeSlots];
  alignas(32) float s[kGridEdgeSlots];
  alignas(32) float step_u[kGridEdgeSlots];
  alignas(32) float step_v[kGridEdgeSlots];
  alignas(32) float step_s[kGridEdgeSlots];
  // The same values again one node column on (right_u[j] is u[j + 1]), kept
  // by the same additions, so that the right edges of a group of cells are an
  // aligned load, not an unaligned one over values just stored.
  alignas(32) float right_u[kGridEdgeSlots];
  alignas(32) float right_v[kGridEdgeSlots];
  alignas(32) float right_s[kGridEdgeSlots];
};

// Inlined everywhere: in the AVX2 form a call to code built for SSE2 would
// pay for mixing the two instruction encodings.
[[gnu::always_inline]] inline void grid_edges_start(GridEdges* e, const WarpGrid* grid,
                                                    int32_t row) {
  const GridNode* top = grid->nodes + row * grid->node_columns;
  const GridNode* bottom = top + grid->node_columns;
  const float h = static_cast<float>(grid->cell_height);
  for (int32_t j = 0; j < grid->node_columns; ++j) {
    e->u[j] = static_cast<float>(top[j].u);
    e->v[j] = static_cast<float>(top[j].v);
    e->s[j] = static_cast<float>(top[j].shade);
    e->step_u[j] = grid_edge_step(top[j].u, bottom[j].u, h);
    e->step_v[j] = grid_edge_step(top[j].v, bottom[j].v, h);
    e->step_s[j] = grid_edge_step(top[j].shade, bottom[j].shade, h);
  }
  for (int32_t j = 0; j + 1 < grid->node_columns; ++j) {
    e->right_u[j] = e->u[j + 1];
    e->right_v[j] = e->v[j + 1];
    e->right_s[j] = e->s[j + 1];
  }
}

[[gnu::always_inline]] inline void grid_edges_advance(GridEdges* e, int32_t node_columns) {
  for (int32_t j = 0; j < node_columns; ++j) {
    e->u[j] += e->step_u[j];
    e->v[j] += e->step_v[j];
    e->s[j] += e->step_s[j];
  }
  for (int32_t j = 0; j + 1 < node_columns; ++j) {
    e->right_u[j] += e->step_u[j + 1];
    e->right_v[j] += e->step_v[j + 1];
    e->right_s[j] += e->step_s[j + 1];
  }
}

// One coordinate for four lanes: mirrored when negative, then wrapped, for
// values in (-size, 2 * size), where one subtraction replaces the remainder.
__m128i grid_wrap4(__m128i t, __m128i size, __m128i size_less_one) {
  const __m128i negative = _mm_srai_epi32(t, 31);
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(t, negative), negative);
  const __m128i mirrored = _mm_add_epi32(magnitude, _mm_and_si128(size, negative));
  const __m128i past = _mm_cmpgt_epi32(mirrored, size_less_one);
  return _mm_sub_epi32(mirrored, _mm_and_si128(size, past));
}

// Lanes whose coordinate lies in (-size, 2 * size), as a mask.
__m128i grid_wrap4_in_reach(__m128i t, __m128i negative_size, __m128i twice_size) {
  return _mm_and_si128(_mm_cmpgt_epi32(t, negative_size), _mm_cmplt_epi32(t, twice_size));
}

// The two-multiplication shade for four texels, in 16-bit lanes: a channel
// times (shade + 2) is at most 255 * 257 = 65535, exact in 16 bits, and its
// high byte is what is kept.
__m128i grid_shade4(__m128i texels, __m128i ts) {
  const __m128i zero = _mm_setzero_si128();
  __m128i m = _mm_packs_epi32(ts, ts);  // saturation keeps the order of values
  m = _mm_min_epi16(_mm_max_epi16(m, zero), _mm_set1_epi16(255));
  m = _mm_add_epi16(m, _mm_set1_epi16(2));
  const __m128i mm = _mm_unpacklo_epi16(m, m);
  const __m128i m_lo = _mm_unpacklo_epi32(mm, mm);
  const __m128i m_hi = _mm_unpackhi_epi32(mm, mm);
  const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(texels, zero), m_lo), 8);
  const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(texels, zero), m_hi), 8);
  return _mm_and_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(0x00FFFFFF));
}

// Texture indices of lanes that are out of the fast wrap's reach, one lane at
// a time with the remainder.
template <int32_t kLanes>
[[gnu::always_inline]] inline void grid_index_by_lane(const int32_t* lane_u, const int32_t* lane_v,
                                                      const Image* texture, int32_t* index) {
  for (int32_t l = 0; l < kLanes; ++l) {
    index[l] = static_cast<int32_t>(grid_wrap(lane_v[l], texture->height) * texture->width +
                                    grid_wrap(lane_u[l], texture->width));
  }
}

}  // namespace

namespace {

// The texture and its sizes in four lanes, for the SSE2 form.
struct GridTexture4 {
  const uint32_t* texels;
  const Image* texture;
  __m128i width, height, width_less_one, height_less_one;
  __m128i width_negative, height_negative, width_twice, height_twice;
};

GridTexture4 grid_texture4_make(const Image* texture) {
  GridTexture4 tex;
  tex.texture = texture;
  tex.texels = static_cast<const uint32_t*>(texture->pixels);
  tex.width = _mm_set1_epi32(static_cast<int32_t>(texture->width));
  tex.height = _mm_set1_epi32(static_cast<int32_t>(texture->height));
  tex.width_less_one = _mm_sub_epi32(tex.width, _mm_set1_epi32(1));
  tex.height_less_one = _mm_sub_epi32(tex.height, _mm_set1_epi32(1));
  tex.width_negative = _mm_sub_epi32(_mm_setzero_si128(), tex.width);
  tex.height_negative = _mm_sub_epi32(_mm_setzero_si128(), tex.height);
  tex.width_twice = _mm_add_epi32(tex.width, tex.width);
  tex.height_twice = _mm_add_epi32(tex.height, tex.height);
  return tex;
}

// Texture indices of four lanes: wrapped in the lanes when every coordinate
// is within reach, else lane by lane with the remainder.
[[gnu::always_inline]] inline __m128i grid_index4(__m128i tu, __m128i tv, const GridTexture4& tex) {
  const __m128i in_reach =
      _mm_and_si128(grid_wrap4_in_reach(tu, tex.width_negative, tex.width_twice),
                    grid_wrap4_in_reach(tv, tex.height_negative, tex.height_twice));
  if (_mm_movemask_ps(_mm_castsi128_ps(in_reach)) == 0xF) {
    const __m128i wu = grid_wrap4(tu, tex.width, tex.width_less_one);
    const __m128i wv = grid_wrap4(tv, tex.height, tex.height_less_one);
    // wv and width below 32768: the 16-bit product is exact.
    return _mm_add_epi32(_mm_madd_epi16(wv, tex.width), wu);
  }
  alignas(16) int32_t lane_u[4], lane_v[4], lane_index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane_u), tu);
  _mm_store_si128(reinterpret_cast<__m128i*>(lane_v), tv);
  grid_index_by_lane<4>(lane_u, lane_v, tex.texture, lane_index);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(lane_index));
}

// One pixel row of a group of four cells: lane l draws the row's cw pixels of
// cell l, starting at dst + l * cw.
[[gnu::always_inline]] inline void grid_row4(__m128 u, __m128 v, __m128 s, __m128 du, __m128 dv,
                                             __m128 ds, int32_t cw, int32_t lanes,
                                             const GridTexture4& tex, uint32_t* dst) {
  for (int32_t px = 0; px < cw; ++px) {
    // Step first, then sample: a row covers (left, right].
    u = _mm_add_ps(u, du);
    v = _mm_add_ps(v, dv);
    s = _mm_add_ps(s, ds);
    const __m128i index = grid_index4(_mm_cvttps_epi32(u), _mm_cvttps_epi32(v), tex);
    // Lanes are taken out through registers: a wide store read back in
    // words would stall on store forwarding.
    const uint32_t* texels = tex.texels;
    const __m128i t = _mm_setr_epi32(
        static_cast<int32_t>(texels[_mm_cvtsi128_si32(index)]),
        static_cast<int32_t>(texels[_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 1))]),
        static_cast<int32_t>(texels[_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 2))]),
        static_cast<int32_t>(texels[_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 3))]));
    const __m128i shaded = grid_shade4(t, _mm_cvttps_epi32(s));
    if (lanes == 4) {
      uint32_t* d = dst + px;
      d[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(shaded));
      d[cw] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(shaded, 1)));
      d[2 * cw] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(shaded, 2)));
      d[3 * cw] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(shaded, 3)));
    } else {
      alignas(16) uint32_t out[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(out), shaded);
      for (int32_t l = 0; l < lanes; ++l) dst[l * cw + px] = out[l];
    }
  }
}

}  // namespace

void grid_render_sse2(const WarpGrid* grid, FrameBuffer* frame) {
  if (!grid_render_fast_fits(grid)) {
    grid_render_scalar(grid, frame);
    return;
  }
  constexpr int32_t kLanes = 4;
  const GridTexture4 tex = grid_texture4_make(grid->texture);
  const int32_t cw = grid->cell_width;
  const __m128 w4 = _mm_set1_ps(static_cast<float>(cw));
  const int32_t cells = grid->node_columns - 1;
  const int32_t groups = (cells + kLanes - 1) / kLanes;
  GridEdges e = {};

  for (int32_t i = 0; i + 1 < grid->node_rows; ++i) {
    grid_edges_start(&e, grid, i);
    uint32_t* row_dst =
        frame->pixels + (grid->origin_y + i * grid->cell_height) * kFrameWidth + grid->origin_x;
    for (int32_t py = 0; py < grid->cell_height; ++py, row_dst += kFrameWidth) {
      for (int32_t g = 0; g < groups; ++g) {
        const int32_t j0 = g * kLanes;
        const __m128 ul = _mm_load_ps(e.u + j0), vl = _mm_load_ps(e.v + j0);
        const __m128 sl = _mm_load_ps(e.s + j0);
        const __m128 du = _mm_div_ps(_mm_sub_ps(_mm_load_ps(e.right_u + j0), ul), w4);
        const __m128 dv = _mm_div_ps(_mm_sub_ps(_mm_load_ps(e.right_v + j0), vl), w4);
        const __m128 ds = _mm_div_ps(_mm_sub_ps(_mm_load_ps(e.right_s + j0), sl), w4);
        const int32_t lanes = cells - j0 < kLanes ? cells - j0 : kLanes;
        grid_row4(ul, vl, sl, du, dv, ds, cw, lanes, tex, row_dst + j0 * cw);
      }
      grid_edges_advance(&e, grid->node_columns);
    }
  }
}

namespace {

// Helpers of the AVX2 form are inlined into it, so that no call passes
// 256-bit values through memory.
#define QUANDREL_AVX2 __attribute__((target("avx2"), always_inline)) inline
#define QUANDREL_AVX2_ENTRY __attribute__((target("avx2")))

QUANDREL_AVX2 __m256i grid_wrap8(__m256i t, __m256i size, __m256i size_less_one) {
  const __m256i negative = _mm256_srai_epi32(t, 31);
  const __m256i mirrored = _mm256_add_epi32(_mm256_abs_epi32(t), _mm256_and_si256(size, negative));
  const __m256i past = _mm256_cmpgt_epi32(mirrored, size_less_one);
  return _mm256_sub_epi32(mirrored, _mm256_and_si256(size, past));
}

QUANDREL_AVX2 __m256i grid_wrap8_in_reach(__m256i t, __m256i negative_size, __m256i twice_size) {
  return _mm256_and_si256(_mm256_cmpgt_epi32(t, negative_size), _mm256_cmpgt_epi32(twice_size, t));
}

// As grid_shade4; the unpacks work within each 128-bit half, and the shade
// spreads the same way, so each texel meets its own shade.
QUANDREL_AVX2 __m256i grid_shade8(__m256i texels, __m256i ts) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i m = _mm256_packs_epi32(ts, ts);
  m = _mm256_min_epi16(_mm256_max_epi16(m, zero), _mm256_set1_epi16(255));
  m = _mm256_add_epi16(m, _mm256_set1_epi16(2));
  const __m256i mm = _mm256_unpacklo_epi16(m, m);
  const __m256i m_lo = _mm256_unpacklo_epi32(mm, mm);
  const __m256i m_hi = _mm256_unpackhi_epi32(mm, mm);
  const __m256i lo =
      _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(texels, zero), m_lo), 8);
  const __m256i hi =
      _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(texels, zero), m_hi), 8);
  return _mm256_and_si256(_mm256_packus_epi16(lo, hi), _mm256_set1_epi32(0x00FFFFFF));
}

}  // namespace

bool grid_render_avx2_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

namespace {

// How the texture coordinates of one pixel row of a group of cells need to
// be brought into the texture. Along a row each lane's coordinate moves one
// way only (adding a step of one sign to a float never moves it back), and so
// does its truncation, so the first and last pixels bound the whole row.
enum class GridRowWrap {
  kInside,  // every coordinate already inside the texture
  kNear,    // within one texture size of it: mirror and one subtraction
  kAny,     // anything: checked pixel by pixel, remainders where needed
};

struct GridTexture8 {
  const int* texels;
  const Image* texture;
  __m256i width, height, width_less_one, height_less_one;
  __m256i width_negative, height_negative, width_twice, height_twice;
};

QUANDREL_AVX2 GridTexture8 grid_texture8_make(const Image* texture) {
  GridTexture8 tex;
  tex.texture = texture;
  tex.texels = static_cast<const int*>(texture->pixels);
  tex.width = _mm256_set1_epi32(static_cast<int32_t>(texture->width));
  tex.height = _mm256_set1_epi32(static_cast<int32_t>(texture->height));
  tex.width_less_one = _mm256_sub_epi32(tex.width, _mm256_set1_epi32(1));
  tex.height_less_one = _mm256_sub_epi32(tex.height, _mm256_set1_epi32(1));
  tex.width_negative = _mm256_sub_epi32(_mm256_setzero_si256(), tex.width);
  tex.height_negative = _mm256_sub_epi32(_mm256_setzero_si256(), tex.height);
  tex.width_twice = _mm256_add_epi32(tex.width, tex.width);
  tex.height_twice = _mm256_add_epi32(tex.height, tex.height);
  return tex;
}

QUANDREL_AVX2 bool grid_all8(__m256i mask) {
  return _mm256_movemask_ps(_mm256_castsi256_ps(mask)) == 0xFF;
}

QUANDREL_AVX2 GridRowWrap grid_row_wrap8(__m256i tu_first, __m256i tu_last, __m256i tv_first,
                                         __m256i tv_last, const GridTexture8& tex) {
  const __m256i u_low = _mm256_min_epi32(tu_first, tu_last);
  const __m256i u_high = _mm256_max_epi32(tu_first, tu_last);
  const __m256i v_low = _mm256_min_epi32(tv_first, tv_last);
  const __m256i v_high = _mm256_max_epi32(tv_first, tv_last);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i inside = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpgt_epi32(tex.width, u_high),
                       _mm256_cmpgt_epi32(tex.height, v_high)),
      _mm256_andnot_si256(
          _mm256_or_si256(_mm256_cmpgt_epi32(zero, u_low), _mm256_cmpgt_epi32(zero, v_low)),
          _mm256_set1_epi32(-1)));
  if (grid_all8(inside)) return GridRowWrap::kInside;
  const __m256i near =
      _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(u_low, tex.width_negative),
                                        _mm256_cmpgt_epi32(tex.width_twice, u_high)),
                       _mm256_and_si256(_mm256_cmpgt_epi32(v_low, tex.height_negative),
                                        _mm256_cmpgt_epi32(tex.height_twice, v_high)));
  return grid_all8(near) ? GridRowWrap::kNear : GridRowWrap::kAny;
}

template <GridRowWrap kWrap>
QUANDREL_AVX2 __m256i grid_index8(__m256i tu, __m256i tv, const GridTexture8& tex) {
  // Rows and the width below 32768: one 16-bit multiplication is exact.
  if constexpr (kWrap == GridRowWrap::kInside) {
    return _mm256_add_epi32(_mm256_madd_epi16(tv, tex.width), tu);
  } else if constexpr (kWrap == GridRowWrap::kNear) {
    const __m256i wu = grid_wrap8(tu, tex.width, tex.width_less_one);
    const __m256i wv = grid_wrap8(tv, tex.height, tex.height_less_one);
    return _mm256_add_epi32(_mm256_madd_epi16(wv, tex.width), wu);
  } else {
    const __m256i near =
        _mm256_and_si256(grid_wrap8_in_reach(tu, tex.width_negative, tex.width_twice),
                         grid_wrap8_in_reach(tv, tex.height_negative, tex.height_twice));
    if (grid_all8(near)) return grid_index8<GridRowWrap::kNear>(tu, tv, tex);
    alignas(32) int32_t lane_u[8], lane_v[8], lane_index[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane_u), tu);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane_v), tv);
    grid_index_by_lane<8>(lane_u, lane_v, tex.texture, lane_index);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lane_index));
  }
}

// Pixel px + 1 of one pixel row of a group of eight cells, one lane each,
// after stepping u, v and s.
template <GridRowWrap kWrap>
QUANDREL_AVX2 __m256i grid_step8(__m256* u, __m256* v, __m256* s, __m256 du, __m256 dv, __m256 ds,
                                 const GridTexture8& tex) {
  // Step first, then sample: a row covers (left, right].
  *u = _mm256_add_ps(*u, du);
  *v = _mm256_add_ps(*v, dv);
  *s = _mm256_add_ps(*s, ds);
  const __m256i index = grid_index8<kWrap>(_mm256_cvttps_epi32(*u), _mm256_cvttps_epi32(*v), tex);
  const __m256i t = _mm256_i32gather_epi32(tex.texels, index, 4);
  return grid_shade8(t, _mm256_cvttps_epi32(*s));
}

// Eight pixels of eight cells (r[k] holds pixel k of every cell) turned into
// eight runs of pixels (r[l] holds the eight pixels of cell l).
QUANDREL_AVX2 void grid_transpose8(__m256i r[8]) {
  __m256i t[8], q[8];
  for (int k = 0; k < 8; k += 2) {
    t[k] = _mm256_unpacklo_epi32(r[k], r[k + 1]);
    t[k + 1] = _mm256_unpackhi_epi32(r[k], r[k + 1]);
  }
  for (int k = 0; k < 8; k += 4) {
    q[k] = _mm256_unpacklo_epi64(t[k], t[k + 2]);
    q[k + 1] = _mm256_unpackhi_epi64(t[k], t[k + 2]);
    q[k + 2] = _mm256_unpacklo_epi64(t[k + 1], t[k + 3]);
    q[k + 3] = _mm256_unpackhi_epi64(t[k + 1], t[k + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    r[k] = _mm256_permute2x128_si256(q[k], q[k + 4], 0x20);
    r[k + 4] = _mm256_permute2x128_si256(q[k], q[k + 4], 0x31);
  }
}

// One pixel row of a group of eight cells: lane l draws the row's cw pixels
// of cell l, starting at dst + l * cw. Runs of eight pixels are gathered in
// registers and written eight to a store; the rest go one lane at a time.
template <GridRowWrap kWrap>
QUANDREL_AVX2 void grid_row8(__m256 u, __m256 v, __m256 s, __m256 du, __m256 dv, __m256 ds,
                             int32_t cw, int32_t lanes, const GridTexture8& tex, uint32_t* dst) {
  int32_t px = 0;
  for (; px + 8 <= cw; px += 8) {
    __m256i run[8];
    for (int k = 0; k < 8; ++k) run[k] = grid_step8<kWrap>(&u, &v, &s, du, dv, ds, tex);
    grid_transpose8(run);
    for (int32_t l = 0; l < lanes; ++l) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + l * cw + px), run[l]);
    }
  }
  for (; px < cw; ++px) {
    const __m256i shaded = grid_step8<kWrap>(&u, &v, &s, du, dv, ds, tex);
    if (lanes == 8) {
      const __m128i lo = _mm256_castsi256_si128(shaded);
      const __m128i hi = _mm256_extracti128_si256(shaded, 1);
      uint32_t* d = dst + px;
      // Lanes are taken out through registers (see the SSE2 form).
      d[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(lo));
      d[cw] = static_cast<uint32_t>(_mm_extract_epi32(lo, 1));
      d[2 * cw] = static_cast<uint32_t>(_mm_extract_epi32(lo, 2));
      d[3 * cw] = static_cast<uint32_t>(_mm_extract_epi32(lo, 3));
      d[4 * cw] = static_cast<uint32_t>(_mm_cvtsi128_si32(hi));
      d[5 * cw] = static_cast<uint32_t>(_mm_extract_epi32(hi, 1));
      d[6 * cw] = static_cast<uint32_t>(_mm_extract_epi32(hi, 2));
      d[7 * cw] = static_cast<uint32_t>(_mm_extract_epi32(hi, 3));
    } else {
      alignas(32) uint32_t out[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(out), shaded);
      for (int32_t l = 0; l < lanes; ++l) dst[l * cw + px] = out[l];
    }
  }
}

}  // namespace

QUANDREL_AVX2_ENTRY void grid_render_avx2(const WarpGrid* grid, FrameBuffer* frame) {
  if (!grid_render_fast_fits(grid)) {
    grid_render_scalar(grid, frame);
    return;
  }
  constexpr int32_t kLanes = 8;
  const GridTexture8 tex = grid_texture8_make(grid->texture);
  const int32_t cw = grid->cell_width;
  const __m256 w8 = _mm256_set1_ps(static_cast<float>(cw));
  const int32_t cells = grid->node_columns - 1;
  const int32_t groups = (cells + kLanes - 1) / kLanes;
  GridEdges e = {};

  for (int32_t i = 0; i + 1 < grid->node_rows; ++i) {
    grid_edges_start(&e, grid, i);
    uint32_t* row_dst =
        frame->pixels + (grid->origin_y + i * grid->cell_height) * kFrameWidth + grid->origin_x;
    for (int32_t py = 0; py < grid->cell_height; ++py, row_dst += kFrameWidth) {
      for (int32_t g = 0; g < groups; ++g) {
        const int32_t j0 = g * kLanes;
        const __m256 ul = _mm256_load_ps(e.u + j0), vl = _mm256_load_ps(e.v + j0);
        const __m256 sl = _mm256_load_ps(e.s + j0);
        const __m256 du = _mm256_div_ps(_mm256_sub_ps(_mm256_load_ps(e.right_u + j0), ul), w8);
        const __m256 dv = _mm256_div_ps(_mm256_sub_ps(_mm256_load_ps(e.right_v + j0), vl), w8);
        const __m256 ds = _mm256_div_ps(_mm256_sub_ps(_mm256_load_ps(e.right_s + j0), sl), w8);
        // The row's first and last coordinates, by the same additions the
        // row makes, choose how much wrapping it needs.
        const __m256 u_first = _mm256_add_ps(ul, du), v_first = _mm256_add_ps(vl, dv);
        __m256 u_last = u_first, v_last = v_first;
        for (int32_t px = 1; px < cw; ++px) {
          u_last = _mm256_add_ps(u_last, du);
          v_last = _mm256_add_ps(v_last, dv);
        }
        const GridRowWrap wrap =
            grid_row_wrap8(_mm256_cvttps_epi32(u_first), _mm256_cvttps_epi32(u_last),
                           _mm256_cvttps_epi32(v_first), _mm256_cvttps_epi32(v_last), tex);
        const int32_t lanes = cells - j0 < kLanes ? cells - j0 : kLanes;
        uint32_t* dst = row_dst + j0 * cw;
        switch (wrap) {
          case GridRowWrap::kInside:
            grid_row8<GridRowWrap::kInside>(ul, vl, sl, du, dv, ds, cw, lanes, tex, dst);
            break;
          case GridRowWrap::kNear:
            grid_row8<GridRowWrap::kNear>(ul, vl, sl, du, dv, ds, cw, lanes, tex, dst);
            break;
          case GridRowWrap::kAny:
            grid_row8<GridRowWrap::kAny>(ul, vl, sl, du, dv, ds, cw, lanes, tex, dst);
            break;
        }
      }
      grid_edges_advance(&e, grid->node_columns);
    }
  }
}

void grid_render(const WarpGrid* grid, FrameBuffer* frame) {
  if (grid_render_avx2_available()) {
    grid_render_avx2(grid, frame);
  } else {
    grid_render_sse2(grid, frame);
  }
}
