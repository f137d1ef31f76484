// The formats written through libsndfile, in a build without it (Windows):
// every open is refused with the reason, before anything is written. The
// 16-bit WAV and raw frames are the tool's own and are there as everywhere.
#include "tools/play/sound_file.h"

bool sound_file_open(SoundFile* sound, const std::string& path, AudioFormat format, int32_t,
                     std::string* error) {
  *sound = SoundFile{};
  sound->format = format;
  sound->fd = -1;
  *error = path + ": this build writes only 16-bit WAV and raw files (--format wav or raw); " +
           "the other formats need libsndfile, which the Windows build does not have";
  return false;
}

void sound_file_tag(SoundFile*, const std::string&, const std::string&) {}

bool sound_file_write(SoundFile*, const int16_t*, uint64_t, std::string* error) {
  *error = "not open";
  return false;
}

bool sound_file_finish(SoundFile*, std::string* error) {
  *error = "not open";
  return false;
}

void sound_file_discard(SoundFile*) {}

WavRenderResult sound_render(SoundFile*, uint64_t, const WavRenderHooks&) {
  WavRenderResult result{};
  result.error = "not open";
  return result;
}
