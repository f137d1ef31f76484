/*
 * Builds and releases the record the scenes share. demo_state_create wraps each embedded picture
 * in a zeroed Image sized from kAssetImages, swaps the texture's red and blue bytes, lays the grid
 * over it and fills the rings' distance table. On a failed allocation it hands the partly built
 * record to demo_state_free, with the unbuilt slots and the grid still zero from calloc.
 */
#include "timeline/demo_state.h"

#include <cstdlib>
#include <cstring>

#include "assets/assets.h"
#include "render/rings.h"

void image_swap_red_blue(Image* image) {
  auto* bytes = static_cast<uint8_t*>(image->pixels);
  const uint32_t count = image->width * image->height;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t p;
    std::memcpy(&p, bytes + i * 4u, 4);
    // Alpha and green stay put while the low byte and bits 16 to 23 trade places: 0x11223344
    // becomes 0x11443322.
    p = (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
    std::memcpy(bytes + i * 4u, &p, 4);
  }
}

DemoState* demo_state_create() {
  auto* state = static_cast<DemoState*>(std::calloc(1, sizeof(DemoState)));
  if (state == nullptr) return nullptr;
  for (int i = 0; i < kAssetImageCount; ++i) {
    state->images[i] = static_cast<Image*>(std::calloc(1, sizeof(Image)));
    if (state->images[i] == nullptr) {
      demo_state_free(state);
      return nullptr;
    }
    // Headerless pixel arrays: the sizes come from the table.
    state->images[i]->pixels = asset_image(AssetImageIndex(i));
    state->images[i]->width = uint32_t(kAssetImages[i].width);
    state->images[i]->height = uint32_t(kAssetImages[i].height);
  }
  // The swap writes into the embedded asset bytes themselves, since pixels points at them and not
  // at a copy.
  image_swap_red_blue(state->images[kImageTexture]);
  state->grid = grid_create(32, 24, state->images[kImageTexture]);
  if (state->grid == nullptr) {
    demo_state_free(state);
    return nullptr;
  }
  // The origin is set to 0, 0 after creation, so nothing relies on the origin grid_create leaves.
  state->grid->origin_x = 0;
  state->grid->origin_y = 0;
  build_distance_table();
  return state;
}

void demo_state_free(DemoState* state) {
  if (state == nullptr) return;
  grid_free(state->grid);
  // Only the Image records are freed here; their pixels stay.
  for (Image* image : state->images) std::free(image);
  std::free(state);
}
