#pragma once
// The nine pictures of the show: what each one is, how its pixels are stored
// and its size. The pictures are headerless pixel arrays, so this table is
// the one place their sizes are written: the generator draws them to it, the
// demo state wraps them with it, the scenes name them by it.

#include <cstdint>

// How a picture's pixels are stored.
enum class ImageKind : uint8_t {
  alpha_mask,  // one byte a pixel: coverage 0..255
  rgba,        // four bytes a pixel: R, G, B, A
};

struct AssetImage {
  const char* name;  // what it shows, in a word
  ImageKind kind;
  int32_t width;   // 1..320
  int32_t height;  // 1..240
};

// The pictures by name; kImageTitle is image 1, kImageTexture image 9.
enum AssetImageIndex : int32_t {
  kImageTitle,     // the title in solid letters
  kImageSubtitle,  // the coloured subtitle on a dark band
  kImageCaption,   // a line of text in solid letters
  kImageEmblem,    // a half-disc of rings on the bottom edge
  kImageFrame,     // letterbox bands, brackets and a vignette
  kImageLight,     // light falling in from the top-left corner
  kImageBird,      // a bird on a branch
  kImageBranch,    // a leafy branch reaching in from the corner
  kImageTexture,   // the warp grid's texture; opaque
  kAssetImageCount
};

// clang-format off
inline constexpr AssetImage kAssetImages[kAssetImageCount] = {
    {"title",    ImageKind::alpha_mask, 118,  58},
    {"subtitle", ImageKind::rgba,       218,  39},
    {"caption",  ImageKind::alpha_mask, 214,  50},
    {"emblem",   ImageKind::rgba,       181,  80},
    {"frame",    ImageKind::rgba,       320, 240},
    {"light",    ImageKind::rgba,       320, 240},
    {"bird",     ImageKind::alpha_mask, 127, 170},
    {"branch",   ImageKind::alpha_mask, 140, 167},
    {"texture",  ImageKind::rgba,       320, 240},
};
// clang-format on

// Bytes of a picture's pixels.
constexpr int32_t asset_image_bytes(const AssetImage& image) {
  return image.width * image.height * (image.kind == ImageKind::rgba ? 4 : 1);
}
