/*
 * Renders PNG previews of the generated pictures: each picture alone, a three-by-three contact
 * sheet, and five whole 320 x 240 scenes. Everything is composited into a Frame of packed
 * 0x00RRGGBB pixels. draw_picture picks the mask path or the RGBA path, and both blend through the
 * same integer blend. frame_write unpacks a frame to RGB bytes for png_file_write. The single
 * frames are kept so the sheet can copy them, and each scene starts from a rings or wave
 * background with pictures layered on in call order.
 */
#include "tools/assetgen/previews.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "tools/assetgen/canvas.h"
#include "tools/assetgen/png_file.h"
#include "tools/assetgen/text_render.h"

namespace {

// An RGB frame of any size, 0x00RRGGBB per pixel.
struct Frame {
  int width, height;
  std::vector<uint32_t> px;
};

Frame frame_create(int width, int height, uint32_t fill) {
  // Width times height is computed in size_t, so the pixel count does not overflow int.
  return {width, height, std::vector<uint32_t>(size_t(width) * size_t(height), fill)};
}

// The renderer's blend: each channel p * (256 - w) / 256 + q * (w + 1) / 256.
uint32_t blend(uint32_t p, uint32_t q, uint32_t w) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t a = (p >> shift) & 0xFF, b = (q >> shift) & 0xFF;
    // With w in 0..255 the ends are exact: w = 0 gives a + b/256, which is a, and w = 255 gives 0
    // + b. For a = 0, b = 255, w = 128 the result is 255 * 129 / 256 = 128.
    out |= ((a * (256 - w)) / 256 + (b * (w + 1)) / 256) << shift;
  }
  return out;
}

void draw_mask(Frame& f, const Picture& p, int x0, int y0, uint32_t colour) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int fx = x0 + x, fy = y0 + y;
      // Pixels outside the frame are skipped, so a picture may lie partly off the frame or be
      // larger than it.
      if (fx < 0 || fy < 0 || fx >= f.width || fy >= f.height) continue;
      uint32_t& d = f.px[size_t(fy) * size_t(f.width) + size_t(fx)];
      // A mask holds one coverage byte per pixel, used directly as the blend weight towards the
      // single colour.
      d = blend(d, colour, p.bytes[size_t(y) * size_t(p.width) + size_t(x)]);
    }
}

void draw_rgba(Frame& f, const Picture& p, int x0, int y0) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int fx = x0 + x, fy = y0 + y;
      if (fx < 0 || fy < 0 || fx >= f.width || fy >= f.height) continue;
      // RGBA pictures hold four bytes per pixel in R, G, B, A order, and alpha is the blend
      // weight.
      const uint8_t* s = &p.bytes[(size_t(y) * size_t(p.width) + size_t(x)) * 4];
      const uint32_t colour = uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
      uint32_t& d = f.px[size_t(fy) * size_t(f.width) + size_t(fx)];
      d = blend(d, colour, s[3]);
    }
}

void draw_picture(Frame& f, const Picture& p, int x0, int y0, uint32_t mask_colour) {
  if (p.mask)
    draw_mask(f, p, x0, y0, mask_colour);
  else
    draw_rgba(f, p, x0, y0);
}

void frame_write(const std::string& path, const Frame& f) {
  std::vector<uint8_t> rgb(f.px.size() * 3);
  for (size_t i = 0; i < f.px.size(); ++i) {
    rgb[3 * i] = uint8_t(f.px[i] >> 16);
    rgb[3 * i + 1] = uint8_t(f.px[i] >> 8);
    rgb[3 * i + 2] = uint8_t(f.px[i]);
  }
  png_file_write(path, f.width, f.height, 3, rgb);
}

// The rings picture of the first scenes, two centres with 4-pixel rings.
Frame rings_frame(int x1, int y1, int x2, int y2) {
  Frame f = frame_create(320, 240, 0);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const int d1 = int(std::sqrt(double((x - x1) * (x - x1) + (y - y1) * (y - y1))));
      const int d2 = int(std::sqrt(double((x - x2) * (x - x2) + (y - y2) * (y - y2))));
      uint32_t c = 0;
      // d & 4 is set for distances 4..7, 12..15 and so on, giving 4-pixel rings every 8 pixels.
      // Where both ring sets overlap the colour becomes 0x0080FF, and the second set alone gives
      // 0xFF8000.
      if (d1 & 4) c = 0xFFFF00;
      if (d2 & 4) c = (c == 0xFFFF00) ? 0x0080FF : 0xFF8000;
      f.px[size_t(y) * 320 + size_t(x)] = c;
    }
  return f;
}

// The texture seen through a wave warp with shading, close to the grid's look.
Frame waves_frame(const Picture& texture, double periods, double amplitude, double phase) {
  Frame f = frame_create(320, 240, 0);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const double ax = (x / 320.0 - 0.5) * periods * 6.28318536 - std::cos(phase) * 3.14159268;
      const double ay =
          (y / 240.0 - 0.5) * periods * 0.5 * 6.28318536 - std::sin(phase) * 3.14159268;
      const double sx = std::sin(ax), cx = std::cos(ax), sy = std::sin(ay), cy = std::cos(ay);
      int u = int(x + sy * cx * amplitude), v = int(y + cy * sx * amplitude);
      // The % operator keeps the sign, so the offset wraps negatives too: u = -3 gives (-3 + 320)
      // % 320 = 317.
      u = ((u % 320) + 320) % 320;
      v = ((v % 240) + 240) % 240;
      const double m = std::min(127.0, 3.0 * amplitude);
      // shade spans 255 - 2m to 255. With amplitude 14, m is 42 and shade runs 171..255. The cap
      // of 127 keeps shade at 1 or above.
      const int shade = int(sy * sx * m - (m - 255.0));
      // The texture is read as 320 x 240 RGBA whatever its stated size.
      const uint8_t* s = &texture.bytes[(size_t(v) * 320 + size_t(u)) * 4];
      uint32_t c = 0;
      // At shade 255 a channel keeps its value: 255 * 257 / 256 = 255.
      for (int k = 0; k < 3; ++k) c |= uint32_t(s[k] * (shade + 2) / 256) << (16 - 8 * k);
      f.px[size_t(y) * 320 + size_t(x)] = c;
    }
  return f;
}

void label(Frame& f, const Fonts& fonts, const std::string& text, int x, int y) {
  Mask m = mask_create(f.width, f.height);
  // The text is drawn into a float coverage mask the size of the frame. Covered pixels then blend
  // towards light grey with weight coverage * 255, rounded.
  text_draw(m, TextStyle{fonts.regular, 12, 0.0f}, text, float(x), float(y));
  for (size_t i = 0; i < f.px.size(); ++i)
    if (m.v[i] > 0.0f) f.px[i] = blend(f.px[i], 0xE8E8F0, uint32_t(std::lround(m.v[i] * 255.0f)));
}

constexpr uint32_t kNeutral = 0x8C94A3;

}  // namespace

void previews_write(const std::string& folder, const std::vector<Picture>& pictures,
                    const Fonts& fonts) {
  // Each picture on its own: masks painted as the scenes paint them (the
  // title white on black, the others black on a neutral grey), RGBA pictures
  // over that grey.
  std::vector<Frame> singles;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    // Picture 0 is treated as the title.
    const bool title = i == 0;
    Frame f = frame_create(p.width, p.height, title ? 0x000000 : kNeutral);
    draw_picture(f, p, 0, 0, title ? 0xFFFFFF : 0x000000);
    frame_write(folder + "/image_" + std::to_string(i + 1) + ".png", f);
    singles.push_back(f);
  }

  // The contact sheet: three by three cells of 320 x 240 with a caption each.
  const char* captions[9] = {
      "1  title, mask 118x58",  "2  subtitle, RGBA 218x39", "3  caption, mask 214x50",
      "4  emblem, RGBA 181x80", "5  frame overlay, RGBA",   "6  light overlay, RGBA",
      "7  bird, mask 127x170",  "8  branch, mask 140x167",  "9  grid texture, opaque"};
  const int cell_w = 328, cell_h = 262;
  // Each cell is 320 x 240 with an 8-pixel gutter and 22 rows below for the caption. That makes
  // the sheet 992 x 794.
  Frame sheet = frame_create(3 * cell_w + 8, 3 * cell_h + 8, 0x15182A);
  for (int i = 0; i < 9; ++i) {
    const int cx = 8 + (i % 3) * cell_w, cy = 8 + (i / 3) * cell_h;
    const Frame& s = singles[size_t(i)];
    // Centring example: a 118 x 58 picture lands at cx + 101, cy + 91. The copy below is
    // unclipped, so each single must fit in 320 x 240.
    const int ox = cx + (320 - s.width) / 2, oy = cy + (240 - s.height) / 2;
    for (int y = 0; y < 240; ++y)  // the cell's neutral ground
      for (int x = 0; x < 320; ++x)
        sheet.px[size_t(cy + y) * size_t(sheet.width) + size_t(cx + x)] = 0x2A2F45;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        sheet.px[size_t(oy + y) * size_t(sheet.width) + size_t(ox + x)] =
            s.px[size_t(y) * size_t(s.width) + size_t(x)];
    // Pictures 0 to 8 are all read here and below, so at least nine must be given.
    label(sheet, fonts, captions[i], cx + 2, cy + 255);
  }
  frame_write(folder + "/contact_sheet.png", sheet);

  // Whole frames as the scenes build them.
  const Picture& t = pictures[8];
  Frame rings = rings_frame(243, 201, 80, 167);
  draw_picture(rings, pictures[0], 101, 6, 0x000000);
  // The mask colour is ignored for RGBA pictures, so 0 here has no effect.
  draw_picture(rings, pictures[1], 51, 66, 0);
  frame_write(folder + "/scene_rings.png", rings);

  // The arguments are periods, amplitude in pixels, and phase in radians.
  Frame grid = waves_frame(t, 3.6, 14.0, 0.6);
  draw_picture(grid, pictures[0], 101, 6, 0x000000);
  draw_picture(grid, pictures[1], 51, 66, 0);
  draw_picture(grid, pictures[2], 53, 115, 0x000000);
  draw_picture(grid, pictures[3], 70, 160, 0);
  frame_write(folder + "/scene_grid.png", grid);

  Frame framed = waves_frame(t, 2.2, 30.0, 2.0);
  draw_picture(framed, pictures[4], 0, 0, 0);
  frame_write(folder + "/scene_frame.png", framed);

  Frame branch = waves_frame(t, 4.5, 8.0, 4.0);
  draw_picture(branch, pictures[5], 0, 0, 0);
  draw_picture(branch, pictures[7], 0, 0, 0x000000);
  frame_write(folder + "/scene_branch.png", branch);

  Frame bird = waves_frame(t, 3.0, 22.0, 5.0);
  draw_picture(bird, pictures[5], 0, 0, 0);
  draw_picture(bird, pictures[6], 0, 0, 0x000000);
  frame_write(folder + "/scene_bird.png", bird);
}
