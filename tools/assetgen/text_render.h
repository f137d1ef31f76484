#pragma once
// Text through FreeType: a line of text rendered into a coverage Mask.

#include <string>

#include "tools/assetgen/canvas.h"

struct TextStyle {
  const char* font_path;
  int pixel_size;
  float tracking = 0.0f;  // extra pixels between letters
};

// Width in pixels that text_draw would cover.
float text_width(const TextStyle& style, const std::string& text);
// Draws the text into m, its left end at x, its baseline at y (both rounded
// to whole pixels so that stems stay crisp); returns the pen's end position.
float text_draw(Mask& m, const TextStyle& style, const std::string& text, float x, float y);
// Centred on cx.
void text_draw_centred(Mask& m, const TextStyle& style, const std::string& text, float cx, float y);
// Largest pixel size at which the text fits within width.
int text_fit(const TextStyle& style, const std::string& text, float width);
