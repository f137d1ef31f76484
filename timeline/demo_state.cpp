#include "timeline/demo_state.h"

#include <cstdlib>
#include <cstring>

#include "assets/assets.h"
#include "render/rings.h"

namespace {

struct ImageAsset {
  uint8_t* (*pixels)();
  uint32_t width;
  uint32_t height;
};

// Headerless pixel arrays: the sizes live here, not in the assets.
const ImageAsset kImageAssets[kDemoImageCount] = {
    {asset_image_1, 118, 58},   // alpha mask
    {asset_image_2, 218, 39},   // RGBA
    {asset_image_3, 214, 50},   // alpha mask
    {asset_image_4, 181, 80},   // RGBA
    {asset_image_5, 320, 240},  // RGBA
    {asset_image_6, 320, 240},  // RGBA
    {asset_image_7, 127, 170},  // alpha mask
    {asset_image_8, 140, 167},  // alpha mask
    {asset_image_9, 320, 240},  // RGBA, opaque: the grid's texture
};

}  // namespace

void image_swap_red_blue(Image* image) {
  auto* bytes = static_cast<uint8_t*>(image->pixels);
  const uint32_t count = image->width * image->height;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t p;
    std::memcpy(&p, bytes + i * 4u, 4);
    p = (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
    std::memcpy(bytes + i * 4u, &p, 4);
  }
}

DemoState* demo_state_create() {
  auto* state = static_cast<DemoState*>(std::calloc(1, sizeof(DemoState)));
  if (state == nullptr) return nullptr;
  for (int i = 0; i < kDemoImageCount; ++i) {
    state->images[i] = static_cast<Image*>(std::calloc(1, sizeof(Image)));
    if (state->images[i] == nullptr) {
      demo_state_free(state);
      return nullptr;
    }
    state->images[i]->pixels = kImageAssets[i].pixels();
    state->images[i]->width = kImageAssets[i].width;
    state->images[i]->height = kImageAssets[i].height;
  }
  image_swap_red_blue(state->images[8]);
  state->grid = grid_create(32, 24, state->images[8]);
  if (state->grid == nullptr) {
    demo_state_free(state);
    return nullptr;
  }
  state->grid->origin_x = 0;
  state->grid->origin_y = 0;
  build_distance_table();
  return state;
}

void demo_state_free(DemoState* state) {
  if (state == nullptr) return;
  grid_free(state->grid);
  for (Image* image : state->images) std::free(image);
  std::free(state);
}
