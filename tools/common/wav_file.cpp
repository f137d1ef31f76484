#include "tools/common/wav_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::string errno_text() {
  return std::strerror(errno);
}

}  // namespace

void wav_header(uint8_t out[kWavHeaderBytes], int32_t rate, uint64_t frames) {
  const uint64_t data = frames * 4;
  const uint32_t data32 = data > kWavMaxDataBytes ? uint32_t(kWavMaxDataBytes) : uint32_t(data);
  std::memcpy(out, "RIFF", 4);
  put_u32(out + 4, data32 + (kWavHeaderBytes - 8));
  std::memcpy(out + 8, "WAVE", 4);
  std::memcpy(out + 12, "fmt ", 4);
  put_u32(out + 16, 16);                  // format chunk size
  put_u16(out + 20, 1);                   // PCM
  put_u16(out + 22, 2);                   // channels
  put_u32(out + 24, uint32_t(rate));      // frames per second
  put_u32(out + 28, uint32_t(rate) * 4);  // bytes per second
  put_u16(out + 32, 4);                   // bytes per frame
  put_u16(out + 34, 16);                  // bits per sample
  std::memcpy(out + 36, "data", 4);
  put_u32(out + 40, data32);
}

bool wav_file_open(WavFile* wav, const std::string& path, int32_t rate, std::string* error) {
  *wav = WavFile{};
  wav->path = path;
  wav->rate = rate;

  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = path + ": is a folder";
    return false;
  }
  const int fd = temp_file_create(path, "", "", &wav->temp_path, error);
  if (fd < 0) return false;
  temp_file_signal_remember(&g_signal_temp, wav->temp_path);

  wav->file = fdopen(fd, "wb");
  if (wav->file == nullptr) {
    *error = path + ": " + errno_text();
    close(fd);
    wav_file_discard(wav);
    return false;
  }
  // Large writes: the renderer produces audio far faster than real time.
  setvbuf(wav->file, nullptr, _IOFBF, 1 << 16);
  uint8_t header[kWavHeaderBytes];
  wav_header(header, rate, 0);
  // Flushed at once: the data may also be written past the stream
  // (wav_file_write_at), by this process or by others that share the file.
  if (std::fwrite(header, 1, sizeof header, wav->file) != sizeof header ||
      std::fflush(wav->file) != 0) {
    *error = path + ": cannot write: " + errno_text();
    wav_file_discard(wav);
    return false;
  }
  return true;
}

bool wav_file_write(WavFile* wav, const int16_t* frames, uint64_t frame_count, std::string* error) {
  if (wav->file == nullptr) {
    *error = wav->path + ": not open";
    return false;
  }
  if ((wav->frames + frame_count) * 4 > kWavMaxDataBytes) {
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
  return true;
}

bool wav_file_write_at(const WavFile* wav, uint64_t at, const int16_t* frames, uint64_t frame_count,
                       std::string* error) {
  if (wav->file == nullptr) {
    *error = wav->path + ": not open";
    return false;
  }
  if ((at + frame_count) * 4 > kWavMaxDataBytes) {
    *error = wav->path + ": too long for a WAV file (4 GiB of audio at most)";
    return false;
  }
  const int fd = fileno(wav->file);
  const char* bytes = reinterpret_cast<const char*>(frames);
  size_t left = size_t(frame_count) * 4;
  off_t offset = off_t(kWavHeaderBytes + at * 4);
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
  if (std::fflush(wav->file) != 0 ||
      ftruncate(fileno(wav->file), off_t(kWavHeaderBytes + frames * 4)) != 0) {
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
  uint8_t header[kWavHeaderBytes];
  wav_header(header, wav->rate, wav->frames);
  bool ok = std::fseek(wav->file, 0, SEEK_SET) == 0 &&
            std::fwrite(header, 1, sizeof header, wav->file) == sizeof header &&
            std::fflush(wav->file) == 0;
  if (!ok) *error = wav->path + ": cannot write: " + errno_text();
  const int closed = std::fclose(wav->file);
  wav->file = nullptr;
  if (ok && closed != 0) {
    *error = wav->path + ": cannot write: " + errno_text();
    ok = false;
  }
  if (ok && !temp_file_rename(&wav->temp_path, wav->path)) {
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

const char* wav_file_temp_path_for_signal() {
  return temp_file_signal_path(&g_signal_temp);
}
