#include "tools/capture/png_still.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/common/temp_file.h"

namespace {

TempFileSignal g_signal_temp;

// The fastest settings that still pay: the rings pictures are busy, so higher
// levels and tried filters cost twice the time for under 10% of size. The
// left neighbour taken off each byte (Sub) leaves runs on the flat parts.
constexpr int kCompressionLevel = 1;

struct PngWrite {
  FILE* file;
  std::string* message;  // libpng's own complaint, when it has one
};

void png_on_error(png_structp png, png_const_charp text) {
  auto* write = static_cast<PngWrite*>(png_get_error_ptr(png));
  *write->message = text;
  png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

// The encoding proper; false when libpng or the file refused. Kept apart so
// that no object with a destructor lives across the setjmp.
bool png_encode(FILE* file, const uint32_t* pixels, int32_t width, int32_t height, uint8_t* row,
                std::string* message) {
  PngWrite write{file, message};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &write, png_on_error, png_on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, kCompressionLevel);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* in = pixels + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      row[3 * x + 0] = static_cast<uint8_t>(in[x] >> 16);
      row[3 * x + 1] = static_cast<uint8_t>(in[x] >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(in[x]);
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool png_still_write(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height,
                     std::string* error) {
  OutputPlace place;
  if (!output_place_find(path, &place, error)) return false;
  // A device or FIFO in the stills' place is written straight into.
  const bool stream = place.kind != OutputKind::file;
  std::string temp;
  const int fd = output_place_open(place, path, &temp, error);
  if (fd < 0) return false;
  if (!stream) temp_file_signal_remember(&g_signal_temp, temp);

  auto fail = [&](const std::string& reason) {
    *error = path + ": cannot write: " + reason;
    temp_file_remove(&temp);
    temp_file_signal_forget(&g_signal_temp);
    return false;
  };
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    const std::string reason = std::strerror(errno);
    close(fd);
    return fail(reason);
  }
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  std::string message;
  errno = 0;
  const bool encoded = png_encode(file, pixels, width, height, row.data(), &message);
  const int saved = errno;
  const bool flushed = encoded && std::fflush(file) == 0 && std::ferror(file) == 0;
  const int flush_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!encoded) {
    return fail(saved != 0 ? std::strerror(saved) : (message.empty() ? "PNG error" : message));
  }
  if (!flushed) return fail(std::strerror(flush_errno));
  if (!closed) return fail(std::strerror(errno));
  if (!stream && !temp_file_rename(&temp, place.file)) return fail(std::strerror(errno));
  temp_file_signal_forget(&g_signal_temp);
  return true;
}

const char* png_still_temp_path_for_signal() {
  return temp_file_signal_path(&g_signal_temp);
}
