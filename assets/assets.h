#pragma once
// The show's embedded assets: one XM module and nine headerless pictures.
//
// Each accessor returns the first byte of a block of initialised, writable
// data that lives for the whole process. The pictures carry no header; their
// kinds and sizes are fixed by the show:
//   image 1  alpha mask 118 x 58      image 6  RGBA 320 x 240
//   image 2  RGBA       218 x 39      image 7  alpha mask 127 x 170
//   image 3  alpha mask 214 x 50      image 8  alpha mask 140 x 167
//   image 4  RGBA       181 x 80      image 9  RGBA 320 x 240, opaque
//   image 5  RGBA       320 x 240
// RGBA pixels are stored as the bytes R, G, B, A. Image 9 is converted in
// place once by the demo state, which is why the blocks are writable.

#include <cstdint>

uint8_t* asset_module();
int32_t asset_module_size();  // bytes of the XM file; the memory stream's size
uint8_t* asset_image_1();
uint8_t* asset_image_2();
uint8_t* asset_image_3();
uint8_t* asset_image_4();
uint8_t* asset_image_5();
uint8_t* asset_image_6();
uint8_t* asset_image_7();
uint8_t* asset_image_8();
uint8_t* asset_image_9();
