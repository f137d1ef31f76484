/*
 * Lays out one line of text with FreeType and either measures it or adds its glyph coverage into a
 * Mask. text_walk is the loop both share: it decodes characters, applies kerning and tracking, and
 * passes each rendered bitmap with its pixel position to a callback. text_width gives it a
 * callback that does nothing, and text_draw gives it one that adds up coverage. Each text_walk
 * call opens and closes its own library and face.
 */
#include "tools/assetgen/text_render.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Holds one library and face for a single text_walk; the destructor frees the face before the
// library that made it.
struct Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  Face(const char* path, int pixel_size) {
    if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FreeType failed to start");
    if (FT_New_Face(library, path, 0, &face) != 0)
      throw std::runtime_error(std::string("cannot open font ") + path);
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixel_size));
  }
  ~Face() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

// Walks the text glyph by glyph with kerning; calls draw(bitmap, left, top)
// for every rendered glyph when draw is given. Returns the advance.
template <typename Draw>
float text_walk(const TextStyle& style, const std::string& text, float x, float y, Draw draw) {
  Face f(style.font_path, style.pixel_size);
  float pen = std::round(x);
  FT_UInt previous = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // UTF-8 of one or two bytes covers every character the pictures use.
    unsigned ch = static_cast<unsigned char>(text[i]);
    // A lead byte 110xxxxx takes its low five bits plus the next byte's low six: 0xC3 0xA9 gives
    // (0x03 << 6) | 0x29 = 0xE9. Any other byte is used as its own code.
    if ((ch & 0xE0) == 0xC0 && i + 1 < text.size())
      ch = ((ch & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
    const FT_UInt glyph = FT_Get_Char_Index(f.face, ch);
    // Kerning comes in 26.6 fixed point, hence the division by 64. It is skipped for the first
    // glyph and for characters the face lacks (index 0).
    if (previous != 0 && glyph != 0 && FT_HAS_KERNING(f.face)) {
      FT_Vector kern;
      FT_Get_Kerning(f.face, previous, glyph, FT_KERNING_DEFAULT, &kern);
      pen += float(kern.x) / 64.0f;
    }
    // A glyph that fails to load or render leaves the pen and the kerning partner unchanged.
    if (FT_Load_Glyph(f.face, glyph, FT_LOAD_DEFAULT) != 0) continue;
    if (FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
    const FT_GlyphSlot g = f.face->glyph;
    draw(g->bitmap, int(std::lround(pen)) + g->bitmap_left, int(std::lround(y)) - g->bitmap_top);
    pen += float(g->advance.x) / 64.0f + style.tracking;
    previous = glyph;
  }
  // This drops the tracking added after the last glyph. The result is an end position, and a width
  // only when x is 0.
  return pen - style.tracking;
}

}  // namespace

float text_width(const TextStyle& style, const std::string& text) {
  return text_walk(style, text, 0.0f, 0.0f, [](const FT_Bitmap&, int, int) {});
}

float text_draw(Mask& m, const TextStyle& style, const std::string& text, float x, float y) {
  return text_walk(style, text, x, y, [&m](const FT_Bitmap& bitmap, int left, int top) {
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      for (unsigned col = 0; col < bitmap.width; ++col) {
        const int px = left + int(col), py = top + int(row);
        if (px < 0 || py < 0 || px >= m.width || py >= m.height) continue;
        float& cell = m.v[size_t(py) * size_t(m.width) + size_t(px)];
        // The coverage is the 8-bit grey value over 255; pitch is the byte stride of one bitmap
        // row.
        const float cover = float(bitmap.buffer[row * unsigned(bitmap.pitch) + col]) / 255.0f;
        cell = std::min(1.0f, cell + cover);  // glyphs that touch add up
      }
    }
  });
}

void text_draw_centred(Mask& m, const TextStyle& style, const std::string& text, float cx,
                       float y) {
  // This measures and then draws, opening the font twice. For example, cx 160 and width 51 give a
  // left edge of round(134.5) = 135.
  text_draw(m, style, text, std::round(cx - text_width(style, text) / 2.0f), y);
}

int text_fit(const TextStyle& style, const std::string& text, float width) {
  TextStyle s = style;
  // Tries sizes downward one pixel at a time; if nothing down to 7 fits, the loop stops at 6 and
  // returns 6, fitting or not.
  for (s.pixel_size = style.pixel_size; s.pixel_size > 6; --s.pixel_size)
    if (text_width(s, text) <= width) break;
  return s.pixel_size;
}
