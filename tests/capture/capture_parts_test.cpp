// The parts of quandrel-capture: its command line, the enlarged picture, the
// sound that each video frame stands for, the progress line and the stills.

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "render/frame.h"
#include "tests/support/test_folder.h"
#include "tools/capture/capture_options.h"
#include "tools/capture/capture_progress.h"
#include "tools/capture/capture_session.h"
#include "tools/capture/png_still.h"
#include "tools/capture/scaled_frame.h"
#include "tools/capture/video_encoder.h"

namespace {

namespace fs = std::filesystem;

// Builds an argv whose first entry is the program's name, as a real command line has, so
// capture_options_parse sees the test's arguments from index 1; the pointers stay valid because
// args lives until the call returns.
bool parse(std::vector<std::string> args, CaptureOptions* options, std::string* error) {
  std::vector<const char*> argv{"quandrel-capture"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return capture_options_parse(static_cast<int>(argv.size()), argv.data(), options, error);
}

// ---- command line ----

struct GoodLine {
  // One accepted command line and what it must yield: the WAV path taken from -o (or the default),
  // whether a video is made, and the frame rate, scale, frame size and frame limit. The limit is 0
  // on lines with neither --seconds nor --max-frames.
  std::vector<std::string> args;
  std::string wav;
  bool video;
  int32_t fps, scale, width, height;
  int64_t max_frames;
};

// Worked cases: --seconds 2.5 at 24 fps gives 2.5 × 24 = 60 frames, and 0.001 s at 60 fps, 0.06 of
// a frame, still gives 1. --scale 5 makes a 320 × 5 by 240 × 5 = 1600x1200 picture, so the frame
// grows to fit it.
TEST(CaptureOptions, GoodLines) {
  const GoodLine cases[] = {
      {{}, "quandrel.wav", true, 60, 4, 1440, 1080, 0},
      {{"-o", "out/show.mkv", "--fps=30"}, "out/show.wav", true, 30, 4, 1440, 1080, 0},
      {{"--output", "a.b/show.MOV"}, "a.b/show.wav", true, 60, 4, 1440, 1080, 0},
      {{"--wav-only", "-o", "sound.wav"}, "sound.wav", false, 60, 4, 1440, 1080, 0},
      {{"--wav-only", "-o", "dir.x/noext"}, "dir.x/noext.wav", false, 60, 4, 1440, 1080, 0},
      {{"--no-video", "--frames-dir", "st"}, "quandrel.wav", false, 60, 4, 1440, 1080, 0},
      {{"--scale", "2", "--size", "640x480"}, "quandrel.wav", true, 60, 2, 640, 480, 0},
      // A picture larger than the default frame gets a frame of its own size.
      {{"--scale", "5"}, "quandrel.wav", true, 60, 5, 1600, 1200, 0},
      // --seconds counts at the frame rate, wherever it stands on the line.
      {{"--seconds", "2.5", "--fps", "24"}, "quandrel.wav", true, 24, 4, 1440, 1080, 60},
      {{"--max-frames", "7"}, "quandrel.wav", true, 60, 4, 1440, 1080, 7},
      {{"--seconds", "0.001"}, "quandrel.wav", true, 60, 4, 1440, 1080, 1},
  };
  for (const GoodLine& c : cases) {
    // The arguments are joined into one string only so a failure names the line it came from.
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    CaptureOptions o;
    std::string error;
    ASSERT_TRUE(parse(c.args, &o, &error)) << error;
    EXPECT_EQ(o.wav_path, c.wav);
    EXPECT_EQ(o.video, c.video);
    EXPECT_EQ(o.fps, c.fps);
    EXPECT_EQ(o.scale, c.scale);
    EXPECT_EQ(o.width, c.width);
    EXPECT_EQ(o.height, c.height);
    EXPECT_EQ(o.max_frames, c.max_frames);
  }
}

TEST(CaptureOptions, BadLinesSayWhy) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--fps", "0"}, "--fps: '0'"},
      {{"--fps", "241"}, "1 to 240"},
      {{"--fps"}, "--fps needs a value"},
      {{"--scale", "2.5"}, "--scale"},
      {{"--size", "1440"}, "a size like"},
      {{"--size", "1441x1080"}, "even width and height"},
      {{"--scale", "5", "--size", "1440x1080"}, "larger than the 1440x1080 frame"},
      {{"-o", "show.wav"}, "ends in .mp4, .mkv or .mov"},
      {{"-o", "show"}, "ends in .mp4, .mkv or .mov"},
      {{"--wav-only", "--frames-dir", "st"}, "--no-video"},
      {{"--preset", "quick"}, "x264 preset"},
      {{"--crf", "52"}, "0 to 51"},
      {{"--seconds", "-1"}, "positive number of seconds"},
      {{"--max-frames", "0"}, "positive whole number"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"stray"}, "unexpected argument stray"},
  };
  // Each case checks only that the message holds its fragment, so the wording around it may
  // change; c.args[0] labels the failure, and every case has at least one argument.
  for (const auto& c : cases) {
    CaptureOptions o;
    std::string error;
    EXPECT_FALSE(parse(c.args, &o, &error)) << c.args[0];
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// ---- the enlarged picture ----

// A picture whose every pixel differs, in a back buffer wider than its rows.
struct PictureFixture {
  // Each row is 320 × 4 = 1280 bytes of picture followed by 64 bytes of padding. The padding keeps
  // the 0xA5 fill, which the constructor never overwrites, so code that reads past a row's end
  // sees non-zero bytes.
  static constexpr int32_t kPitch = kFrameWidth * 4 + 64;
  std::vector<uint8_t> bytes =
      std::vector<uint8_t>(static_cast<size_t>(kPitch) * kFrameHeight, 0xA5);
  PictureFixture() {
    for (int32_t y = 0; y < kFrameHeight; ++y) {
      for (int32_t x = 0; x < kFrameWidth; ++x) {
        // The pixel index is multiplied by the odd constant 0x9E37 and kept to 24 bits.
        // Multiplying by an odd number is one-to-one modulo 2^24, so all 320 × 240 pixels differ,
        // and the top byte is always zero.
        const uint32_t pixel = static_cast<uint32_t>(y * kFrameWidth + x) * 0x9E37u & 0xFFFFFFu;
        std::memcpy(&bytes[static_cast<size_t>(y) * kPitch + x * 4], &pixel, 4);
      }
    }
  }
  uint32_t at(int32_t x, int32_t y) const {
    uint32_t pixel;
    // memcpy reads the four bytes whatever their alignment in the byte vector.
    std::memcpy(&pixel, &bytes[static_cast<size_t>(y) * kPitch + x * 4], 4);
    return pixel;
  }
};

TEST(ScaledFrame, EveryPixelBecomesAnExactSquareCentredOnBlack) {
  const struct {
    // Offsets are half the spare room. Scale 4 makes 1280x960 inside 1440x1080, leaving 160 and
    // 120, so left is 80 and top is 60. At scale 3 in 962x722, the 960x720 picture leaves 2 and 2,
    // whose halves of 1 are rounded down to 0 to stay even.
    int32_t scale, width, height, left, top;
  } cases[] = {
      {4, 1440, 1080, 80, 60},   {1, 640, 480, 160, 120},
      {3, 1440, 1080, 240, 180}, {3, 962, 722, 0, 0},  // offsets stay even: 1 is rounded down
      {2, 640, 480, 0, 0},
  };
  const PictureFixture picture;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " in " << c.width << "x" << c.height);
    ScaledFrame frame;
    ASSERT_TRUE(scaled_frame_init(&frame, c.scale, c.width, c.height));
    EXPECT_EQ(frame.left, c.left);
    EXPECT_EQ(frame.top, c.top);
    scaled_frame_draw(&frame, picture.bytes.data(), PictureFixture::kPitch);
    int64_t wrong = 0;
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        // Maps an output pixel back to the source pixel it enlarges; anything outside the scaled
        // picture must be 0.
        const int32_t px = x - c.left, py = y - c.top;
        const bool inside =
            px >= 0 && py >= 0 && px < kFrameWidth * c.scale && py < kFrameHeight * c.scale;
        const uint32_t expected = inside ? picture.at(px / c.scale, py / c.scale) : 0;
        // Counts every mismatch but reports only the first, so one wrong offset does not flood the
        // log with thousands of failures.
        if (frame.pixels[static_cast<size_t>(y) * c.width + x] != expected && wrong++ == 0) {
          ADD_FAILURE() << "first wrong pixel at (" << x << ", " << y << ")";
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(ScaledFrame, RefusesAPictureLargerThanTheFrame) {
  ScaledFrame frame;
  // Scale 5 needs 1600 columns of the 1440, scale 1 needs 320 of 318, and scale 0 is refused
  // outright.
  EXPECT_FALSE(scaled_frame_init(&frame, 5, 1440, 1080));
  EXPECT_FALSE(scaled_frame_init(&frame, 1, 318, 240));
  EXPECT_FALSE(scaled_frame_init(&frame, 0, 1440, 1080));
}

// ---- frame hash ----

TEST(CaptureHash, FollowsThePixelsAndIgnoresTheRowPadding) {
  PictureFixture a;
  const uint64_t first = capture_frame_hash(a.bytes.data(), PictureFixture::kPitch);
  // Bytes past a row's 1280 are not the picture.
  a.bytes[kFrameWidth * 4 + 3] ^= 0xFF;
  EXPECT_EQ(capture_frame_hash(a.bytes.data(), PictureFixture::kPitch), first);
  // Row 239, column 319 is the last picture pixel; flipping its lowest bit must change the hash,
  // which shows the hash reaches the very end of the picture.
  a.bytes[static_cast<size_t>(239) * PictureFixture::kPitch + 319 * 4] ^= 1;  // the last pixel
  EXPECT_NE(capture_frame_hash(a.bytes.data(), PictureFixture::kPitch), first);
}

// ---- progress line ----

TEST(CaptureProgress, LineShowsTimeSpeedAndTimeLeftWithinTheWidth) {
  // 41 s of show in 8.2 s: 5x real time, 300 fps, 33 s of show left = 6.6 s.
  const CaptureProgressState state{41 * 60, 60, 74.0, 8.2};
  // The state holds frames done, frame rate, estimated show length in seconds and elapsed seconds.
  // 2460 frames at 60 fps is 41 s of show, done in 8.2 s, so 300 fps and 5x; the 33 s left take
  // 6.6 s, shown as 0:06.
  const std::string line = capture_progress_line(state, 100);
  EXPECT_NE(line.find("0:41 / 1:14"), std::string::npos) << line;
  EXPECT_NE(line.find("300 fps"), std::string::npos) << line;
  EXPECT_NE(line.find("5.0x real time"), std::string::npos) << line;
  EXPECT_NE(line.find("0:06 left"), std::string::npos) << line;
  EXPECT_EQ(line.front(), '[') << line;
  for (const int32_t columns : {100, 60, 30, 10}) {
    // The line must leave the last column unused at every width, even at 10 columns, where it has
    // to be cut.
    EXPECT_LE(capture_progress_line(state, columns).size(), static_cast<size_t>(columns - 1));
  }
  // Before the first frame there is no speed to tell.
  const std::string first = capture_progress_line({0, 60, 74.0, 0.0}, 100);
  // With zero elapsed seconds no rate can be divided out, so the fps part is left off.
  EXPECT_EQ(first.find("fps"), std::string::npos) << first;
  // A show longer than the estimate never shows more captured than in all.
  EXPECT_NE(capture_progress_line({80 * 60, 60, 74.0, 10.0}, 100).find("1:20 / 1:20"),
            std::string::npos);
}

// ---- stills ----

using StillTest = FolderTest;

TEST_F(StillTest, WritesTheRgbPicture) {
  std::vector<uint32_t> pixels(6 * 4);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint32_t>(i * 0x0A0B0C + 0x102030);
  const std::string path = dir_ + "/still.png";
  std::string error;
  ASSERT_TRUE(png_still_write(path, pixels.data(), 6, 4, &error)) << error;

  // libpng's simplified API needs the struct zeroed with version set. Setting format to
  // PNG_FORMAT_RGB before finish_read makes libpng deliver three bytes per pixel in R, G, B order,
  // and stride 0 means packed rows.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  EXPECT_EQ(image.width, 6u);
  EXPECT_EQ(image.height, 4u);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Rebuilds the 0xRRGGBB value from the read bytes, with red highest.
    const uint32_t back =
        uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    EXPECT_EQ(back, pixels[i] & 0xFFFFFF) << "pixel " << i;
  }
  // Only the still itself is left: no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(StillTest, AFolderThatIsNotThereIsNamedWithTheReason) {
  const uint32_t pixel = 0;
  std::string error;
  // The folder missing is never created, so the write must fail and the message must carry both
  // the full path and the system's reason.
  const std::string path = dir_ + "/missing/still.png";
  EXPECT_FALSE(png_still_write(path, &pixel, 1, 1, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// ---- the encoder program ----

TEST(VideoEncoderProgram, FoundOnPathOrByItsOwnPath) {
  std::string found;
  // A bare name is looked up on PATH and comes back as an absolute path; a name with a slash is
  // checked as it stands.
  EXPECT_TRUE(video_encoder_find_program("sh", &found));
  EXPECT_EQ(found.front(), '/') << found;
  EXPECT_TRUE(video_encoder_find_program("/bin/sh", &found));
  EXPECT_FALSE(video_encoder_find_program("quandrel-no-such-program", &found));
  EXPECT_FALSE(video_encoder_find_program("/etc/passwd", &found));  // not executable
  EXPECT_FALSE(video_encoder_find_program("/bin", &found));         // a folder
}

}  // namespace
