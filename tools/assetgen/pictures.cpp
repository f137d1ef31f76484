#include "tools/assetgen/pictures.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "assets/images.h"

#include "tools/assetgen/canvas.h"
#include "tools/assetgen/text_render.h"

namespace {

constexpr float kPi = 3.14159265f;

// The ring colours and the night blue that carries them.
const Colour kYellow = colour_hex(0xFFFF00);
const Colour kOrange = colour_hex(0xFF8000);
const Colour kAzure = colour_hex(0x0080FF);
const Colour kNight = colour_hex(0x0A0E26);
const Colour kInk = colour_hex(0x05071A);
const Colour kWarmWhite = colour_hex(0xFFF4DA);

float smoothstep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Yellow, orange and azure along t in 0..1.
// Letters made heavier by smearing them extra pixels to the right and extra_y
// pixels down, which keeps their edges crisp: the thin joins and bars of a
// bold face still break up under the rings' one- and two-pixel moire, so text
// over the scenes is set heavier than its font, across and down.
Mask mask_embolden(const Mask& m, int extra, int extra_y = 0) {
  Mask wide = m;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      for (int k = 1; k <= extra && k <= x; ++k)
        wide.v[size_t(y * m.width + x)] =
            std::max(wide.v[size_t(y * m.width + x)], m.v[size_t(y * m.width + x - k)]);
  Mask heavy = wide;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      for (int k = 1; k <= extra_y && k <= y; ++k)
        heavy.v[size_t(y * m.width + x)] =
            std::max(heavy.v[size_t(y * m.width + x)], wide.v[size_t((y - k) * m.width + x)]);
  return heavy;
}

Colour ring_gradient(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t < 0.5f ? colour_mix(kYellow, kOrange, t * 2.0f)
                  : colour_mix(kOrange, kAzure, (t - 0.5f) * 2.0f);
}

Picture picture_of_mask(const Mask& m) {
  return {m.width, m.height, true, mask_bytes(m)};
}
Picture picture_of_canvas(const Canvas& c) {
  return {c.width, c.height, false, canvas_bytes(c)};
}

// A pointed leaf: the lens between two circles, turned by angle and placed
// with its base at (x, y).
float distance_leaf(float px, float py, float x, float y, float angle, float length, float width) {
  const float c = std::cos(angle), s = std::sin(angle);
  const float u = (px - x) * c + (py - y) * s - length / 2.0f;  // along the leaf
  const float v = -(px - x) * s + (py - y) * c;                 // across
  // Circle radius r whose chord is the leaf's length and whose sagitta is half its width.
  const float h = width / 2.0f;
  const float r = (length * length / 4.0f + h * h) / (2.0f * h);
  const float d1 = std::hypot(u, v - (h - r)) - r;
  const float d2 = std::hypot(u, v + (h - r)) - r;
  return std::max(d1, d2);
}

// A tapering branch: a quadratic curve from a to b bent through c, as a chain of segments.
float distance_branch(float px, float py, float ax, float ay, float cx, float cy, float bx,
                      float by, float w0, float w1) {
  float best = 1e9f;
  float x0 = ax, y0 = ay;
  const int steps = 24;
  for (int i = 1; i <= steps; ++i) {
    const float t = float(i) / steps;
    const float x1 = (1 - t) * (1 - t) * ax + 2 * (1 - t) * t * cx + t * t * bx;
    const float y1 = (1 - t) * (1 - t) * ay + 2 * (1 - t) * t * cy + t * t * by;
    const float w = w0 + (w1 - w0) * (t - 0.5f / steps);
    best = std::min(best, distance_segment(px, py, x0, y0, x1, y1, w / 2.0f));
    x0 = x1;
    y0 = y1;
  }
  return best;
}

float bezier_at(float a, float c, float b, float t) {
  return (1 - t) * (1 - t) * a + 2 * (1 - t) * t * c + t * t * b;
}

// ---- image 1: the title in solid letters; painted grey, white and black ----
// The letters themselves are the ink and nothing else is: in white they fade
// in on black, in black they stand as heavy silhouettes over the rings and
// the grid. Letters cut out of a plate fill with whatever moves beneath them
// and, over the rings' fine checker, stop being letters; solid ones keep
// their shape, their ground is the whole busy picture around them.
Picture image_title(const Fonts& fonts) {
  const int w = kAssetImages[kImageTitle].width, h = kAssetImages[kImageTitle].height;
  TextStyle title{fonts.bold, 30, 1.0f};
  title.pixel_size = text_fit(title, "Quandrel", 108.0f);
  Mask letters = mask_create(w, h);
  text_draw_centred(letters, title, "Quandrel", 57.0f, 36.0f);
  letters = mask_embolden(letters, 2, 2);
  // Beneath: a rule through three small rings, the show's motif, as heavy as
  // the letters' thinnest strokes.
  const Mask ornament = mask_from_distance(w, h, [](float x, float y) {
    float d = 1e9f;
    for (int i = -1; i <= 1; ++i)
      d = std::min(d,
                   std::fabs(distance_circle(x, y, 59.0f + 11.0f * float(i), 49.0f, 3.6f)) - 1.6f);
    d = std::min(d, distance_segment(x, y, 12.0f, 49.0f, 42.0f, 49.0f, 1.6f));
    d = std::min(d, distance_segment(x, y, 76.0f, 49.0f, 106.0f, 49.0f, 1.6f));
    return d;
  });
  mask_union(letters, ornament);
  return picture_of_mask(letters);
}

// ---- image 2: the coloured subtitle on a soft dark band ----
Picture image_subtitle(const Fonts& fonts) {
  const int w = kAssetImages[kImageSubtitle].width, h = kAssetImages[kImageSubtitle].height;
  Canvas c = canvas_create(w, h);
  Mask band = mask_from_distance(
      w, h,
      [](float x, float y) {
        return distance_round_box(x, y, 109.0f, 19.5f, 100.0f, 11.0f, 11.0f);
      },
      1.0f);
  // An opaque band with a soft shadow round it: the rings stop at its edge.
  canvas_paint(c, mask_blur(band, 3), kInk, 0.7f);
  canvas_paint(c, band, kNight, 1.0f);

  const std::string text = "rings \xC2\xB7 waves \xC2\xB7 light";
  TextStyle style{fonts.bold, 15, 1.0f};
  style.pixel_size = text_fit(style, text, 176.0f);
  Mask letters = mask_create(w, h);
  text_draw_centred(letters, style, text, 108.0f, 25.0f);
  letters = mask_embolden(letters, 1);
  // A faint warm glow under the letters; the letters themselves take the
  // rings' colours lightened towards white, so the azure end keeps its
  // contrast on the dark band.
  canvas_paint(c, mask_blur(letters, 2), kOrange, 0.3f);
  canvas_paint_fn(c, letters, [](int x, int) {
    return colour_mix(ring_gradient((float(x) - 24.0f) / 170.0f), kWarmWhite, 0.35f);
  });
  return picture_of_canvas(c);
}

// ---- image 3: a line of text in solid letters, painted black ----
Picture image_caption(const Fonts& fonts) {
  const int w = kAssetImages[kImageCaption].width, h = kAssetImages[kImageCaption].height;
  const std::string text = "MOVED BY THE MUSIC";
  TextStyle style{fonts.bold, 26, 1.0f};
  style.pixel_size = text_fit(style, text, 200.0f);
  Mask letters = mask_create(w, h);
  text_draw_centred(letters, style, text, 106.0f, 25.0f + float(style.pixel_size) * 0.36f);
  letters = mask_embolden(letters, 2, 2);
  return picture_of_mask(letters);
}

// ---- image 4: the emblem, a rising half-disc of rings on the bottom edge ----
Picture image_emblem(const Fonts& fonts) {
  const int w = kAssetImages[kImageEmblem].width, h = kAssetImages[kImageEmblem].height;
  const float cx = 90.5f, cy = 80.0f;
  Canvas c = canvas_create(w, h);
  Mask shadow = mask_from_distance(
      w, h, [=](float x, float y) { return distance_circle(x, y, cx, cy, 80.0f); });
  canvas_paint(c, mask_blur(shadow, 3), kInk, 0.7f);

  auto ring = [&](float inner, float outer, float dash_deg, float gap_deg) {
    return mask_from_distance(w, h, [=](float x, float y) {
      const float r = std::hypot(x - cx, y - cy);
      float d = std::max(inner - r, r - outer);
      if (dash_deg > 0.0f) {
        // Dashes: the distance to the nearest gap, measured along the arc.
        const float angle = std::atan2(cy - y, x - cx) * 180.0f / kPi;
        const float period = dash_deg + gap_deg;
        const float phase = std::fmod(angle + 720.0f + gap_deg / 2.0f, period);
        const float into_gap = std::min(phase, period - phase) - gap_deg / 2.0f;
        d = std::max(d, -into_gap * kPi / 180.0f * r);
      }
      return d;
    });
  };
  canvas_paint(c, ring(71.0f, 77.0f, 9.0f, 3.0f), kAzure);
  canvas_paint(c, ring(60.5f, 67.5f, 0.0f, 0.0f), kOrange);
  canvas_paint(c, ring(51.0f, 56.5f, 3.0f, 3.0f), kYellow);
  // The inner disc, lit from above.
  const Mask disc = mask_from_distance(
      w, h, [=](float x, float y) { return distance_circle(x, y, cx, cy, 46.5f); });
  canvas_paint_fn(c, disc, [=](int, int y) {
    return colour_mix(colour_hex(0x23306A), kNight, smoothstep(34.0f, 78.0f, float(y)));
  });
  const Mask rim = mask_from_distance(w, h, [=](float x, float y) {
    return std::fabs(distance_circle(x, y, cx, cy, 44.5f)) - 0.6f;
  });
  canvas_paint(c, rim, kWarmWhite, 0.5f);
  // The monogram.
  TextStyle style{fonts.bold, 34, 0.0f};
  Mask q = mask_create(w, h);
  text_draw_centred(q, style, "Q", cx, 71.0f);
  canvas_paint(c, mask_blur(q, 2), kOrange, 0.6f);
  canvas_paint_fn(c, q, [](int, int y) { return ring_gradient((float(y) - 42.0f) / 60.0f); });
  return picture_of_canvas(c);
}

// ---- image 5: a frame of letterbox bands, brackets and a vignette ----
Picture image_frame(const Fonts& fonts) {
  const int w = kAssetImages[kImageFrame].width, h = kAssetImages[kImageFrame].height;
  Canvas c = canvas_create(w, h);
  const Mask vignette = mask_from_distance(w, h, [](float x, float y) {
    const float r = std::hypot((x - 160.0f) / 185.0f, (y - 120.0f) / 150.0f);
    return 0.5f - smoothstep(0.62f, 1.1f, r);  // coverage = smoothstep
  });
  canvas_paint(c, vignette, kInk, 0.5f);
  const Mask bands = mask_from_distance(w, h, [](float, float y) {
    return std::min(y - 24.0f, 216.0f - y);  // inside when above 24 or below 216
  });
  canvas_paint(c, bands, kInk, 0.8f);
  const Mask lines = mask_from_distance(w, h, [](float, float y) {
    return std::min(std::fabs(y - 24.5f), std::fabs(y - 215.5f)) - 0.5f;
  });
  canvas_paint_fn(c, lines, [](int x, int) { return ring_gradient(float(x) / 319.0f); });
  // Corner brackets just inside the picture area.
  const Mask brackets = mask_from_distance(w, h, [](float x, float y) {
    float d = 1e9f;
    const float xs[2] = {14.0f, 306.0f}, ys[2] = {34.0f, 206.0f};
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        const float dx = i ? -16.0f : 16.0f, dy = j ? -16.0f : 16.0f;
        d = std::min(d, distance_segment(x, y, xs[i], ys[j], xs[i] + dx, ys[j], 0.8f));
        d = std::min(d, distance_segment(x, y, xs[i], ys[j], xs[i], ys[j] + dy, 0.8f));
      }
    return d;
  });
  canvas_paint(c, brackets, kWarmWhite, 0.85f);
  // Lettering in the bands.
  TextStyle caps{fonts.bold, 11, 2.0f};
  Mask title = mask_create(w, h);
  text_draw(title, caps, "QUANDREL", 14.0f, 16.0f);
  canvas_paint(c, title, kWarmWhite, 0.92f);
  TextStyle small{fonts.regular, 10, 1.0f};
  Mask caption = mask_create(w, h);
  const std::string words = "the grid \xC2\xB7 waves";
  text_draw(caption, small, words, 306.0f - text_width(small, words), 231.0f);
  canvas_paint(c, caption, kWarmWhite, 0.8f);
  // Three dots in the ring colours, top right; a scale of ticks, bottom left.
  const Colour dots[3] = {kYellow, kOrange, kAzure};
  for (int i = 0; i < 3; ++i) {
    const Mask dot = mask_from_distance(w, h, [i](float x, float y) {
      return distance_circle(x, y, 282.0f + 12.0f * float(i), 12.0f, 3.5f);
    });
    canvas_paint(c, dot, dots[i]);
  }
  const Mask ticks = mask_from_distance(w, h, [](float x, float y) {
    float d = 1e9f;
    for (int i = 0; i < 16; ++i) {
      const float tx = 14.0f + 6.0f * float(i);
      d = std::min(d, distance_segment(x, y, tx, i % 4 == 0 ? 223.0f : 226.0f, tx, 231.0f, 0.5f));
    }
    return d;
  });
  canvas_paint(c, ticks, kWarmWhite, 0.6f);
  return picture_of_canvas(c);
}

// ---- image 6: light falling in from the top-left corner ----
Picture image_light(const Fonts& fonts) {
  const int w = kAssetImages[kImageLight].width, h = kAssetImages[kImageLight].height;
  Canvas c = canvas_create(w, h);
  // Shade towards the bottom right, where the light does not reach.
  const Mask shade = mask_from_distance(w, h, [](float x, float y) {
    return 0.5f - smoothstep(180.0f, 420.0f, std::hypot(x, y * 1.2f));
  });
  canvas_paint(c, shade, kInk, 0.7f);
  // Rays: angular bands of different widths, fading with distance.
  const Mask rays = mask_from_distance(w, h, [](float x, float y) {
    const float dx = x + 30.0f, dy = y + 30.0f;
    const float a = std::atan2(dy, dx);
    const float dist = std::hypot(dx, dy);
    const float band = std::pow(0.5f + 0.5f * std::cos(a * 23.0f), 8.0f) * 0.8f +
                       std::pow(0.5f + 0.5f * std::cos(a * 9.0f + 1.3f), 6.0f) * 0.6f;
    return 0.5f - band * std::exp(-dist / 190.0f);
  });
  canvas_paint(c, rays, colour_hex(0xFFD77A), 0.42f);
  const Mask glow = mask_from_distance(
      w, h, [](float x, float y) { return 0.5f - std::exp(-std::hypot(x, y) / 70.0f); });
  canvas_paint(c, glow, colour_hex(0xFFF1C0), 0.72f);
  // A glass panel at the bottom right with the name in small capitals.
  const Mask panel = mask_from_distance(w, h, [](float x, float y) {
    return distance_round_box(x, y, 256.0f, 219.0f, 56.0f, 11.0f, 5.0f);
  });
  canvas_paint(c, panel, kNight, 0.6f);
  const Mask edge = mask_from_distance(w, h, [](float x, float y) {
    return std::fabs(distance_round_box(x, y, 256.0f, 219.0f, 56.0f, 11.0f, 5.0f)) - 0.5f;
  });
  canvas_paint_fn(
      c, edge, [](int x, int) { return ring_gradient((float(x) - 200.0f) / 112.0f); }, 0.9f);
  TextStyle caps{fonts.bold, 10, 2.0f};
  Mask name = mask_create(w, h);
  text_draw_centred(name, caps, "QUANDREL", 256.0f, 223.0f);
  canvas_paint(c, name, kWarmWhite, 0.95f);
  return picture_of_canvas(c);
}

// ---- image 7: a bird singing on a branch, against the light ----
Picture image_bird() {
  const int w = kAssetImages[kImageBird].width, h = kAssetImages[kImageBird].height;
  const Mask m = mask_from_distance(w, h, [](float x, float y) {
    float d = distance_branch(x, y, -4.0f, 22.0f, 50.0f, 30.0f, 124.0f, 66.0f, 7.0f, 2.0f);
    d = std::min(d, distance_branch(x, y, 40.0f, 30.0f, 44.0f, 70.0f, 30.0f, 118.0f, 2.4f, 1.0f));
    // Hanging twig with leaves.
    for (int i = 0; i < 5; ++i) {
      const float t = 0.2f + 0.18f * float(i);
      const float lx = bezier_at(40.0f, 44.0f, 30.0f, t), ly = bezier_at(30.0f, 70.0f, 118.0f, t);
      const float side = (i % 2) ? 1.0f : -1.0f;
      d = std::min(d,
                   distance_leaf(x, y, lx, ly, kPi / 2.0f + side * 0.9f, 15.0f - float(i), 6.0f));
    }
    d = std::min(d, distance_leaf(x, y, 30.0f, 118.0f, kPi / 2.0f + 0.2f, 16.0f, 6.5f));
    // The bird: body, head, beak open in song, tail, feet on the branch.
    const float bx = 80.0f, by = 38.0f;
    d = std::min(d, distance_ellipse(x, y, bx, by, 12.5f, 8.5f));
    d = std::min(d, distance_circle(x, y, bx + 10.0f, by - 8.5f, 6.2f));
    d = std::min(d, distance_segment(x, y, bx + 14.0f, by - 10.5f, bx + 22.5f, by - 13.5f, 1.1f));
    d = std::min(d, distance_segment(x, y, bx + 14.0f, by - 8.0f, bx + 22.0f, by - 6.5f, 1.0f));
    d = std::min(d, distance_leaf(x, y, bx - 8.0f, by + 2.0f, kPi * 0.82f, 20.0f, 7.0f));
    d = std::min(d, distance_segment(x, y, bx - 2.0f, by + 6.0f, bx - 1.0f, by + 15.0f, 0.9f));
    d = std::min(d, distance_segment(x, y, bx + 4.0f, by + 6.0f, bx + 4.5f, by + 15.5f, 0.9f));
    // Two notes rising from the song.
    const float notes[2][2] = {{108.0f, 22.0f}, {118.0f, 12.0f}};
    for (const auto& n : notes) {
      d = std::min(d, distance_ellipse(x, y, n[0], n[1], 3.4f, 2.5f));
      d = std::min(d, distance_segment(x, y, n[0] + 2.8f, n[1], n[0] + 2.8f, n[1] - 11.0f, 0.6f));
      d = std::min(
          d, distance_segment(x, y, n[0] + 2.8f, n[1] - 11.0f, n[0] + 6.0f, n[1] - 7.0f, 0.7f));
    }
    return d;
  });
  return picture_of_mask(m);
}

// ---- image 8: a leafy branch reaching in from the corner ----
Picture image_branch() {
  const int w = kAssetImages[kImageBranch].width, h = kAssetImages[kImageBranch].height;
  const Mask m = mask_from_distance(w, h, [](float x, float y) {
    float d = distance_branch(x, y, -6.0f, 10.0f, 60.0f, 14.0f, 132.0f, 52.0f, 8.0f, 1.5f);
    d = std::min(d, distance_branch(x, y, 26.0f, 13.0f, 40.0f, 60.0f, 58.0f, 104.0f, 3.5f, 1.2f));
    d = std::min(d, distance_branch(x, y, 6.0f, 12.0f, 2.0f, 80.0f, 16.0f, 158.0f, 3.0f, 1.0f));
    struct Twig {
      float ax, ay, cx, cy, bx, by;
      int leaves;
    };
    const Twig twigs[3] = {{-6.0f, 10.0f, 60.0f, 14.0f, 132.0f, 52.0f, 9},
                           {26.0f, 13.0f, 40.0f, 60.0f, 58.0f, 104.0f, 6},
                           {6.0f, 12.0f, 2.0f, 80.0f, 16.0f, 158.0f, 7}};
    for (const Twig& t : twigs) {
      for (int i = 0; i < t.leaves; ++i) {
        const float s = 0.22f + 0.76f * float(i) / float(t.leaves - 1);
        const float lx = bezier_at(t.ax, t.cx, t.bx, s), ly = bezier_at(t.ay, t.cy, t.by, s);
        const float side = (i % 2) ? 1.0f : -1.0f;
        // Leaves hang: they point downwards, out to either side.
        const float angle = kPi / 2.0f + side * (0.55f + 0.15f * float(i % 3));
        const float length = 17.0f - 4.0f * s;
        d = std::min(d, distance_leaf(x, y, lx, ly, angle, length, length * 0.42f));
      }
    }
    return d;
  });
  return picture_of_mask(m);
}

// ---- image 9: the grid's texture, Truchet tubes that tile seamlessly ----
// 8 x 6 tiles of 40 pixels, each holding two quarter-circle tubes around
// opposite corners; the colour field has whole periods across the picture,
// so the picture wraps without a seam in either direction.
Colour texture_colour_field(float x, float y) {
  const float t = 0.5f + 0.25f * std::sin(2.0f * kPi * (x / 320.0f * 1.0f + y / 240.0f * 1.0f)) +
                  0.25f * std::sin(2.0f * kPi * (x / 320.0f * 2.0f - y / 240.0f * 1.0f) + 1.0f);
  // Yellow, orange, rose, azure, teal around a loop.
  const Colour stops[5] = {colour_hex(0xFFE23A), colour_hex(0xFF8412), colour_hex(0xF0508A),
                           colour_hex(0x3C98FF), colour_hex(0x19C6B4)};
  const float u = std::fmod(t * 5.0f * 0.999f, 5.0f);
  const int i = int(u);
  return colour_mix(stops[i], stops[(i + 1) % 5], u - float(i));
}

Colour texture_sample(float x, float y, const int* orientation) {
  const int tx = int(x / 40.0f) % 8, ty = int(y / 40.0f) % 6;
  const float u = x - float(tx) * 40.0f, v = y - float(ty) * 40.0f;
  const bool flip = orientation[ty * 8 + tx] != 0;
  const float ax = flip ? 40.0f : 0.0f, bx = flip ? 0.0f : 40.0f;
  const float da = std::hypot(u - ax, v), db = std::hypot(u - bx, v - 40.0f);
  const float d = std::min(std::fabs(da - 20.0f), std::fabs(db - 20.0f));  // across the tube
  // Background: a blue-tinted white with faint rings around the tile
  // corners, the tubes in pale pastel. The title and caption lie on this
  // picture in black letters, and the waves layout shades it by up to 94 %:
  // black letters keep 4.5:1 only where the shaded picture stays above a
  // luminance of 0.175, so all of it, the tubes' flanks and rims too,
  // is as light as the tubes can be while still showing their colours.
  const float corner = std::min(da, db);
  const float faint = 0.5f + 0.5f * std::cos(corner * 2.0f * kPi / 4.0f);
  Colour base = colour_mix(colour_hex(0xF0F4FF), colour_hex(0xFAFCFF),
                           faint * smoothstep(12.0f, 0.0f, corner));
  const float far =
      std::min(std::hypot(u - (40.0f - ax), v), std::hypot(u - (40.0f - bx), v - 40.0f));
  base = colour_mix(base, colour_hex(0xF2F6FF),
                    smoothstep(6.0f, 2.0f, far));  // studs at the free corners
  if (d > 8.5f) return base;
  // The tube: lit from the upper left, with a bright line along its crest.
  const Colour body = colour_mix(texture_colour_field(x, y), colour_hex(0xFFFFFF), 0.58f);
  const float across = d / 8.5f;
  const float light = std::cos(across * kPi / 2.0f);
  Colour k = colour_mix(colour_hex(0xC8D1F6), body, 0.55f + 0.45f * light);
  k = colour_mix(k, colour_hex(0xFFFFFF), 0.35f * std::pow(light, 12.0f));
  if (d > 7.0f) k = colour_mix(k, colour_hex(0xB4BFEE), (d - 7.0f) / 1.5f);  // rim
  return k;
}

Picture image_texture() {
  const int w = kAssetImages[kImageTexture].width, h = kAssetImages[kImageTexture].height;
  int orientation[48];
  uint32_t state = 0x51A7u;
  for (int& o : orientation) {
    state = state * 1664525u + 1013904223u;
    o = int((state >> 16) & 1u);
  }
  Picture p{w, h, false, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // 4 x 4 samples per pixel, wrapped so that the edges match their far side.
      float r = 0.0f, g = 0.0f, b = 0.0f;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          const float fx = std::fmod(float(x) + (float(sx) + 0.5f) / 4.0f, 320.0f);
          const float fy = std::fmod(float(y) + (float(sy) + 0.5f) / 4.0f, 240.0f);
          const Colour k = texture_sample(fx, fy, orientation);
          r += k.r;
          g += k.g;
          b += k.b;
        }
      uint8_t* px = &p.bytes[(size_t(y) * size_t(w) + size_t(x)) * 4];
      px[0] = uint8_t(std::lround(std::clamp(r / 16.0f, 0.0f, 1.0f) * 255.0f));
      px[1] = uint8_t(std::lround(std::clamp(g / 16.0f, 0.0f, 1.0f) * 255.0f));
      px[2] = uint8_t(std::lround(std::clamp(b / 16.0f, 0.0f, 1.0f) * 255.0f));
      px[3] = 255;
    }
  }
  return p;
}

}  // namespace

std::vector<Picture> pictures_build(const Fonts& fonts) {
  std::vector<Picture> list;
  list.push_back(image_title(fonts));
  list.push_back(image_subtitle(fonts));
  list.push_back(image_caption(fonts));
  list.push_back(image_emblem(fonts));
  list.push_back(image_frame(fonts));
  list.push_back(image_light(fonts));
  list.push_back(image_bird());
  list.push_back(image_branch());
  list.push_back(image_texture());
  // The embedded pictures carry no header: what is drawn must be what the
  // table says the show reads.
  for (int i = 0; i < kAssetImageCount; ++i) {
    const AssetImage& want = kAssetImages[i];
    const Picture& p = list[size_t(i)];
    if (p.width != want.width || p.height != want.height ||
        p.mask != (want.kind == ImageKind::alpha_mask) ||
        p.bytes.size() != size_t(asset_image_bytes(want))) {
      throw std::logic_error(std::string("the ") + want.name + " picture is not as its table says");
    }
  }
  return list;
}
