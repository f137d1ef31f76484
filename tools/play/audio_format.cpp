/*
 * Maps between AudioFormat values, the names --format takes and the extensions of output paths,
 * through two tables searched in order after lower-casing the input. The remaining functions state
 * what a format supports: going to a pipe, and the rates it takes. Extensions choose only wav,
 * flac, ogg, opus and raw, never wav24 or wavf.
 */
#include "tools/play/audio_format.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace {

struct FormatName {
  const char* name;
  AudioFormat format;
};

// audio_format_name returns the first entry for a format, so wavf is named "wavf", not "wav32f".
constexpr FormatName kFormatNames[] = {
    {"wav", AudioFormat::wav},     {"wav24", AudioFormat::wav24}, {"wavf", AudioFormat::wavf},
    {"wav32f", AudioFormat::wavf}, {"flac", AudioFormat::flac},   {"ogg", AudioFormat::ogg},
    {"opus", AudioFormat::opus},   {"raw", AudioFormat::raw},
};

// ".wav" always stands for 16-bit WAV.
constexpr FormatName kExtensions[] = {
    {"wav", AudioFormat::wav}, {"flac", AudioFormat::flac}, {"ogg", AudioFormat::ogg},
    {"oga", AudioFormat::ogg}, {"opus", AudioFormat::opus}, {"raw", AudioFormat::raw},
    {"pcm", AudioFormat::raw},
};

std::string lower(std::string text) {
  // The byte goes to tolower as an unsigned char, so bytes above 127 are valid arguments.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// The separators of a path's folders: Windows takes the backslash too.
#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

}  // namespace

bool audio_format_from_name(const std::string& name, AudioFormat* format) {
  const std::string wanted = lower(name);
  for (const FormatName& f : kFormatNames) {
    if (wanted != f.name) continue;
    *format = f.format;
    return true;
  }
  return false;
}

// A dot before the last separator is not an extension, so "take.1/song" has none. "-" has no dot,
// and a trailing dot gives an empty extension, which matches nothing.
bool audio_format_from_path(const std::string& path, AudioFormat* format) {
  const size_t slash = path.find_last_of(kSeparators);
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string extension = lower(path.substr(dot + 1));
  for (const FormatName& f : kExtensions) {
    if (extension != f.name) continue;
    *format = f.format;
    return true;
  }
  return false;
}

bool audio_format_unknown_extension(const std::string& path) {
  const size_t slash = path.find_last_of(kSeparators);
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // "song.mp3" passes this test, while ".bashrc" (dot at the name's start) and "song." (nothing
  // after the dot) do not.
  if (dot == std::string::npos || dot <= base || dot + 1 == path.size()) return false;
  AudioFormat known;
  std::error_code error;
  // The error_code overload makes a path that cannot be examined count as no folder, without
  // throwing.
  return !audio_format_from_path(path, &known) && !std::filesystem::is_directory(path, error);
}

const char* audio_format_extensions_text() {
  return ".wav .flac .ogg .oga .opus .raw .pcm";
}

const char* audio_format_name(AudioFormat format) {
  for (const FormatName& f : kFormatNames) {
    if (f.format == format) return f.name;
  }
  // Fallback for a value missing from the table.
  return "wav";
}

const char* audio_format_names_text() {
  return "wav, wav24, wavf (or wav32f), flac, ogg, opus, raw";
}

bool audio_format_streams(AudioFormat format) {
  // All other formats, the 16-bit WAV and raw among them, can stream.
  return format != AudioFormat::wav24 && format != AudioFormat::wavf;
}

bool audio_format_takes_rate(AudioFormat format, int32_t rate) {
  if (format != AudioFormat::opus) return true;
  // 44100, for one, is refused for Opus.
  constexpr int32_t kOpusRates[] = {8000, 12000, 16000, 24000, 48000};
  return std::find(std::begin(kOpusRates), std::end(kOpusRates), rate) != std::end(kOpusRates);
}
