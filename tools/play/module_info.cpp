/*
 * Renders the summary of a loaded song, as aligned text lines or as one JSON object.
 * module_info_print writes the header fields, order list and tempo, then either it_info_print for
 * IT songs or instruments_print for the rest, then the replay, the length and the loader's
 * repairs. Both the text and JSON paths get their sample rows from module_info_samples, which
 * lists IT samples flat and other formats' samples per instrument with a derived rate.
 * module_info_json_text escapes every string in the JSON path, so names in old code pages still
 * yield valid UTF-8.
 */
#include "tools/play/module_info.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "player/it_song.h"
#include "player/song.h"
#include "tools/common/progress_text.h"

// module_info_print compares this result with the raw header value, so a clamped speed is reported
// next to what the file holds.
int32_t module_info_speed(const Song* song) {
  // The row ends when the tick count, after its increment, reaches the speed:
  // below 1 that is at once.
  return std::max<int32_t>(song->default_speed, 1);
}

namespace {

// An IT song's samples, which its instruments share: instrument 0, counted
// from 1 in file order; the rate is the C-5 speed (the note XM calls C-4).
std::vector<SampleInfo> it_samples(const ItModule& it) {
  std::vector<SampleInfo> samples;
  for (size_t k = 0; k < it.samples.size(); ++k) {
    const ItSample& s = it.samples[k];
    // Value-initialised, so instrument stays 0 for IT samples; loop fields stay zero unless the
    // loop mode is forward or ping-pong.
    SampleInfo info{};
    info.number = int32_t(k + 1);
    info.name = s.name;
    info.frames = s.sound != nullptr ? s.sound->length : 0;
    info.loop_mode = s.sound != nullptr ? s.sound->loop_mode : uint8_t(kLoopNone);
    const bool looped = info.loop_mode == kLoopForward || info.loop_mode == kLoopPingPong;
    // looped can only be true when sound is non-null, because a null sound yields kLoopNone above.
    info.loop_start = looped ? s.sound->loop_start : 0;
    info.loop_length = looped ? s.sound->loop_length : 0;
    info.rate = int32_t(s.c5_speed);
    samples.push_back(info);
  }
  return samples;
}

// Any action value other than continue, note off or note fade is reported as a cut.
const char* it_action_name(uint8_t action) {
  switch (action) {
    case kItNnaContinue: return "continue";
    case kItNnaNoteOff: return "note off";
    case kItNnaNoteFade: return "note fade";
    default: return "cut";
  }
}

// An IT song's instruments (or that it plays samples alone), samples and
// message.
void it_info_print(FILE* out, const ItModule& it, const ModuleNames& names) {
  // Without the instruments flag the song's instrument list is not shown at all, only its samples.
  if ((it.flags & kItFlagInstruments) == 0) {
    std::fprintf(out, "instruments:  none (samples played alone)\n");
  } else {
    std::fprintf(out, "instruments:  %zu\n", it.instruments.size());
    for (size_t i = 0; i < it.instruments.size(); ++i) {
      const ItInstrument& ins = it.instruments[i];
      // A name read from the file is preferred over the loaded instrument's name when one exists
      // at that index.
      const std::string& name = i < names.instruments.size() ? names.instruments[i] : ins.name;
      // The pitch envelope is labelled as a filter envelope when its filter flag is set; bit 7 of
      // the cutoff byte adds ", filter".
      std::fprintf(
          out, "  %3zu  %-26s  new note: %s%s%s%s\n", i + 1, name.c_str(),
          it_action_name(ins.new_note_action),
          (ins.volume.flags & kItEnvelopeOn) ? ", volume envelope" : "",
          (ins.pitch.flags & kItEnvelopeOn)
              ? ((ins.pitch.flags & kItEnvelopeFilter) ? ", filter envelope" : ", pitch envelope")
              : "",
          (ins.filter_cutoff & 0x80) ? ", filter" : "");
    }
  }
  std::fprintf(out, "samples:      %zu\n", it.samples.size());
  for (const SampleInfo& sample : it_samples(it))
    std::fprintf(out, "  %3d  %s\n", sample.number, module_info_sample_text(sample).c_str());
  if (!it.message.empty()) {
    std::fprintf(out, "message:\n");
    size_t start = 0;
    while (start < it.message.size()) {
      const size_t end = it.message.find('\n', start);
      std::fprintf(out, "  %s\n", it.message.substr(start, end - start).c_str());
      start = end + 1;
    }
  }
}

}  // namespace

std::vector<SampleInfo> module_info_samples(const Song* song, const ModuleNames& names) {
  // IT samples are shared by instruments, so they are listed once each rather than per instrument.
  if (song->it != nullptr) return it_samples(*song->it);
  std::vector<SampleInfo> samples;
  for (int32_t i = 0; i < song->instrument_count; ++i) {
    const Instrument& instrument = song->instruments[i];
    const int32_t count = instrument.sample_count + instrument.more_sample_count;
    for (int32_t k = 0; k < count; ++k) {
      // Indices past sample_count continue into more_samples: with sample_count 16, k = 17 reads
      // more_samples[1].
      const Sample* sample = k < instrument.sample_count
                                 ? instrument.samples[k]
                                 : instrument.more_samples[k - instrument.sample_count];
      SampleInfo info{};
      info.instrument = i + 1;
      info.number = k + 1;
      // Names are indexed by instrument then sample; a sample without a read name keeps an empty
      // name.
      if (size_t(i) < names.samples.size() && size_t(k) < names.samples[size_t(i)].size())
        info.name = names.samples[size_t(i)][size_t(k)];
      info.frames = sample->length;
      info.loop_mode = sample->loop_mode;
      const bool looped = sample->loop_mode == kLoopForward || sample->loop_mode == kLoopPingPong;
      info.loop_start = looped ? sample->loop_start : 0;
      info.loop_length = looped ? sample->loop_length : 0;
      // A semitone is 128 finetune steps; the relative note moves by semitones.
      const double semitones = sample->relative_note + sample->finetune / 128.0;
      // Worked example: relative note 12 and finetune 0 give 8363 × 2 = 16726 Hz; finetune 64 adds
      // half a semitone, 8363 × 2^(1/24) ≈ 8608 Hz.
      info.rate = int32_t(std::lround(8363.0 * std::exp2(semitones / 12.0)));
      samples.push_back(info);
    }
  }
  return samples;
}

namespace {

// Used for the JSON "loop" field; unknown modes read as "none".
const char* sample_loop_name(uint8_t mode) {
  if (mode == kLoopForward) return "forward";
  if (mode == kLoopPingPong) return "ping-pong";
  return "none";
}

}  // namespace

std::string module_info_sample_text(const SampleInfo& sample) {
  // Stays "no loop" unless the mode is forward or ping-pong; the range printed is start to start +
  // length, so start 1000 with length 11345 shows "loop 1000-12345".
  char loop[48] = "no loop";
  if (sample.loop_mode == kLoopForward || sample.loop_mode == kLoopPingPong) {
    std::snprintf(loop, sizeof loop, "%s %u-%u",
                  sample.loop_mode == kLoopForward ? "loop" : "ping-pong", sample.loop_start,
                  sample.loop_start + sample.loop_length);
  }
  char text[160];
  // snprintf truncates at 159 characters, so an over-long name cannot overflow the buffer.
  std::snprintf(text, sizeof text, "%-22s %8u frames  %-20s %6d Hz", sample.name.c_str(),
                sample.frames, loop, sample.rate);
  return text;
}

namespace {

// The instruments of the other formats, each with its samples.
void instruments_print(FILE* out, const Song* song, const ModuleNames& names) {
  std::fprintf(out, "instruments:  %d\n", song->instrument_count);
  // The list is built once; each instrument then picks its own rows by matching the 1-based
  // instrument number.
  const std::vector<SampleInfo> sample_list = module_info_samples(song, names);
  for (int32_t i = 0; i < song->instrument_count; ++i) {
    const int32_t samples =
        song->instruments[i].sample_count + song->instruments[i].more_sample_count;
    // Falls back to an empty name when the file's names ran short of the loaded instruments.
    const char* name =
        size_t(i) < names.instruments.size() ? names.instruments[size_t(i)].c_str() : "";
    std::fprintf(out, "  %3d  %-22s  %2d sample%s\n", i + 1, name, samples,
                 samples == 1 ? "" : "s");
    for (const SampleInfo& sample : sample_list) {
      if (sample.instrument != i + 1) continue;
      std::fprintf(out, "       %3d  %s\n", sample.number, module_info_sample_text(sample).c_str());
    }
  }
}

}  // namespace

std::string module_info_tracker(const Song* song, const ModuleNames& names) {
  // The loader's tracker text wins when non-empty; otherwise the name read from the header is
  // used.
  return song->tracker[0] != '\0' ? std::string(song->tracker) : names.tracker;
}

void module_info_print(FILE* out, const std::string& file, const Song* song,
                       const ModuleNames& names, const SongLength& length, int32_t rate,
                       const std::string& repairs) {
  std::fprintf(out, "file:         %s\n", file.c_str());
  std::fprintf(out, "module:       %s\n", names.module.c_str());
  std::fprintf(out, "format:       %s\n", song_format_name(song));
  std::fprintf(out, "tracker:      %s\n", module_info_tracker(song, names).c_str());
  std::fprintf(out, "channels:     %d\n", song->channel_count);
  std::fprintf(out, "patterns:     %d\n", song->pattern_count);
  std::fprintf(out, "song length:  %d (restart at %d)\n", song->song_length,
               song->restart_position);
  std::fprintf(out, "order list:  ");
  // At most 256 entries are printed, 16 per line, with a continuation indent at 16, 32 and so on.
  for (int32_t i = 0; i < song->song_length && i < 256; ++i) {
    if (i > 0 && i % 16 == 0) std::fprintf(out, "\n             ");
    std::fprintf(out, " %02X", song->order[i]);
  }
  std::fprintf(out, "\n");
  const int32_t speed = module_info_speed(song);
  // The header value read as unsigned 16 bits, so a clamped speed such as 0 shows as "1 (the file
  // says 0)".
  const uint32_t file_speed = uint16_t(song->default_speed);
  if (uint32_t(speed) == file_speed) {
    std::fprintf(out, "speed:        %d\n", speed);
  } else {
    std::fprintf(out, "speed:        %d (the file says %u)\n", speed, file_speed);
  }
  std::fprintf(out, "BPM:          %d\n", song->default_bpm);
  // Bit 0 of the song flags selects the linear frequency table; otherwise Amiga periods are
  // reported.
  std::fprintf(out, "frequencies:  %s\n", (song->flags & 1) ? "linear" : "Amiga");
  if (song->it != nullptr) {
    it_info_print(out, *song->it, names);
  } else {
    instruments_print(out, song, names);
  }
  if (song->adlib_instruments > 0) {
    std::fprintf(out,
                 "AdLib:        %d instrument%s, loaded but silent (FM synthesis is not played)\n",
                 song->adlib_instruments, song->adlib_instruments == 1 ? "" : "s");
  }
  // Master volume is printed for S3M songs only.
  if (song->format == kFormatS3m) std::fprintf(out, "master volume: %d\n", song->master_volume);
  // The length below is the pass of this replay.
  std::fprintf(out, "replay:       %s\n", song_replay_profile(song).name);
  // Frames over the output rate, e.g. 441000 frames at 44100 Hz gives 10 seconds.
  const double seconds = double(length.frames) / rate;
  // An ended pass is shown to the millisecond with its frame count; otherwise only the span
  // searched is given.
  if (length.ended) {
    std::fprintf(out, "length:       %s (%llu frames at %d Hz)\n",
                 play_time_text_ms(seconds).c_str(), (unsigned long long)length.frames, rate);
  } else {
    std::fprintf(out, "length:       no end within %s (the song goes on)\n",
                 play_time_text(seconds).c_str());
  }
  if (!repairs.empty()) {
    std::fprintf(out, "repaired:\n");
    size_t start = 0;
    while (start < repairs.size()) {
      size_t end = repairs.find('\n', start);
      // A last line without a trailing newline is printed up to the end, and start then passes the
      // size to stop the loop.
      if (end == std::string::npos) end = repairs.size();
      std::fprintf(out, "  %s\n", repairs.substr(start, end - start).c_str());
      start = end + 1;
    }
  }
}

namespace {

// The length of the UTF-8 sequence at text[i], or 0 when it is not one.
size_t utf8_sequence(const std::string& text, size_t i) {
  const auto c = uint8_t(text[i]);
  size_t length = 0;
  uint32_t low = 0;
  // Lead bytes C0, C1 and F5 and above are rejected here; low is the smallest code point allowed
  // for each length, which rules out overlong forms.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    low = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    low = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    low = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  // Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so length
  // 2.
  uint32_t code = c & (0x7Fu >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = uint8_t(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3Fu);
  }
  // Rejects overlong encodings, code points past U+10FFFF and UTF-16 surrogates.
  if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string module_info_json_text(const std::string& text) {
  std::string json = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = uint8_t(text[i]);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      json += escaped;
    } else if (c < 0x80) {
      json += char(c);
    } else if (const size_t length = utf8_sequence(text, i)) {
      json.append(text, i, length);
      i += length;
      continue;
    } else {  // a Latin-1 byte, written as UTF-8
      // A stray byte such as 0xE9 becomes C3 A9, the UTF-8 form of the same Latin-1 character.
      json += char(0xC0 | (c >> 6));
      json += char(0x80 | (c & 0x3F));
    }
    ++i;
  }
  return json + "\"";
}

void module_info_json(FILE* out, const std::string& file, const Song* song,
                      const ModuleNames& names, const SongLength& length, int32_t rate) {
  int32_t samples = 0;
  int32_t instruments = song->instrument_count;
  // Sums per-instrument sample counts for non-IT songs; for IT both counts are replaced below, and
  // instruments is 0 when samples play alone.
  for (int32_t i = 0; i < song->instrument_count; ++i)
    samples += song->instruments[i].sample_count + song->instruments[i].more_sample_count;
  if (song->it != nullptr) {
    samples = int32_t(song->it->samples.size());
    instruments =
        (song->it->flags & kItFlagInstruments) != 0 ? int32_t(song->it->instruments.size()) : 0;
  }
  std::fprintf(out,
               "{\"file\":%s,\"name\":%s,\"tracker\":%s,\"channels\":%d,\"patterns\":%d,"
               "\"instruments\":%d,\"samples\":%d,\"ended\":%s,\"frames\":%llu,\"rate\":%d,"
               "\"seconds\":%.3f,\"replay\":\"%s\",\"format\":\"%s\",\"sample_list\":[",
               module_info_json_text(file).c_str(), module_info_json_text(names.module).c_str(),
               module_info_json_text(module_info_tracker(song, names)).c_str(), song->channel_count,
               song->pattern_count, instruments, samples, length.ended ? "true" : "false",
               (unsigned long long)length.frames, rate, double(length.frames) / rate,
               song_replay_profile(song).name, song_format_name(song));
  const std::vector<SampleInfo> sample_list = module_info_samples(song, names);
  // The comma goes before every entry but the first, keeping the array valid JSON.
  for (size_t i = 0; i < sample_list.size(); ++i) {
    const SampleInfo& sample = sample_list[i];
    std::fprintf(out,
                 "%s{\"instrument\":%d,\"sample\":%d,\"name\":%s,\"frames\":%u,\"loop\":\"%s\","
                 "\"loop_start\":%u,\"loop_length\":%u,\"rate\":%d}",
                 i > 0 ? "," : "", sample.instrument, sample.number,
                 module_info_json_text(sample.name).c_str(), sample.frames,
                 sample_loop_name(sample.loop_mode), sample.loop_start, sample.loop_length,
                 sample.rate);
  }
  std::fprintf(out, "]}\n");
}

// Uses the same escaping as module_info_json, so a refusal still fits the one-object-per-line
// output.
void module_info_json_refused(FILE* out, const std::string& file, const std::string& reason) {
  std::fprintf(out, "{\"file\":%s,\"error\":%s}\n", module_info_json_text(file).c_str(),
               module_info_json_text(reason).c_str());
}
