// The embedded assets: sizes, the texture's opacity, the module's structure
// as its bytes say, and reproduction by a fresh run of the generator.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "assets/assets.h"

// The end labels of the embedded blocks (assets/assets.cpp).
extern "C" uint8_t quandrel_asset_module_end[], quandrel_asset_image_1_end[],
    quandrel_asset_image_2_end[], quandrel_asset_image_3_end[], quandrel_asset_image_4_end[],
    quandrel_asset_image_5_end[], quandrel_asset_image_6_end[], quandrel_asset_image_7_end[],
    quandrel_asset_image_8_end[], quandrel_asset_image_9_end[];

namespace {

struct AssetCase {
  const char* file;  // as the generator writes it
  uint8_t* (*accessor)();
  const uint8_t* end;
};

// In the table's order: kImages[kImageTitle] is image 1.
const AssetCase kImages[kAssetImageCount] = {
    {"image_1.bin", asset_image_1, quandrel_asset_image_1_end},
    {"image_2.bin", asset_image_2, quandrel_asset_image_2_end},
    {"image_3.bin", asset_image_3, quandrel_asset_image_3_end},
    {"image_4.bin", asset_image_4, quandrel_asset_image_4_end},
    {"image_5.bin", asset_image_5, quandrel_asset_image_5_end},
    {"image_6.bin", asset_image_6, quandrel_asset_image_6_end},
    {"image_7.bin", asset_image_7, quandrel_asset_image_7_end},
    {"image_8.bin", asset_image_8, quandrel_asset_image_8_end},
    {"image_9.bin", asset_image_9, quandrel_asset_image_9_end},
};

std::vector<uint8_t> file_read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t u16(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t u32(const uint8_t* p) {
  return u16(p) | u16(p + 2) << 16;
}

// Reads the generator's output folder into the sizes the embedded blocks have.
class GeneratorRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ =
        std::filesystem::temp_directory_path() / ("quandrel-assets-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    const std::string command = std::string("\"") + QUANDREL_ASSETGEN + "\" --font-bold \"" +
                                QUANDREL_FONT_BOLD + "\" --font \"" + QUANDREL_FONT_REGULAR +
                                "\" --out \"" + folder_.string() + "\"";
    status_ = std::system(command.c_str());
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }
  static std::filesystem::path folder_;
  static int status_;
};
std::filesystem::path GeneratorRun::folder_;
int GeneratorRun::status_ = -1;

}  // namespace

TEST(Assets, TheTableHoldsTheShowsPictures) {
  // The show fixes each picture's kind and size; everything else reads them
  // from the table.
  constexpr ImageKind kMask = ImageKind::alpha_mask;
  constexpr ImageKind kRgba = ImageKind::rgba;
  const AssetImage kShow[kAssetImageCount] = {
      {"", kMask, 118, 58},  {"", kRgba, 218, 39},  {"", kMask, 214, 50},
      {"", kRgba, 181, 80},  {"", kRgba, 320, 240}, {"", kRgba, 320, 240},
      {"", kMask, 127, 170}, {"", kMask, 140, 167}, {"", kRgba, 320, 240},
  };
  for (int i = 0; i < kAssetImageCount; ++i) {
    SCOPED_TRACE(kAssetImages[i].name);
    EXPECT_EQ(kAssetImages[i].kind, kShow[i].kind);
    EXPECT_EQ(kAssetImages[i].width, kShow[i].width);
    EXPECT_EQ(kAssetImages[i].height, kShow[i].height);
    EXPECT_EQ(asset_image(AssetImageIndex(i)), kImages[i].accessor());
  }
}

TEST(Assets, PicturesHaveTheirExactSizes) {
  // Each embedded block runs from its accessor's address to its end label.
  for (int i = 0; i < kAssetImageCount; ++i) {
    SCOPED_TRACE(kAssetImages[i].name);
    EXPECT_EQ(kImages[i].end - kImages[i].accessor(),
              ptrdiff_t(asset_image_bytes(kAssetImages[i])));
  }
  EXPECT_EQ(quandrel_asset_module_end - asset_module(), ptrdiff_t(asset_module_size()));
}

TEST(Assets, TextureIsOpaqueEverywhere) {
  // Image 9 as stored: R, G, B, A with A = 255 (the demo state has not run here).
  const uint8_t* p = asset_image_9();
  int32_t translucent = 0;
  for (int32_t i = 0; i < 320 * 240; ++i) translucent += p[4 * i + 3] != 255;
  EXPECT_EQ(translucent, 0);
}

TEST(Assets, OverlaysLetTheGridThrough) {
  // Images 5 and 6 lie over the whole grid: most of each must be see-through.
  for (uint8_t* (*image)() : {asset_image_5, asset_image_6}) {
    const uint8_t* p = image();
    int64_t alpha = 0;
    for (int32_t i = 0; i < 320 * 240; ++i) alpha += p[4 * i + 3];
    EXPECT_LT(alpha / (320 * 240), 160);
    EXPECT_GT(alpha / (320 * 240), 10);
  }
}

TEST(Assets, TextIsSolidLettersOnAClearGround) {
  // Images 1 and 3 are masks blitted in black (image 1 also in grey and
  // white): their letters are solid ink with crisp edges, and everything
  // around them is left clear, no plate, so the letters stand against the
  // picture they lie on and not in it.
  struct Text {
    const uint8_t* pixels;
    int32_t width, height;
  };
  for (const Text& text : {Text{asset_image_1(), 118, 58}, Text{asset_image_3(), 214, 50}}) {
    int32_t opaque = 0, covered = 0, edge = 0;
    for (int32_t y = 0; y < text.height; ++y) {
      for (int32_t x = 0; x < text.width; ++x) {
        const uint8_t m = text.pixels[y * text.width + x];
        opaque += m == 255;
        covered += m != 0;
        const bool border = x == 0 || y == 0 || x == text.width - 1 || y == text.height - 1;
        edge += border && m != 0;
      }
    }
    EXPECT_GT(opaque, covered * 6 / 10);
    EXPECT_LT(covered, text.width * text.height / 2);
    EXPECT_EQ(edge, 0);
  }
}

TEST(Assets, SubtitleBandHidesWhatIsBeneath) {
  // Image 2's band is opaque from end to end under the subtitle.
  const uint8_t* band = asset_image_2();
  int32_t translucent = 0;
  for (int32_t y = 12; y <= 27; ++y)
    for (int32_t x = 20; x <= 198; ++x) translucent += band[4 * (y * 218 + x) + 3] != 255;
  EXPECT_EQ(translucent, 0);
}

TEST(Assets, TextureIsLightEnoughForBlackLetters) {
  // The grid's texture is the ground of the title's and caption's black
  // letters, and the waves layout shades it down by up to 94 %. Unshaded, 95 %
  // of it must stand at 12:1 or more against black (relative luminance, sRGB):
  // such a pixel keeps the letters at 4.5:1 until the shading takes away about
  // two fifths of each channel.
  auto linear = [](uint8_t c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const uint8_t* p = asset_image_9();
  int32_t dark = 0;
  for (int32_t i = 0; i < 320 * 240; ++i) {
    const double luminance =
        0.2126 * linear(p[4 * i]) + 0.7152 * linear(p[4 * i + 1]) + 0.0722 * linear(p[4 * i + 2]);
    dark += (luminance + 0.05) / 0.05 < 12.0;
  }
  EXPECT_LT(dark, 320 * 240 / 20);
}

TEST(Assets, ModuleHeaderHasTheShowsStructure) {
  const uint8_t* m = asset_module();
  const int32_t size = asset_module_size();
  ASSERT_GT(size, 336);
  EXPECT_LT(size, 131072);  // the bell's 16-bit tail is most of it
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m), 17), "Extended Module: ");
  EXPECT_EQ(m[37], 0x1A);
  EXPECT_EQ(u16(m + 58), 0x0104u);  // version
  EXPECT_EQ(u32(m + 60), 276u);     // header size
  EXPECT_EQ(u16(m + 64), 10u);      // song length
  EXPECT_EQ(u16(m + 66), 0u);       // restart position
  EXPECT_EQ(u16(m + 68), 8u);       // channels
  EXPECT_EQ(u16(m + 70), 8u);       // patterns
  EXPECT_EQ(u16(m + 72), 11u);      // instruments
  EXPECT_EQ(u16(m + 74), 1u);       // linear frequency table
  EXPECT_EQ(u16(m + 76), 6u);       // speed
  EXPECT_EQ(u16(m + 78), 125u);     // BPM
  const uint8_t order[10] = {0, 1, 2, 3, 4, 5, 6, 3, 3, 7};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(m[80 + i], order[i]) << "order position " << i;

  // Walk the patterns and instruments to the end of the file.
  uint32_t at = 60 + 276;
  for (int p = 0; p < 8; ++p) {
    ASSERT_LE(at + 9, uint32_t(size));
    EXPECT_EQ(u16(m + at + 5), 64u) << "rows of pattern " << p;
    at += u32(m + at) + u16(m + at + 7);
  }
  std::set<int> empty;
  std::set<int> loop_types;
  int samples = 0;
  for (int i = 1; i <= 11; ++i) {
    ASSERT_LE(at + 29, uint32_t(size));
    const uint32_t header = u32(m + at);
    const uint32_t count = u16(m + at + 27);
    uint32_t data = 0;
    uint32_t next = at + header;
    for (uint32_t s = 0; s < count; ++s, next += 40) {
      const uint8_t type = m[next + 14];
      // The bell (11) dies away to zero in 16 bits; the rest are 8-bit.
      EXPECT_EQ(type & 0x10, i == 11 ? 0x10 : 0) << "sample width of instrument " << i;
      loop_types.insert(type & 3);
      data += u32(m + next);
    }
    if (count == 0) empty.insert(i);
    samples += int(count);
    at = next + data;
  }
  EXPECT_EQ(at, uint32_t(size)) << "the file ends after the last sample";
  EXPECT_EQ(empty, (std::set<int>{6, 7, 9}));
  EXPECT_EQ(samples, 8);
  EXPECT_EQ(loop_types, (std::set<int>{0, 1, 2}));  // none, forward, ping-pong
}

TEST_F(GeneratorRun, ReproducesTheEmbeddedBytesExactly) {
  ASSERT_EQ(status_, 0) << "the generator failed";
  const std::vector<uint8_t> module = file_read(folder_ / "module.xm");
  ASSERT_EQ(int32_t(module.size()), asset_module_size());
  EXPECT_TRUE(std::equal(module.begin(), module.end(), asset_module())) << "module.xm";
  for (int i = 0; i < kAssetImageCount; ++i) {
    SCOPED_TRACE(kAssetImages[i].name);
    const std::vector<uint8_t> bytes = file_read(folder_ / kImages[i].file);
    ASSERT_EQ(bytes.size(), size_t(asset_image_bytes(kAssetImages[i])));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), kImages[i].accessor()));
  }
}
