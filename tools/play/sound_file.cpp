#include "tools/play/sound_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "player/player.h"

namespace {

// Encoder settings: FLAC at level 5 of 8, Vorbis at quality 0.6 of 1, Opus
// at about 150 kbit/s for stereo music. libsndfile takes all of
// them as a compression level from 0 (best) to 1 (smallest).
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
    case AudioFormat::raw: return SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    case AudioFormat::wav: break;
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
    sf_command(snd, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    sf_command(snd, SFC_SET_SCALE_INT_FLOAT_WRITE, nullptr, SF_TRUE);
  }
  if (level >= 0.0 && sf_command(snd, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE)
    return false;
  return true;
}

}  // namespace

bool sound_file_open(SoundFile* sound, const std::string& path, AudioFormat format, int32_t rate,
                     std::string* error) {
  *sound = SoundFile{};
  sound->format = format;
  sound->fd = -1;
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
  SNDFILE* snd = sf_open_fd(sound->fd, SFM_WRITE, &info, SF_FALSE);
  if (snd == nullptr) {
    *error = path + ": cannot write " + audio_format_name(format) + ": " + sf_strerror(nullptr);
    sound_file_discard(sound);
    return false;
  }
  sound->snd = snd;
  if (!sound_configure(snd, format)) {
    *error = path + ": the " + audio_format_name(format) +
             " encoder refuses its settings: " + sf_strerror(snd);
    sound_file_discard(sound);
    return false;
  }
  return true;
}

bool sound_file_write(SoundFile* sound, const int16_t* frames, uint64_t frame_count,
                      std::string* error) {
  if (sound->snd == nullptr) {
    *error = sound->place.path + ": not open";
    return false;
  }
  const sf_count_t written = sf_writef_short(sound->snd, frames, sf_count_t(frame_count));
  if (written != sf_count_t(frame_count)) {
    *error = sound->place.path + ": cannot write: " + sf_strerror(sound->snd);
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
  const int closed = sf_close(sound->snd);
  sound->snd = nullptr;
  if (closed != 0) {
    *error = sound->place.path + ": cannot write: " + sf_error_number(closed);
    sound_file_discard(sound);
    return false;
  }
  const int fd = sound->fd;
  sound->fd = -1;
  return wav_file_output_finish(&sound->place, fd, error);
}

void sound_file_discard(SoundFile* sound) {
  if (sound->snd != nullptr) {
    sf_close(sound->snd);
    sound->snd = nullptr;
  }
  wav_file_output_discard(&sound->place, sound->fd);
  sound->fd = -1;
}

WavRenderResult sound_render(SoundFile* sound, uint64_t limit, const WavRenderHooks& hooks) {
  WavRenderResult result{};
  std::vector<int16_t> buffer(size_t(kWavRenderChunkFrames) * 2);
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
    if (pass.finished) keep = std::min(keep, pass.end_frame - std::min(at, pass.end_frame));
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
