#include "tools/play/module_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>

#include "platform/file_names.h"
#include "tools/common/posix_win32.h"

namespace {

// Instruments the loader keeps; the walk goes no further.
constexpr uint32_t kNamedInstruments = 128;
constexpr uint32_t kNamedSamples = 256;  // an instrument's samples the loader can keep
constexpr uint8_t kAdpcmMark = 0xAD;
constexpr size_t kWindowSize = 65536;

// A cursor that cannot leave its bytes: a read past the end fails and marks
// the reader, so a walk over a damaged file stops instead of wandering off.
// The bytes are in memory, or come from a file a window at a time.
struct ByteReader {
  const uint8_t* bytes;  // the memory, or the window over the file
  uint64_t size;         // of the memory or the file
  int fd;                // -1 for memory
  uint64_t window_start;
  uint64_t window_size;
  uint64_t bytes_read;
  bool failed;
  uint8_t window[kWindowSize];
};

bool reader_has(const ByteReader& r, uint64_t offset, uint64_t count) {
  return offset <= r.size && count <= r.size - offset;
}

// Brings the window over offset (which lies within the size).
bool reader_fill(ByteReader& r, uint64_t offset) {
  const uint64_t want = std::min<uint64_t>(kWindowSize, r.size - offset);
  uint64_t got = 0;
  while (got < want) {
    const ssize_t n = pread(r.fd, r.window + got, want - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += uint64_t(n);
  }
  r.window_start = offset;
  r.window_size = got;
  r.bytes_read += got;
  return got > 0;
}

uint32_t reader_u8(ByteReader& r, uint64_t offset) {
  if (!reader_has(r, offset, 1)) {
    r.failed = true;
    return 0;
  }
  if (r.fd < 0) return r.bytes[offset];
  if (offset < r.window_start || offset - r.window_start >= r.window_size) {
    if (!reader_fill(r, offset)) {
      r.failed = true;
      return 0;
    }
  }
  return r.window[offset - r.window_start];
}

uint32_t reader_u16(ByteReader& r, uint64_t offset) {
  return reader_u8(r, offset) | (reader_u8(r, offset + 1) << 8);
}

uint32_t reader_u32(ByteReader& r, uint64_t offset) {
  return reader_u16(r, offset) | (reader_u16(r, offset + 2) << 16);
}

std::string reader_text(ByteReader& r, uint64_t offset, size_t count) {
  if (!reader_has(r, offset, count)) {
    r.failed = true;
    return {};
  }
  uint8_t field[32];
  count = std::min(count, sizeof field);
  for (size_t k = 0; k < count; ++k) field[k] = uint8_t(reader_u8(r, offset + k));
  return module_names_text(field, count);
}

// Bytes that `cells` packed cells take from `offset`: a first byte with bit 7
// set says which of the five fields follow; otherwise all five are there.
uint64_t packed_cells_size(ByteReader& r, uint64_t offset, uint64_t cells) {
  uint64_t at = offset;
  for (uint64_t i = 0; i < cells && !r.failed; ++i) {
    const uint32_t b = reader_u8(r, at);
    if (b & 0x80) {
      at += 1 + __builtin_popcount(b & 0x1F);
    } else {
      at += 5;
    }
  }
  return at - offset;
}

// The instrument headers from `at`, each followed by its sample headers and,
// when `with_data`, its sample data.
void instruments_walk(ByteReader& r, uint64_t at, uint32_t count, bool with_data,
                      ModuleNames& names) {
  for (uint32_t i = 0; i < count && !r.failed; ++i) {
    const uint64_t start = at;
    const uint64_t header = reader_u32(r, start);
    std::string name = reader_text(r, start + 4, 22);
    const uint32_t samples = reader_u16(r, start + 27);
    if (r.failed) break;
    names.instruments.push_back(name);
    names.samples.emplace_back();
    at = start + header;
    if (samples == 0) continue;
    // Sample headers of 40 bytes (the name 22 bytes at 18), then the data:
    // the length field counts bytes, or values for an 8-bit sample packed in
    // 4-bit ADPCM (a table of 16 steps and a nibble a value).
    uint64_t data = 0;
    for (uint32_t s = 0; s < samples && !r.failed; ++s) {
      const uint64_t h = at + 40ull * s;
      // A name past the end is left out; the walk goes on as the loader would.
      if (s < kNamedSamples && reader_has(r, h + 18, 22))
        names.samples.back().push_back(reader_text(r, h + 18, 22));
      if (!with_data) continue;
      const uint64_t length = reader_u32(r, h);
      const bool adpcm =
          reader_u8(r, h + 17) == kAdpcmMark && (reader_u8(r, h + 14) & 0x30) == 0 && length > 0;
      data += adpcm ? 16 + (length + 1) / 2 : length;
    }
    at += 40ull * samples + data;
  }
}

bool starts_with(ByteReader& r, uint64_t offset, const char* text) {
  for (uint64_t k = 0; text[k] != 0; ++k) {
    if (reader_u8(r, offset + k) != uint8_t(text[k])) return false;
  }
  return true;
}

// S3M: the title, and each instrument's name at 48 of the header its
// pointer names.
void s3m_names_walk(ByteReader& r, ModuleNames& names) {
  names.module = reader_text(r, 0, 28);
  const uint32_t orders = reader_u16(r, 0x20);
  const uint32_t count = std::min(reader_u16(r, 0x22), kNamedInstruments);
  for (uint32_t i = 0; i < count && !r.failed; ++i) {
    const uint64_t at = 16ull * reader_u16(r, 0x60 + orders + 2ull * i);
    names.instruments.push_back(reader_text(r, at + 48, 28));
  }
  names.complete = !r.failed;
}

// MOD: the title, and the names of the 31 samples (15 in the old form,
// which has no signature at 1080).
void mod_names_walk(ByteReader& r, ModuleNames& names) {
  names.module = reader_text(r, 0, 20);
  bool signed_form = true;
  for (uint64_t k = 0; k < 4; ++k) {
    const uint32_t c = reader_u8(r, 1080 + k);
    signed_form = signed_form && c >= 0x20 && c < 0x7F;
  }
  const uint32_t count = signed_form ? 31 : 15;
  for (uint32_t i = 0; i < count && !r.failed; ++i)
    names.instruments.push_back(reader_text(r, 20 + 30ull * i, 22));
  r.failed = false;
  names.complete = true;
}

// IT: the title, and each instrument's name at 32 of the header its
// pointer names (the samples' names the loaded song keeps).
void it_names_walk(ByteReader& r, ModuleNames& names) {
  names.module = reader_text(r, 4, 26);
  const uint32_t orders = reader_u16(r, 0x20);
  const uint32_t count = std::min(reader_u16(r, 0x22), kNamedInstruments);
  for (uint32_t i = 0; i < count && !r.failed; ++i) {
    const uint64_t at = reader_u32(r, 0xC0 + orders + 4ull * i);
    names.instruments.push_back(reader_text(r, at + 0x20, 26));
  }
  names.complete = !r.failed;
}

void names_walk(ByteReader& r, ModuleNames& names) {
  if (!starts_with(r, 0, "Extended Module: ")) {
    r.failed = false;
    const bool it = starts_with(r, 0, "IMPM");
    r.failed = false;
    if (it) {
      it_names_walk(r, names);
    } else if (starts_with(r, 44, "SCRM")) {
      s3m_names_walk(r, names);
    } else {
      r.failed = false;
      mod_names_walk(r, names);
    }
    return;
  }
  names.module = reader_text(r, 17, 20);
  names.tracker = reader_text(r, 38, 20);

  const uint32_t version = reader_u16(r, 58);
  const uint64_t header_size = reader_u32(r, 60);
  const uint32_t channels = reader_u16(r, 68);
  const uint32_t pattern_count = reader_u16(r, 70);
  const uint32_t instrument_count = std::min(reader_u16(r, 72), kNamedInstruments);
  if (r.failed) return;

  const uint64_t first = 60 + header_size;
  if (version == 0x0102 || version == 0x0103) {
    // The older layout: every instrument and sample header first, the data
    // after the patterns.
    instruments_walk(r, first, instrument_count, false, names);
  } else {
    // Patterns follow the header; the loader decodes rows x channels cells
    // from the 9-byte pattern header on, so the walk does the same.
    uint64_t at = first;
    for (uint32_t p = 0; p < pattern_count && !r.failed; ++p) {
      const uint64_t rows = reader_u16(r, at + 5);
      const uint32_t packed = reader_u16(r, at + 7);
      at += 9;
      if (packed != 0) at += packed_cells_size(r, at, rows * channels);
    }
    instruments_walk(r, at, instrument_count, true, names);
  }
  names.complete = !r.failed && names.instruments.size() == instrument_count;
}

}  // namespace

namespace {

constexpr const char* kModuleKinds[] = {"xm", "mod", "s3m", "it"};

bool same_nocase(const std::string& text, size_t at, const std::string& piece) {
  if (at + piece.size() > text.size()) return false;
  for (size_t k = 0; k < piece.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(text[at + k])) != piece[k]) return false;
  }
  return true;
}

}  // namespace

bool module_file_name(const std::string& name) {
  for (const char* kind : kModuleKinds) {
    const std::string extension = std::string(".") + kind;
    const std::string prefix = std::string(kind) + ".";
    if (name.size() > extension.size() &&
        same_nocase(name, name.size() - extension.size(), extension))
      return true;
    if (name.size() > prefix.size() && same_nocase(name, 0, prefix)) return true;
  }
  return false;
}

std::string module_file_stem(const std::string& name) {
  for (const char* kind : kModuleKinds) {
    const std::string extension = std::string(".") + kind;
    if (name.size() > extension.size() &&
        same_nocase(name, name.size() - extension.size(), extension))
      return name.substr(0, name.size() - extension.size());
  }
  for (const char* kind : kModuleKinds) {
    const std::string prefix = std::string(kind) + ".";
    if (name.size() > prefix.size() && same_nocase(name, 0, prefix))
      return name.substr(prefix.size());
  }
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

std::string module_names_text(const uint8_t* field, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && field[i] != 0; ++i) {
    const uint8_t c = field[i];
    text.push_back(c < 0x20 || c == 0x7F ? '.' : char(c));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

ModuleNames module_names_read(const uint8_t* bytes, size_t size) {
  ModuleNames names{};
  auto r = std::make_unique<ByteReader>();  // its window is left unused
  r->bytes = bytes;
  r->size = size;
  r->fd = -1;
  names_walk(*r, names);
  return names;
}

ModuleNames module_names_read_file(const std::string& path) {
  ModuleNames names{};
  const int fd = path_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return names;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    auto r = std::make_unique<ByteReader>();
    r->size = uint64_t(std::max<off_t>(st.st_size, 0));
    r->fd = fd;
    names_walk(*r, names);
    names.bytes_read = r->bytes_read;
  }
  close(fd);
  return names;
}
