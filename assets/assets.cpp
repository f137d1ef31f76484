// The ten assets, embedded from the generator's output at build time.
//
// Each file becomes a block in .data (writable: image 9 is converted in place)
// between a begin and an end label; the accessors hand out the begin labels.
// RGBA pictures are aligned to 16 bytes so that they can be read as 32-bit words.

#include "assets/assets.h"

#define QUANDREL_EMBED(name, file)         \
  ".globl quandrel_asset_" name            \
  "_begin\n"                               \
  ".globl quandrel_asset_" name            \
  "_end\n"                                 \
  ".balign 16\n"                           \
  "quandrel_asset_" name                   \
  "_begin:\n"                              \
  ".incbin \"" QUANDREL_ASSET_DIR "/" file \
  "\"\n"                                   \
  "quandrel_asset_" name                   \
  "_end:\n"                                \
  ".byte 0\n"

// PE objects (Windows) have no section stack: .data, and back to .text after.
#ifdef _WIN32
#define QUANDREL_SECTION_BEGIN ".data\n"
#define QUANDREL_SECTION_END ".text\n"
#else
#define QUANDREL_SECTION_BEGIN ".pushsection .data\n"
#define QUANDREL_SECTION_END ".popsection\n"
#endif

asm(QUANDREL_SECTION_BEGIN QUANDREL_EMBED("module", "module.xm")
        QUANDREL_EMBED("image_1", "image_1.bin") QUANDREL_EMBED("image_2", "image_2.bin")
            QUANDREL_EMBED("image_3", "image_3.bin") QUANDREL_EMBED("image_4", "image_4.bin")
                QUANDREL_EMBED("image_5", "image_5.bin") QUANDREL_EMBED("image_6", "image_6.bin")
                    QUANDREL_EMBED("image_7", "image_7.bin")
                        QUANDREL_EMBED("image_8", "image_8.bin")
                            QUANDREL_EMBED("image_9", "image_9.bin") QUANDREL_SECTION_END);

extern "C" {
extern uint8_t quandrel_asset_module_begin[], quandrel_asset_module_end[];
extern uint8_t quandrel_asset_image_1_begin[], quandrel_asset_image_2_begin[];
extern uint8_t quandrel_asset_image_3_begin[], quandrel_asset_image_4_begin[];
extern uint8_t quandrel_asset_image_5_begin[], quandrel_asset_image_6_begin[];
extern uint8_t quandrel_asset_image_7_begin[], quandrel_asset_image_8_begin[];
extern uint8_t quandrel_asset_image_9_begin[];
}

uint8_t* asset_module() {
  return quandrel_asset_module_begin;
}
int32_t asset_module_size() {
  return int32_t(quandrel_asset_module_end - quandrel_asset_module_begin);
}
uint8_t* asset_image_1() {
  return quandrel_asset_image_1_begin;
}
uint8_t* asset_image_2() {
  return quandrel_asset_image_2_begin;
}
uint8_t* asset_image_3() {
  return quandrel_asset_image_3_begin;
}
uint8_t* asset_image_4() {
  return quandrel_asset_image_4_begin;
}
uint8_t* asset_image_5() {
  return quandrel_asset_image_5_begin;
}
uint8_t* asset_image_6() {
  return quandrel_asset_image_6_begin;
}
uint8_t* asset_image_7() {
  return quandrel_asset_image_7_begin;
}
uint8_t* asset_image_8() {
  return quandrel_asset_image_8_begin;
}
uint8_t* asset_image_9() {
  return quandrel_asset_image_9_begin;
}

uint8_t* asset_image(AssetImageIndex image) {
  static uint8_t* const kBegins[kAssetImageCount] = {
      quandrel_asset_image_1_begin, quandrel_asset_image_2_begin, quandrel_asset_image_3_begin,
      quandrel_asset_image_4_begin, quandrel_asset_image_5_begin, quandrel_asset_image_6_begin,
      quandrel_asset_image_7_begin, quandrel_asset_image_8_begin, quandrel_asset_image_9_begin,
  };
  return kBegins[image];
}
