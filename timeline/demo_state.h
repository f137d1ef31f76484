#pragma once
// The record the four scenes share: the nine pictures, the warp grid over the
// ninth and the four angles handed on from scene to scene.

#include "assets/images.h"
#include "render/grid.h"
#include "render/image.h"

struct DemoState {
  Image* images[kAssetImageCount];  // by AssetImageIndex: images[kImageTitle] is image 1
  double ring_angle_slow;           // radians; written by scenes 1 and 2, read by 2 and 3
  double ring_angle_fast;
  WarpGrid* grid;          // 32 x 24 cells of 10 x 10 pixels over the texture (image 9)
  double grid_angle_slow;  // radians; written by scene 3, read by scene 4
  double grid_angle_fast;
};

// Wraps the embedded pictures, turns image 9 into frame order in place, lays
// the grid over it and fills the distance table of the rings. Null when an
// allocation fails. Call it once per process: a second call would turn
// image 9 back.
DemoState* demo_state_create();

// Releases the record, its image records and the grid (never the pixels:
// they are the embedded assets). Null does nothing.
void demo_state_free(DemoState* state);

// Exchanges the red and blue bytes of every 32-bit pixel of image, in place:
// 0xAABBGGRR becomes 0xAARRGGBB and back.
void image_swap_red_blue(Image* image);
