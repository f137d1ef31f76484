#pragma once
// The show's embedded assets: one XM module and nine headerless pictures.
//
// Each accessor returns the first byte of a block of initialised, writable
// data that lives for the whole process. The pictures carry no header; their
// kinds and sizes are in the table of assets/images.h. RGBA pixels are stored
// as the bytes R, G, B, A. Image 9 is converted in place once by the demo
// state, which is why the blocks are writable.

#include <cstdint>

#include "assets/images.h"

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
// The picture of the table's entry `image` (0..8): asset_image_1() for kImageTitle.
uint8_t* asset_image(AssetImageIndex image);
