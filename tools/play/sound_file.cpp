#include "tools/play/sound_file.h"

#include <dlfcn.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "player/player.h"

namespace {

// libsndfile is opened when a format needs it, not at start-up: its encoders'
// libraries take several milliseconds to load and relocate, which every run
// would pay, a 16-bit WAV, --info and --help included.
struct SoundLibrary {
  decltype(&sf_open_virtual) open_virtual;
  decltype(&sf_close) close;
  decltype(&sf_command) command;
  decltype(&sf_writef_short) writef_short;
  decltype(&sf_strerror) strerror;
  decltype(&sf_error_number) error_number;
  decltype(&sf_set_string) set_string;  // null when the library has none: no tags
};
SoundLibrary g_sound_library;

template <typename F>
bool sound_symbol(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(library, name));
  return *function != nullptr;
}

// Loads the library once; false with the reason when it cannot be.
bool sound_library_load(std::string* error) {
  static void* library = nullptr;
  if (library != nullptr) return true;
  void* opened = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
  SoundLibrary& l = g_sound_library;
  if (opened != nullptr && sound_symbol(opened, "sf_open_virtual", &l.open_virtual) &&
      sound_symbol(opened, "sf_close", &l.close) &&
      sound_symbol(opened, "sf_command", &l.command) &&
      sound_symbol(opened, "sf_writef_short", &l.writef_short) &&
      sound_symbol(opened, "sf_strerror", &l.strerror) &&
      sound_symbol(opened, "sf_error_number", &l.error_number)) {
    l.set_string = reinterpret_cast<decltype(&sf_set_string)>(dlsym(opened, "sf_set_string"));
    library = opened;
    return true;
  }
  const char* why = dlerror();
  *error = std::string("libsndfile cannot be loaded") + (why != nullptr ? ": " : "") +
           (why != nullptr ? why : "");
  if (opened != nullptr) dlclose(opened);
  return false;
}

// Encoder settings: FLAC at level 5 of 8, Vorbis at quality 0.6 of 1, Opus
// at a variable bit rate (90 to 150 kbit/s for the modules tried). libsndfile
// takes all of them as a compression level from 0 (best) to 1 (smallest).
constexpr double kFlacCompression = 5.0 / 8.0;
constexpr double kVorbisCompression = 1.0 - 0.6;
constexpr double kOpusCompression = 0.7;

int sound_format_code(AudioFormat format) {
  switch (format) {
    case AudioFormat::wav24: return SF_FORMAT_RF64 | SF_FORMAT_PCM_24;
    case AudioFormat::wavf: return SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    case AudioFormat::flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFormat::ogg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case AudioFormat::opus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case AudioFormat::wav:
    case AudioFormat::raw: break;  // the tool's own writer's
  }
  return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
}

// The settings an encoder takes before its first frame. False when one is
// refused.
bool sound_configure(SNDFILE* snd, AudioFormat format) {
  double level = -1.0;
  if (format == AudioFormat::flac) level = kFlacCompression;
  if (format == AudioFormat::ogg) level = kVorbisCompression;
  if (format == AudioFormat::opus) level = kOpusCompression;
  if (format == AudioFormat::wav24 || format == AudioFormat::wavf) {
    // A WAV header (the extensible form) unless the file grows past what one
    // can describe; float samples as the 16-bit ones over 32768, not as the
    // same numbers.
    g_sound_library.command(snd, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    g_sound_library.command(snd, SFC_SET_SCALE_INT_FLOAT_WRITE, nullptr, SF_TRUE);
  }
  if (level >= 0.0 &&
      g_sound_library.command(snd, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE)
    return false;
  return true;
}

// A stream goes through these rather than straight to the descriptor. The
// FLAC encoder goes back at the end to complete its header; libsndfile takes
// any seek on a pipe for a success (and does not pass on a failed one), so
// the header would be appended to the stream. Here a seek back is let be, and
// what is written there is dropped, until the encoder comes back to the end:
// a stream's header keeps what it said at the start (the length unknown).
sf_count_t stream_length(void* user) {
  return sf_count_t(static_cast<SoundFile*>(user)->stream_bytes);
}

sf_count_t stream_tell(void* user) {
  const auto* sound = static_cast<const SoundFile*>(user);
  return sound->stream_back >= 0 ? sound->stream_back : sf_count_t(sound->stream_bytes);
}

sf_count_t stream_seek(sf_count_t offset, int whence, void* user) {
  auto* sound = static_cast<SoundFile*>(user);
  const auto end = sf_count_t(sound->stream_bytes);
  const sf_count_t target = whence == SEEK_SET   ? offset
                            : whence == SEEK_END ? end + offset
                                                 : stream_tell(user) + offset;
  if (target < 0 || target > end) return -1;
  sound->stream_back = target == end ? -1 : target;
  return target;
}

sf_count_t stream_read(void*, sf_count_t, void*) {
  return 0;
}

// Writes count bytes to the descriptor, through interrupted calls; returns
// how many were written and keeps the system's reason when it stopped short.
sf_count_t write_all(SoundFile* sound, const void* data, sf_count_t count) {
  const char* bytes = static_cast<const char*>(data);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t n = write(sound->fd, bytes + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sound->stream_errno = n < 0 ? errno : ENOSPC;
      break;
    }
    done += n;
  }
  return done;
}

sf_count_t stream_write(const void* data, sf_count_t count, void* user) {
  auto* sound = static_cast<SoundFile*>(user);
  if (sound->stream_back >= 0) {
    sound->stream_back = std::min(sound->stream_back + count, sf_count_t(sound->stream_bytes));
    return count;
  }
  const sf_count_t done = write_all(sound, data, count);
  sound->stream_bytes += uint64_t(done);
  return done;
}

SF_VIRTUAL_IO g_stream_io = {stream_length, stream_seek, stream_read, stream_write, stream_tell};

// A regular file goes through these too, straight to the descriptor, so that
// a write that fails keeps the system's reason (a full disk): libsndfile's
// own file writes lose it for some encoders ("Unspecified internal error").
sf_count_t file_length(void* user) {
  struct stat st;
  return fstat(static_cast<SoundFile*>(user)->fd, &st) == 0 ? sf_count_t(st.st_size) : -1;
}

sf_count_t file_seek(sf_count_t offset, int whence, void* user) {
  return sf_count_t(lseek(static_cast<SoundFile*>(user)->fd, off_t(offset), whence));
}

sf_count_t file_read(void* data, sf_count_t count, void* user) {
  const ssize_t n = read(static_cast<SoundFile*>(user)->fd, data, size_t(count));
  return n < 0 ? 0 : sf_count_t(n);
}

sf_count_t file_write(const void* data, sf_count_t count, void* user) {
  auto* sound = static_cast<SoundFile*>(user);
  return write_all(sound, data, count);
}

sf_count_t file_tell(void* user) {
  return file_seek(0, SEEK_CUR, user);
}

SF_VIRTUAL_IO g_file_io = {file_length, file_seek, file_read, file_write, file_tell};

// Why libsndfile failed: the system's reason when a write into a stream
// failed (libsndfile does not always know it), else libsndfile's.
std::string sound_error_text(const SoundFile* sound, int code) {
  if (sound->stream_errno != 0) return std::strerror(sound->stream_errno);
  return code != 0 ? g_sound_library.error_number(code) : g_sound_library.strerror(sound->snd);
}

}  // namespace

bool sound_file_open(SoundFile* sound, const std::string& path, AudioFormat format, int32_t rate,
                     std::string* error) {
  *sound = SoundFile{};
  if (!sound_library_load(error)) {
    *error = path + ": " + *error;
    sound->fd = -1;
    return false;
  }
  sound->format = format;
  sound->fd = -1;
  sound->stream_back = -1;
  sound->fd = wav_file_output_open(&sound->place, path, error);
  if (sound->fd < 0) return false;
  if (sound->place.stream && !audio_format_streams(format)) {
    *error = path + ": " + audio_format_name(format) +
             " cannot be written to a pipe, device or standard output (its header is completed "
             "at the end); write a file, or use wav, raw, flac, ogg or opus";
    sound_file_discard(sound);
    return false;
  }
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = sound_format_code(format);
  SNDFILE* snd = g_sound_library.open_virtual(sound->place.stream ? &g_stream_io : &g_file_io,
                                              SFM_WRITE, &info, sound);
  if (snd == nullptr) {
    *error = path + ": cannot write " + audio_format_name(format) + ": " +
             (sound->stream_errno != 0 ? std::strerror(sound->stream_errno)
                                       : g_sound_library.strerror(nullptr));
    sound_file_discard(sound);
    return false;
  }
  sound->snd = snd;
  if (!sound_configure(snd, format)) {
    *error = path + ": the " + audio_format_name(format) +
             " encoder refuses its settings: " + g_sound_library.strerror(snd);
    sound_file_discard(sound);
    return false;
  }
  return true;
}

void sound_file_tag(SoundFile* sound, const std::string& title, const std::string& comment) {
  const bool tagged = sound->format == AudioFormat::flac || sound->format == AudioFormat::ogg ||
                      sound->format == AudioFormat::opus;
  if (sound->snd == nullptr || !tagged || g_sound_library.set_string == nullptr) return;
  if (!title.empty()) g_sound_library.set_string(sound->snd, SF_STR_TITLE, title.c_str());
  if (!comment.empty()) g_sound_library.set_string(sound->snd, SF_STR_COMMENT, comment.c_str());
}

bool sound_file_write(SoundFile* sound, const int16_t* frames, uint64_t frame_count,
                      std::string* error) {
  if (sound->snd == nullptr) {
    *error = sound->place.path + ": not open";
    return false;
  }
  const sf_count_t written =
      g_sound_library.writef_short(sound->snd, frames, sf_count_t(frame_count));
  if (written != sf_count_t(frame_count)) {
    *error = sound->place.path + ": cannot write: " + sound_error_text(sound, 0);
    return false;
  }
  sound->frames += frame_count;
  return true;
}

bool sound_file_finish(SoundFile* sound, std::string* error) {
  if (sound->snd == nullptr) {
    *error = sound->place.path + ": not open";
    return false;
  }
  // The encoder's last frames and the final header go out in the close.
  const int closed = g_sound_library.close(sound->snd);
  sound->snd = nullptr;
  if (closed != 0 || sound->stream_errno != 0) {
    *error = sound->place.path + ": cannot write: " + sound_error_text(sound, closed);
    sound_file_discard(sound);
    return false;
  }
  const int fd = sound->fd;
  sound->fd = -1;
  return wav_file_output_finish(&sound->place, fd, error);
}

void sound_file_discard(SoundFile* sound) {
  if (sound->snd != nullptr) {
    g_sound_library.close(sound->snd);
    sound->snd = nullptr;
  }
  wav_file_output_discard(&sound->place, sound->fd);
  sound->fd = -1;
}

WavRenderResult sound_render(SoundFile* sound, uint64_t limit, const WavRenderHooks& hooks) {
  WavRenderResult result{};
  std::vector<int16_t> buffer(
      size_t(std::min<uint64_t>(kWavRenderChunkFrames, std::max<uint64_t>(limit, 1))) * 2);
  uint64_t at = 0;
  while (at < limit) {
    if (hooks.stopped && hooks.stopped()) {
      result.stopped = true;
      result.frames = at;
      return result;
    }
    const int32_t frames = int32_t(std::min<uint64_t>(kWavRenderChunkFrames, limit - at));
    player_render(buffer.data(), frames);
    uint64_t keep = uint64_t(frames);
    const SongPassState pass = song_pass_state();
    if (pass.finished)
      keep = std::min(keep, pass.end_frame - std::min(hooks.origin + at, pass.end_frame));
    if (hooks.shape) hooks.shape(buffer.data(), at, keep);
    if (!sound_file_write(sound, buffer.data(), keep, &result.error)) {
      result.frames = at;
      return result;
    }
    at += keep;
    if (hooks.progress) hooks.progress(at);
    if (pass.finished) {
      result.ended = true;
      break;
    }
  }
  result.ok = true;
  result.frames = at;
  return result;
}
