#include "tools/common/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_names.h"
#include "tools/common/posix_win32.h"
#include "tools/common/temp_file.h"

namespace {

// Copy of the temporary file's name that a signal handler may read.
TempFileSignal g_signal_temp;

void put_u16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
  put_u16(p, v & 0xFFFF);
  put_u16(p + 2, v >> 16);
}

void put_u64(uint8_t* p, uint64_t v) {
  put_u32(p, uint32_t(v));
  put_u32(p + 4, uint32_t(v >> 32));
}

// The format chunk, 24 bytes: 16-bit stereo PCM at rate.
void put_format(uint8_t* out, int32_t rate) {
  std::memcpy(out, "fmt ", 4);
  put_u32(out + 4, 16);                   // format chunk size
  put_u16(out + 8, 1);                    // PCM
  put_u16(out + 10, 2);                   // channels
  put_u32(out + 12, uint32_t(rate));      // frames per second
  put_u32(out + 16, uint32_t(rate) * 4);  // bytes per second
  put_u16(out + 20, 4);                   // bytes per frame
  put_u16(out + 22, 16);                  // bits per sample
}

std::string errno_text() {
  return std::strerror(errno);
}

// The header the file has once it holds `frames`, into out; its size.
uint32_t header_for(const WavFile* wav, uint64_t frames, uint8_t out[kWavRf64HeaderBytes]) {
  if (wav->header_bytes == 0) return 0;  // headerless: the samples alone
  if (wav->header_bytes == kWavRf64HeaderBytes) {
    wav_header_rf64(out, wav->rate, frames);
  } else if (frames == kWavLengthUnknown) {
    wav_header_streaming(out, wav->rate);
  } else {
    wav_header(out, wav->rate, frames);
  }
  return wav->header_bytes;
}

bool write_all(int fd, const void* data, size_t size, std::string* error, const WavFile* wav) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
#ifdef _WIN32
    const int n = _write(fd, bytes, size > (1u << 30) ? 1u << 30 : unsigned(size));
#else
    const ssize_t n = write(fd, bytes, size);
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = wav->path + ": cannot write: " + (n < 0 ? errno_text() : "no space written");
      return false;
    }
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

// Opens where the bytes go: a stream straight, a file under a temporary
// (unnamed where possible). The descriptor, or -1 with *error.
int output_open(WavFile* wav, const OutputPlace& place, std::string* error) {
  if (place.kind == OutputKind::standard_output) {
    wav->stream = true;
    if (isatty(STDOUT_FILENO)) {
      *error = wav->path + ": standard output is a terminal; send it to a file or a pipe";
      return -1;
    }
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) *error = wav->path + ": standard output: " + errno_text();
    return fd;
  }
  if (place.kind == OutputKind::stream) {
    // No O_CREAT, no O_TRUNC: a device stays a device. A FIFO waits for its
    // reader here, as any writer into one does.
    wav->stream = true;
    const int fd = path_open(place.file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 && errno == EINTR) {
      *error = wav->path + ": stopped while waiting for a reader";
    } else if (fd < 0) {
      *error = wav->path + ": cannot open: " + errno_text();
    }
    return fd;
  }
  wav->target = place.file;
  const int unnamed = temp_file_create_unnamed(place.file);
  if (unnamed >= 0) return unnamed;
  const int fd = temp_file_create(place.file, "", "", &wav->temp_path, error);
  if (fd >= 0) temp_file_signal_remember(&g_signal_temp, wav->temp_path);
  return fd;
}

}  // namespace

bool wav_needs_rf64(uint64_t frames) {
  return frames != kWavLengthUnknown && frames > kWavMaxDataBytes / 4;
}

void wav_header(uint8_t out[kWavHeaderBytes], int32_t rate, uint64_t frames) {
  const uint64_t data = frames * 4;
  const uint32_t data32 = data > kWavMaxDataBytes ? uint32_t(kWavMaxDataBytes) : uint32_t(data);
  std::memcpy(out, "RIFF", 4);
  put_u32(out + 4, data32 + (kWavHeaderBytes - 8));
  std::memcpy(out + 8, "WAVE", 4);
  put_format(out + 12, rate);
  std::memcpy(out + 36, "data", 4);
  put_u32(out + 40, data32);
}

void wav_header_rf64(uint8_t out[kWavRf64HeaderBytes], int32_t rate, uint64_t frames) {
  const uint64_t data = frames * 4;
  std::memcpy(out, "RF64", 4);
  put_u32(out + 4, 0xFFFFFFFF);
  std::memcpy(out + 8, "WAVE", 4);
  std::memcpy(out + 12, "ds64", 4);
  put_u32(out + 16, 28);
  put_u64(out + 20, data + (kWavRf64HeaderBytes - 8));  // the RIFF size
  put_u64(out + 28, data);                              // the data size
  put_u64(out + 36, frames);                            // frames (the "sample count")
  put_u32(out + 44, 0);                                 // no table of other sizes
  put_format(out + 48, rate);
  std::memcpy(out + 72, "data", 4);
  put_u32(out + 76, 0xFFFFFFFF);
}

void wav_header_streaming(uint8_t out[kWavHeaderBytes], int32_t rate) {
  wav_header(out, rate, 0);
  put_u32(out + 4, 0xFFFFFFFF);
  put_u32(out + 40, 0xFFFFFFFF);
}

namespace {

bool file_open(WavFile* wav, const std::string& path, int32_t rate, std::string* error,
               uint64_t expected_frames, bool headerless) {
  *wav = WavFile{};
  wav->path = path;
  wav->rate = rate;
  wav->expected_frames = expected_frames;
  // RF64 only where the length is known to need it: every other file keeps
  // the plain header that every reader knows. A length known up front costs
  // the player one pass over the song's ticks without mixing; a writer that
  // does not know it (the show's capture, about 74 s) keeps the plain header
  // and its 4 GiB limit.
  wav->header_bytes = headerless                        ? 0
                      : wav_needs_rf64(expected_frames) ? kWavRf64HeaderBytes
                                                        : kWavHeaderBytes;

  OutputPlace place;
  if (!output_place_find(path, &place, error)) return false;
  const int fd = output_open(wav, place, error);
  if (fd < 0) return false;

  wav->file = fdopen(fd, "wb");
  if (wav->file == nullptr) {
    *error = path + ": " + errno_text();
    close(fd);
    wav_file_discard(wav);
    return false;
  }
  // Large writes: the renderer produces audio far faster than real time.
  setvbuf(wav->file, nullptr, _IOFBF, 1 << 16);
  uint8_t header[kWavRf64HeaderBytes];
  // A file's header is completed at the end; a stream's is final now.
  const uint32_t size = header_for(wav, wav->stream ? expected_frames : 0, header);
  // Flushed at once: the data may also be written past the stream
  // (wav_file_write_at), by this process or by others that share the file.
  if (std::fwrite(header, 1, size, wav->file) != size || std::fflush(wav->file) != 0) {
    *error = path + ": cannot write: " + errno_text();
    wav_file_discard(wav);
    return false;
  }
  return true;
}

}  // namespace

bool wav_file_open(WavFile* wav, const std::string& path, int32_t rate, std::string* error,
                   uint64_t expected_frames) {
  return file_open(wav, path, rate, error, expected_frames, false);
}

bool wav_file_open_headerless(WavFile* wav, const std::string& path, int32_t rate,
                              std::string* error) {
  return file_open(wav, path, rate, error, kWavLengthUnknown, true);
}

bool wav_file_write(WavFile* wav, const int16_t* frames, uint64_t frame_count, std::string* error) {
  if (wav->file == nullptr) {
    *error = wav->path + ": not open";
    return false;
  }
  if (wav->header_bytes == kWavHeaderBytes && (wav->frames + frame_count) * 4 > kWavMaxDataBytes) {
    *error = wav->path + ": too long for a WAV file (4 GiB of audio at most)";
    return false;
  }
  // The data is little-endian 16-bit; so is every machine this builds for.
  static_assert(sizeof(int16_t) == 2);
  const size_t bytes = size_t(frame_count) * 4;
  if (std::fwrite(frames, 1, bytes, wav->file) != bytes) {
    *error = wav->path + ": cannot write: " + errno_text();
    return false;
  }
  wav->frames += frame_count;
  wav->stream_frames += frame_count;
  return true;
}

bool wav_file_write_at(WavFile* wav, uint64_t at, const int16_t* frames, uint64_t frame_count,
                       std::string* error) {
  if (wav->file == nullptr) {
    *error = wav->path + ": not open";
    return false;
  }
  if (wav->header_bytes == kWavHeaderBytes && (at + frame_count) * 4 > kWavMaxDataBytes) {
    *error = wav->path + ": too long for a WAV file (4 GiB of audio at most)";
    return false;
  }
  const int fd = fileno(wav->file);
  const size_t size = size_t(frame_count) * 4;
  if (wav->stream) {
    if (at != wav->stream_frames) {
      *error = wav->path + ": a stream takes its frames in order";
      return false;
    }
    if (!write_all(fd, frames, size, error, wav)) return false;
    wav->stream_frames += frame_count;
    return true;
  }
  const char* bytes = reinterpret_cast<const char*>(frames);
  size_t left = size;
  int64_t offset = int64_t(wav->header_bytes + at * 4);
  while (left > 0) {
    const ssize_t n = pwrite(fd, bytes, left, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = wav->path + ": cannot write: " + (n < 0 ? errno_text() : "no space written");
      return false;
    }
    bytes += n;
    left -= size_t(n);
    offset += n;
  }
  return true;
}

bool wav_file_set_length(WavFile* wav, uint64_t frames, std::string* error) {
  if (wav->file == nullptr) {
    *error = wav->path + ": not open";
    return false;
  }
  if (std::fflush(wav->file) != 0) {
    *error = wav->path + ": cannot write: " + errno_text();
    return false;
  }
  if (wav->stream) {
    if (frames != wav->stream_frames) {
      *error = wav->path + ": the stream holds a different length than was asked for";
      return false;
    }
  } else if (ftruncate(fileno(wav->file), int64_t(wav->header_bytes + frames * 4)) != 0) {
    *error = wav->path + ": cannot write: " + errno_text();
    return false;
  }
  wav->frames = frames;
  return true;
}

void wav_file_leave_to_owner(WavFile*) {
  temp_file_signal_forget(&g_signal_temp);
}

bool wav_file_finish(WavFile* wav, std::string* error) {
  if (wav->file == nullptr) {
    *error = wav->path + ": not open";
    return false;
  }
  bool ok = std::fflush(wav->file) == 0;
  if (!wav->stream) {
    uint8_t header[kWavRf64HeaderBytes];
    const uint32_t size = header_for(wav, wav->frames, header);
    ok = ok && std::fseek(wav->file, 0, SEEK_SET) == 0 &&
         std::fwrite(header, 1, size, wav->file) == size && std::fflush(wav->file) == 0;
  }
  if (!ok) *error = wav->path + ": cannot write: " + errno_text();
  if (ok && wav->stream && wav->expected_frames != kWavLengthUnknown &&
      wav->expected_frames != wav->frames) {
    *error = wav->path + ": the header announced a different length than was written";
    ok = false;
  }
  // An unnamed file is named before it is closed; a copy of its descriptor
  // keeps it while the stream's close reports what it has to say.
  const bool unnamed = !wav->stream && wav->temp_path.empty();
  const int keep = ok && unnamed ? dup(fileno(wav->file)) : -1;
  if (ok && unnamed && keep < 0) {
    *error = wav->path + ": " + errno_text();
    ok = false;
  }
  const int closed = std::fclose(wav->file);
  wav->file = nullptr;
  if (ok && closed != 0) {
    *error = wav->path + ": cannot write: " + errno_text();
    ok = false;
  }
  if (ok && unnamed && !temp_file_link(keep, wav->target)) {
    *error = wav->path + ": cannot put the finished file in place: " + errno_text();
    ok = false;
  }
  if (keep >= 0) close(keep);
  if (ok && !wav->stream && !wav->temp_path.empty() &&
      !temp_file_rename(&wav->temp_path, wav->target)) {
    *error = wav->path + ": cannot rename the finished file into place: " + errno_text();
    ok = false;
  }
  if (!ok) {
    wav_file_discard(wav);
    return false;
  }
  temp_file_signal_forget(&g_signal_temp);
  return true;
}

void wav_file_discard(WavFile* wav) {
  if (wav->file != nullptr) {
    std::fclose(wav->file);
    wav->file = nullptr;
  }
  if (!wav->temp_path.empty()) {
    temp_file_signal_forget(&g_signal_temp);
    temp_file_remove(&wav->temp_path);
  }
}

int wav_file_output_open(WavFile* wav, const std::string& path, std::string* error) {
  *wav = WavFile{};
  wav->path = path;
  OutputPlace place;
  if (!output_place_find(path, &place, error)) return -1;
  const int fd = output_open(wav, place, error);
  if (fd < 0) wav_file_output_discard(wav, -1);
  return fd;
}

bool wav_file_output_finish(WavFile* wav, int fd, std::string* error) {
  bool ok = true;
  if (!wav->stream && wav->temp_path.empty() && !temp_file_link(fd, wav->target)) {
    *error = wav->path + ": cannot put the finished file in place: " + errno_text();
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    *error = wav->path + ": cannot write: " + errno_text();
    ok = false;
  }
  if (ok && !wav->stream && !wav->temp_path.empty() &&
      !temp_file_rename(&wav->temp_path, wav->target)) {
    *error = wav->path + ": cannot rename the finished file into place: " + errno_text();
    ok = false;
  }
  if (!ok) {
    wav_file_output_discard(wav, -1);
    return false;
  }
  temp_file_signal_forget(&g_signal_temp);
  return true;
}

void wav_file_output_discard(WavFile* wav, int fd) {
  if (fd >= 0) close(fd);
  if (!wav->temp_path.empty()) {
    temp_file_signal_forget(&g_signal_temp);
    temp_file_remove(&wav->temp_path);
  }
}

const char* wav_file_temp_path_for_signal() {
  return temp_file_signal_path(&g_signal_temp);
}
