// Images, the one blend rule, the two blits and the crossfade.
//
// Every operation here comes twice: a plain per-pixel form (the reference) and
// a form that works on four pixels at a time with SSE2 (baseline on x86-64).
// The fast form spreads each pixel's channels over 16-bit lanes, which gives
// the same per-channel floors as the two-multiplication blend: a channel times
// a weight of at most 256 is at most 65280, so a 16-bit product is exact and
// its high byte is exactly what is kept of the 32-bit product.

#include "render/image.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

uint32_t blend_pixel(uint32_t p, uint32_t q, uint32_t w) {
  const uint32_t a = 256 - w;  // weight of p
  const uint32_t b = w + 1;    // weight of q; a + b = 257
  // The masks drop each weighted channel's low byte (its fraction) before the
  // sum, so no channel can carry into its neighbour.
  const uint32_t pw = (((p & 0x00FF00FF) * a) & 0xFF00FF00) | (((p & 0x0000FF00) * a) & 0x00FF0000);
  const uint32_t qw = (((q & 0x00FF00FF) * b) & 0xFF00FF00) | (((q & 0x0000FF00) * b) & 0x00FF0000);
  return (pw + qw) >> 8;
}

namespace {

// The drawn area of an image at (x, y): image columns [col_begin, col_end) and
// rows [row_begin, row_end). Empty when nothing is drawn.
struct BlitSpan {
  int32_t col_begin;
  int32_t col_end;
  int32_t row_begin;
  int32_t row_end;
};

bool blit_span_clip(const Image* image, int32_t x, int32_t y, BlitSpan* span) {
  if (x > kFrameWidth - 1 || y > kFrameHeight - 1) return false;
  // 64-bit: 320 - x and the image's size must not wrap for far-left positions.
  const int64_t col_begin = std::max<int64_t>(0, -int64_t{x});
  const int64_t col_end = std::min<int64_t>(image->width, int64_t{kFrameWidth} - x);
  const int64_t row_begin = std::max<int64_t>(0, -int64_t{y});
  const int64_t row_end = std::min<int64_t>(image->height, int64_t{kFrameHeight} - y);
  if (col_begin >= col_end || row_begin >= row_end) return false;
  span->col_begin = static_cast<int32_t>(col_begin);
  span->col_end = static_cast<int32_t>(col_end);
  span->row_begin = static_cast<int32_t>(row_begin);
  span->row_end = static_cast<int32_t>(row_end);
  return true;
}

// Frame pixel under image pixel (col, row) of an image placed at (x, y).
uint32_t* blit_frame_pixel(FrameBuffer* frame, int32_t x, int32_t y, int32_t col, int32_t row) {
  return frame->pixels + (y + row) * kFrameWidth + (x + col);
}

// Exchanges the red and blue bytes of an RGBA word: 0xAABBGGRR -> 0xAARRGGBB.
uint32_t rgba_swap_red_blue(uint32_t s) {
  return (s & 0xFF00FF00) | ((s & 0xFF) << 16) | ((s >> 16) & 0xFF);
}

// Four frame pixels p blended with four pixels q, the weights given per 16-bit
// lane: a_lo/b_lo for pixels 0 and 1, a_hi/b_hi for pixels 2 and 3.
__m128i blend4(__m128i p, __m128i q, __m128i a_lo, __m128i a_hi, __m128i b_lo, __m128i b_hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i p_lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), a_lo), 8);
  const __m128i p_hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), a_hi), 8);
  const __m128i q_lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(q, zero), b_lo), 8);
  const __m128i q_hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(q, zero), b_hi), 8);
  // Each channel sum is at most 255 (a + b = 257), so the pack never saturates.
  const __m128i sum = _mm_packus_epi16(_mm_add_epi16(p_lo, q_lo), _mm_add_epi16(p_hi, q_hi));
  return _mm_and_si128(sum, _mm_set1_epi32(0x00FFFFFF));
}

// The same shuffle of the four 16-bit lanes of both pixels in a register.
template <int kOrder>
__m128i shuffle_pixel_lanes(__m128i v) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, kOrder), kOrder);
}

__m128i load4(const void* src) {
  return _mm_loadu_si128(static_cast<const __m128i*>(src));
}
void store4(void* dst, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(dst), v);
}

}  // namespace

void blit_tinted_mask_reference(const Image* image, int32_t x, int32_t y, uint32_t colour,
                                FrameBuffer* frame) {
  BlitSpan span;
  if (!blit_span_clip(image, x, y, &span)) return;
  const uint8_t* mask = static_cast<const uint8_t*>(image->pixels);
  for (int32_t row = span.row_begin; row < span.row_end; ++row) {
    for (int32_t col = span.col_begin; col < span.col_end; ++col) {
      uint32_t* dst = blit_frame_pixel(frame, x, y, col, row);
      *dst = blend_pixel(*dst, colour, mask[size_t{uint32_t(row)} * image->width + uint32_t(col)]);
    }
  }
}

void blit_tinted_mask(const Image* image, int32_t x, int32_t y, uint32_t colour,
                      FrameBuffer* frame) {
  BlitSpan span;
  if (!blit_span_clip(image, x, y, &span)) return;
  const uint8_t* mask = static_cast<const uint8_t*>(image->pixels);
  const __m128i q = _mm_set1_epi32(static_cast<int32_t>(colour));
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  const __m128i full = _mm_set1_epi16(256);
  const int32_t count = span.col_end - span.col_begin;
  for (int32_t row = span.row_begin; row < span.row_end; ++row) {
    const uint8_t* src = mask + size_t{uint32_t(row)} * image->width + uint32_t(span.col_begin);
    uint32_t* dst = blit_frame_pixel(frame, x, y, span.col_begin, row);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
      uint32_t m4;
      std::memcpy(&m4, src + i, 4);
      // Coverage of pixel k spread over the four lanes of pixel k.
      const __m128i m16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(m4)), zero);
      const __m128i mm = _mm_unpacklo_epi16(m16, m16);
      const __m128i w_lo = _mm_unpacklo_epi32(mm, mm);
      const __m128i w_hi = _mm_unpackhi_epi32(mm, mm);
      const __m128i p = load4(dst + i);
      store4(dst + i, blend4(p, q, _mm_sub_epi16(full, w_lo), _mm_sub_epi16(full, w_hi),
                             _mm_add_epi16(w_lo, one), _mm_add_epi16(w_hi, one)));
    }
    for (; i < count; ++i) dst[i] = blend_pixel(dst[i], colour, src[i]);
  }
}

void blit_rgba_image_reference(const Image* image, int32_t x, int32_t y, FrameBuffer* frame) {
  BlitSpan span;
  if (!blit_span_clip(image, x, y, &span)) return;
  const uint32_t* pixels = static_cast<const uint32_t*>(image->pixels);
  for (int32_t row = span.row_begin; row < span.row_end; ++row) {
    for (int32_t col = span.col_begin; col < span.col_end; ++col) {
      const uint32_t s = pixels[size_t{uint32_t(row)} * image->width + uint32_t(col)];
      uint32_t* dst = blit_frame_pixel(frame, x, y, col, row);
      *dst = blend_pixel(*dst, rgba_swap_red_blue(s), s >> 24);
    }
  }
}

void blit_rgba_image(const Image* image, int32_t x, int32_t y, FrameBuffer* frame) {
  BlitSpan span;
  if (!blit_span_clip(image, x, y, &span)) return;
  const uint32_t* pixels = static_cast<const uint32_t*>(image->pixels);
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  const __m128i full = _mm_set1_epi16(256);
  const int32_t count = span.col_end - span.col_begin;
  for (int32_t row = span.row_begin; row < span.row_end; ++row) {
    const uint32_t* src = pixels + size_t{uint32_t(row)} * image->width + uint32_t(span.col_begin);
    uint32_t* dst = blit_frame_pixel(frame, x, y, span.col_begin, row);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
      const __m128i s = load4(src + i);
      const __m128i s_lo = _mm_unpacklo_epi8(s, zero);  // R G B A of pixels 0, 1
      const __m128i s_hi = _mm_unpackhi_epi8(s, zero);  // R G B A of pixels 2, 3
      // Lanes 0 and 2 of each pixel exchanged: R G B A -> B G R A, frame order.
      const __m128i q_lo = shuffle_pixel_lanes<_MM_SHUFFLE(3, 0, 1, 2)>(s_lo);
      const __m128i q_hi = shuffle_pixel_lanes<_MM_SHUFFLE(3, 0, 1, 2)>(s_hi);
      // Alpha (lane 3) spread over all four lanes of its pixel.
      const __m128i w_lo = shuffle_pixel_lanes<_MM_SHUFFLE(3, 3, 3, 3)>(s_lo);
      const __m128i w_hi = shuffle_pixel_lanes<_MM_SHUFFLE(3, 3, 3, 3)>(s_hi);
      const __m128i q = _mm_packus_epi16(q_lo, q_hi);
      const __m128i p = load4(dst + i);
      store4(dst + i, blend4(p, q, _mm_sub_epi16(full, w_lo), _mm_sub_epi16(full, w_hi),
                             _mm_add_epi16(w_lo, one), _mm_add_epi16(w_hi, one)));
    }
    for (; i < count; ++i) dst[i] = blend_pixel(dst[i], rgba_swap_red_blue(src[i]), src[i] >> 24);
  }
}

void crossfade_frames_reference(const FrameBuffer* from, const FrameBuffer* to, int32_t level,
                                FrameBuffer* out) {
  for (int32_t i = 0; i < kFramePixels; ++i) {
    out->pixels[i] = blend_pixel(from->pixels[i], to->pixels[i], static_cast<uint32_t>(level));
  }
}

void crossfade_frames(const FrameBuffer* from, const FrameBuffer* to, int32_t level,
                      FrameBuffer* out) {
  static_assert(kFramePixels % 4 == 0, "the crossfade works in groups of four pixels");
  const __m128i a = _mm_set1_epi16(static_cast<int16_t>(256 - level));
  const __m128i b = _mm_set1_epi16(static_cast<int16_t>(level + 1));
  // Each group is read from both inputs before it is written, so out may be
  // either input.
  for (int32_t i = 0; i < kFramePixels; i += 4) {
    const __m128i p = load4(from->pixels + i);
    const __m128i q = load4(to->pixels + i);
    store4(out->pixels + i, blend4(p, q, a, a, b, b));
  }
}
