// The IT loader.
#include "player/it_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "player/it_song.h"
#include "player/player.h"

namespace {

// The fixed header is 0xC0 bytes. The order list starts right after it, and it_load refuses a file
// shorter than this.
constexpr int64_t kHeader = 0xC0;
// sample_make leaves this in Sample::saved_value when a sample has no data, because no value at
// the loop's end was overwritten.
constexpr int32_t kNothingSaved = INT32_MIN;  // Sample::saved_value
constexpr int32_t kItMaxRows = 200;           // what Impulse Tracker edits; files may hold more
constexpr uint32_t kItMaxFrames = 1u << 26;   // a sample longer is cut there
// What cells and sample data may take: 8 MiB and 4 bytes per byte of the
// file (compressed samples can decode to 16 bytes a byte), so that with the
// records and buffers a load stays below 16 MB + 4 x the file.
constexpr int64_t kLoadBudgetBase = int64_t{8} << 20;
// Example: a 1 MB file may charge 8 MiB plus 4 MB of kept cells and sample values before
// kOverBudget stops the load.
constexpr int64_t kLoadBudgetPerFileByte = 4;
// sample_read and patterns_read set this as the load's error once the budget goes below zero.
constexpr const char* kOverBudget = "the module would take more memory than its file size allows";

// Holds the header fields the loader uses, read by header_read from fixed offsets. The counts are
// widened to int32_t so that the offset arithmetic built on them does not wrap.
struct ItHeader {
  int32_t orders;
  int32_t instruments;
  int32_t samples;
  int32_t patterns;
  uint16_t created_with;
  uint16_t compatible_with;
  uint16_t flags;
  uint16_t special;
  uint8_t global_volume;
  uint8_t mix_volume;
  uint8_t speed;
  uint8_t tempo;
  uint8_t separation;
  uint8_t pitch_wheel_depth;
  uint16_t message_length;
  uint32_t message_at;
};

// Every multibyte field is little-endian. it_load has already checked that the file holds the
// whole 0xC0-byte header.
ItHeader header_read(const ModuleBytes& b) {
  return ItHeader{
      .orders = bytes_u16le(b, 0x20),
      .instruments = bytes_u16le(b, 0x22),
      .samples = bytes_u16le(b, 0x24),
      .patterns = bytes_u16le(b, 0x26),
      .created_with = bytes_u16le(b, 0x28),
      .compatible_with = bytes_u16le(b, 0x2A),
      .flags = bytes_u16le(b, 0x2C),
      .special = bytes_u16le(b, 0x2E),
      .global_volume = bytes_u8(b, 0x30),
      .mix_volume = bytes_u8(b, 0x31),
      .speed = bytes_u8(b, 0x32),
      .tempo = bytes_u8(b, 0x33),
      .separation = bytes_u8(b, 0x34),
      .pitch_wheel_depth = bytes_u8(b, 0x35),
      .message_length = bytes_u16le(b, 0x36),
      .message_at = bytes_u32le(b, 0x38),
  };
}

// The tracker that wrote the file, from Cwt/v (and Cmwt where trackers
// that imitate Impulse Tracker leave a mark there).
void tracker_name(const ItHeader& h, char* out, size_t size) {
  const uint16_t cwt = h.created_with;
  // The top four bits of Cwt pick the family. For this one the low twelve bits print as
  // major.minor, so 0x5117 gives "1.17".
  if ((cwt & 0xF000) == 0x5000) {
    std::snprintf(out, size, "OpenMPT %d.%02X", (cwt >> 8) & 0x0F, cwt & 0xFF);
  } else if ((cwt & 0xF000) == 0x1000 && cwt > 0x1020) {
    std::snprintf(out, size, "Schism Tracker");
  } else if (cwt == 0x0888 || (cwt >= 0x0217 && cwt <= 0x0300 && h.compatible_with == 0x0214)) {
    std::snprintf(out, size, "OpenMPT 1.17");
  } else if (cwt >= 0x0100 && cwt < 0x0300) {
    // Example: 0x0214 prints "2.14", with the minor part shown in hex.
    std::snprintf(out, size, "Impulse Tracker %d.%02X", cwt >> 8, cwt & 0xFF);
  } else {
    std::snprintf(out, size, "Impulse Tracker (tracker %04X)", cwt);
  }
}

// The message: carriage returns end its lines.
std::string message_read(const ModuleBytes& b, const ItHeader& h) {
  // Bit 0 of Special says a message is present. Without it, or with a zero length, the song has an
  // empty message.
  if ((h.special & 1) == 0 || h.message_length == 0) return "";
  std::string text;
  for (int32_t k = 0; k < h.message_length; ++k) {
    const uint8_t c = bytes_u8(b, int64_t{h.message_at} + k);
    // A NUL ends the message early, even when the declared length runs on.
    if (c == 0) break;
    text += c == '\r' ? '\n' : char(c);
  }
  // Makes the text end with a line break whenever it has any text at all.
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

std::string name_read(const ModuleBytes& b, int64_t at, int32_t count) {
  // Names are padded with spaces in the file, and the trailing ones are dropped.
  std::string text = bytes_text(b, at, count);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Loop and sustain points within the envelope; no points, no envelope.
void envelope_indices_repair(ItEnvelope* e) {
  // With no points, the on, loop and sustain flags are cleared, so no later code finds an enabled
  // envelope that has no points.
  if (e->points == 0) e->flags &= uint8_t(~(kItEnvelopeOn | kItEnvelopeLoop | kItEnvelopeSustain));
  const uint8_t last = e->points > 0 ? uint8_t(e->points - 1) : 0;
  // Example: 3 points with loop 1..7 become loop 1..2. A start past the end is pulled down to the
  // end, so start <= end < points whenever points > 0.
  e->loop_end = std::min(e->loop_end, last);
  e->loop_start = std::min(e->loop_start, e->loop_end);
  e->sustain_end = std::min(e->sustain_end, last);
  e->sustain_start = std::min(e->sustain_start, e->sustain_end);
}

// An envelope of the new instrument format: 6 bytes of flags, count and
// loop ends, then 25 points of a value and a 16-bit tick.
void envelope_read(const ModuleBytes& b, int64_t at, bool signed_values, ItEnvelope* e) {
  e->flags = bytes_u8(b, at);
  // The point count is held at kItEnvelopePoints, but all the point slots are still read and
  // stored below.
  e->points = uint8_t(std::min<int32_t>(bytes_u8(b, at + 1), kItEnvelopePoints));
  e->loop_start = bytes_u8(b, at + 2);
  e->loop_end = bytes_u8(b, at + 3);
  e->sustain_start = bytes_u8(b, at + 4);
  e->sustain_end = bytes_u8(b, at + 5);
  // Pan and pitch envelopes hold signed values in -32..32, and the volume envelope holds 0..64.
  const int32_t low = signed_values ? -32 : 0;
  const int32_t high = signed_values ? 32 : 64;
  uint16_t last_tick = 0;
  for (int32_t k = 0; k < kItEnvelopePoints; ++k) {
    const int32_t value = signed_values ? int32_t(int8_t(bytes_u8(b, at + 6 + 3 * k)))
                                        : int32_t(bytes_u8(b, at + 6 + 3 * k));
    e->value[k] = int8_t(std::clamp(value, low, high));
    // Ticks never go back: a point before its predecessor sits on it.
    const uint16_t tick = bytes_u16le(b, at + 7 + 3 * k);
    // Example: ticks 0, 10, 5 are stored as 0, 10, 10, so no segment runs backwards in time.
    e->tick[k] = k == 0 ? tick : std::max(tick, last_tick);
    last_tick = e->tick[k];
  }
  envelope_indices_repair(e);
}

// The note-sample table: pairs of note and sample. Notes past B-9 play as
// the key they sit on.
void note_table_read(const ModuleBytes& b, int64_t at, ItInstrument* ins) {
  for (int32_t n = 0; n < kItNotes; ++n) {
    const uint8_t note = bytes_u8(b, at + 2 * n);
    const uint8_t sample = bytes_u8(b, at + 2 * n + 1);
    // A note byte outside the table becomes the row's own index. A sample number above
    // kItMaxSamples becomes 0.
    ins->note_map[n] = note < kItNotes ? note : uint8_t(n);
    ins->sample_map[n] = sample <= kItMaxSamples ? sample : 0;
  }
}

// An instrument of Impulse Tracker before 2.00: one volume envelope of up
// to 25 nodes, fadeout counted in halves.
void instrument_old_read(const ModuleBytes& b, int64_t at, ItInstrument* ins) {
  ins->file_name = name_read(b, at + 4, 12);
  const uint8_t flags = bytes_u8(b, at + 0x11);
  // Bits 0, 1 and 2 of the old flags byte map to the on, loop and sustain flags of the shared
  // envelope record.
  ins->volume.flags = uint8_t((flags & 1 ? kItEnvelopeOn : 0) | (flags & 2 ? kItEnvelopeLoop : 0) |
                              (flags & 4 ? kItEnvelopeSustain : 0));
  ins->volume.loop_start = bytes_u8(b, at + 0x12);
  ins->volume.loop_end = bytes_u8(b, at + 0x13);
  ins->volume.sustain_start = bytes_u8(b, at + 0x14);
  ins->volume.sustain_end = bytes_u8(b, at + 0x15);
  // The old fadeout is held at 128 and doubled, so it lands in 0..256.
  ins->fadeout = uint16_t(std::min<int32_t>(bytes_u16le(b, at + 0x18), 128) * 2);
  ins->new_note_action = uint8_t(std::min<int32_t>(bytes_u8(b, at + 0x1A), 3));
  // The old format has only an on/off duplicate check. Any nonzero byte selects the note check,
  // and the duplicate action is set to 0.
  ins->duplicate_check = bytes_u8(b, at + 0x1B) != 0 ? kItDctNote : kItDctOff;
  ins->duplicate_action = 0;
  ins->name = name_read(b, at + 0x20, 26);
  ins->global_volume = 128;
  // Fields the old format lacks get the same values that instruments_read gives an absent
  // instrument.
  ins->default_pan = 0x80 | 32;
  ins->pitch_pan_centre = 60;
  note_table_read(b, at + 0x40, ins);
  int32_t points = 0;
  uint16_t last_tick = 0;
  // Nodes are tick and value byte pairs from 0x1F8 on. They end at a tick of 0xFF or after
  // kItEnvelopePoints nodes, and ticks are made non-decreasing as in envelope_read.
  for (; points < kItEnvelopePoints; ++points) {
    const uint8_t tick = bytes_u8(b, at + 0x1F8 + 2 * points);
    if (tick == 0xFF) break;
    ins->volume.tick[points] = std::max<uint16_t>(tick, last_tick);
    last_tick = ins->volume.tick[points];
    ins->volume.value[points] = int8_t(std::min<int32_t>(bytes_u8(b, at + 0x1F9 + 2 * points), 64));
  }
  ins->volume.points = uint8_t(points);
  envelope_indices_repair(&ins->volume);
}

void instrument_new_read(const ModuleBytes& b, int64_t at, ItInstrument* ins) {
  ins->file_name = name_read(b, at + 4, 12);
  // Each field is clamped to its range as it is read: the actions to 0..3 and 0..2, fadeout to
  // 0..1024, pitch-pan separation to -32..32, global volume to 0..128, and random volume and pan
  // to 100 and 64.
  ins->new_note_action = uint8_t(std::min<int32_t>(bytes_u8(b, at + 0x11), 3));
  ins->duplicate_check = uint8_t(std::min<int32_t>(bytes_u8(b, at + 0x12), 3));
  ins->duplicate_action = uint8_t(std::min<int32_t>(bytes_u8(b, at + 0x13), 2));
  ins->fadeout = uint16_t(std::min<int32_t>(bytes_u16le(b, at + 0x14), 1024));
  ins->pitch_pan_separation = int8_t(std::clamp<int32_t>(int8_t(bytes_u8(b, at + 0x16)), -32, 32));
  ins->pitch_pan_centre = uint8_t(std::min<int32_t>(bytes_u8(b, at + 0x17), kItNotes - 1));
  ins->global_volume = uint8_t(std::min<int32_t>(bytes_u8(b, at + 0x18), 128));
  const uint8_t pan = bytes_u8(b, at + 0x19);
  // Bit 7 of the pan byte is kept as it stands, and the low seven bits are held at 64.
  ins->default_pan = uint8_t((pan & 0x80) | std::min<int32_t>(pan & 0x7F, 64));
  ins->random_volume = uint8_t(std::min<int32_t>(bytes_u8(b, at + 0x1A), 100));
  ins->random_pan = uint8_t(std::min<int32_t>(bytes_u8(b, at + 0x1B), 64));
  ins->name = name_read(b, at + 0x20, 26);
  ins->filter_cutoff = bytes_u8(b, at + 0x3A);
  ins->filter_resonance = bytes_u8(b, at + 0x3B);
  note_table_read(b, at + 0x40, ins);
  // Each envelope takes 81 bytes (6 of header plus 25 points of 3 bytes), and the three lie 0x52
  // bytes apart.
  envelope_read(b, at + 0x130, false, &ins->volume);
  envelope_read(b, at + 0x182, true, &ins->pan);
  envelope_read(b, at + 0x1D4, true, &ins->pitch);
}

// ---- Sample data ----

// A loop past the sample's end is cut there; one of no length is none.
bool loop_fits(uint32_t* start, uint32_t* end, uint32_t length) {
  *end = std::min(*end, length);
  // Example: start 100, end 5000, length 3000 gives end 3000 and a loop, while start 3000 gives no
  // loop. The clamped end is written back even when the loop is refused.
  return *start < *end;
}

// A Sample of the values, looping from start to end (end > start) or not at
// all, with the patch after the loop that interpolation reads.
Sample* sample_make(const std::vector<int16_t>& values, bool loops, bool ping_pong, uint32_t start,
                    uint32_t end, uint8_t volume) {
  // calloc zeroes every field not set below, so a sample with no values keeps null data.
  auto* s = static_cast<Sample*>(std::calloc(1, sizeof(Sample)));
  if (!s) return nullptr;
  s->saved_value = kNothingSaved;
  s->bits = 16;
  s->pan = 128;
  s->volume = volume;
  s->length = uint32_t(values.size());
  s->loop_mode = loops ? (ping_pong ? kLoopPingPong : kLoopForward) : kLoopNone;
  s->loop_start = loops ? start : 0;
  // A sample that does not loop records its whole length as loop_length, so loop_start +
  // loop_length never exceeds length.
  s->loop_length = loops ? end - start : s->length;
  if (s->length == 0) return s;
  // Eight spare zeroed values follow the data. That keeps the slot written at the loop's end
  // inside the buffer even when the loop ends at the last frame.
  s->data = static_cast<int16_t*>(std::calloc(size_t(s->length) + 8, sizeof(int16_t)));
  if (!s->data) {
    std::free(s);
    return nullptr;
  }
  std::memcpy(s->data, values.data(), values.size() * sizeof(int16_t));
  const uint32_t e = s->loop_start + s->loop_length;
  // The value at the loop's end is kept in saved_value before it is overwritten. For a forward
  // loop that slot then repeats the loop's first value, and for ping-pong it repeats the loop's
  // last value, so reading one past the loop finds the neighbour the loop turns to.
  s->saved_value = s->data[e];
  s->data[e] = s->loop_mode == kLoopPingPong ? s->data[e - 1] : s->data[s->loop_start];
  return s;
}

// One side of uncompressed data: frames values from at.
void values_plain_read(const ModuleBytes& b, int64_t at, uint32_t frames, bool sixteen_bit,
                       bool is_unsigned, int16_t* out) {
  const int64_t step = sixteen_bit ? 2 : 1;
  // Only the frames the file fully holds are converted. The rest of out is left as the caller
  // filled it, which is zeroes from values_read's vectors.
  const int64_t held = std::min<int64_t>(frames, bytes_left(b, at) / step);
  // The base pointer is offset only when something is read, so an offset past the file is never
  // added to the data pointer.
  const uint8_t* p = b.data.data() + (held > 0 ? at : 0);
  for (int64_t k = 0; k < held; ++k) {
    if (sixteen_bit) {
      const uint16_t v = uint16_t(p[2 * k] | (p[2 * k + 1] << 8));
      // Unsigned data is converted by flipping the top bit, so 0x8000 becomes 0.
      out[k] = int16_t(is_unsigned ? uint16_t(v ^ 0x8000) : v);
    } else {
      const uint8_t v = is_unsigned ? uint8_t(p[k] ^ 0x80) : p[k];
      // 8-bit values go into the high byte: signed 0x7F becomes 32512, and unsigned 0x80 becomes
      // 0.
      out[k] = int16_t(uint16_t(v << 8));
    }
  }
}

// The sample's values (both sides averaged for a stereo sample); false when
// the file cuts it short (the rest is silence).
bool values_read(const ModuleBytes& b, const ItSample& smp, uint32_t data_at, uint8_t convert,
                 std::vector<int16_t>* values) {
  const bool sixteen = (smp.flags & kItSample16Bit) != 0;
  const bool stereo = (smp.flags & kItSampleStereo) != 0;
  const uint32_t frames = uint32_t(values->size());
  // A stereo sample stores its whole left side and then its right side. The right is decoded into
  // this vector and averaged into values afterwards.
  std::vector<int16_t> right(stereo ? frames : 0);
  int64_t at = data_at;
  bool whole = true;
  for (int32_t side = 0; side < (stereo ? 2 : 1); ++side) {
    int16_t* out = side == 0 ? values->data() : right.data();
    if ((smp.flags & kItSampleCompressed) != 0) {
      const int64_t left = bytes_left(b, at);
      const int64_t used = it_decompress(left > 0 ? b.data.data() + at : nullptr, left, out, frames,
                                         sixteen, (convert & 4) != 0);
      if (used < 0) whole = false;
      // After a failed decode the position moves to the file's end. A right side that follows then
      // finds no bytes and also comes back short.
      at += used < 0 ? left : used;
    } else {
      const int64_t bytes = int64_t{frames} * (sixteen ? 2 : 1);
      if (bytes_left(b, at) < bytes) whole = false;
      values_plain_read(b, at, frames, sixteen, (convert & 1) == 0, out);
      at += bytes;
    }
  }
  for (uint32_t k = 0; k < right.size(); ++k)
    (*values)[k] = int16_t((int32_t{(*values)[k]} + right[k]) >> 1);
  return whole;
}

// Reads the sample header at `at` and then its data, and builds the playable Sample, plus a second
// copy that loops on the sustain loop. It returns false when the budget runs out (error set here)
// or when an allocation fails (error left as the caller set it).
bool sample_read(ModuleBytes* b, int64_t at, int32_t number, ItSample* smp, int64_t* budget,
                 const char** error) {
  const ModuleBytes& bytes = *b;
  smp->file_name = name_read(bytes, at + 4, 12);
  smp->global_volume = uint8_t(std::min<int32_t>(bytes_u8(bytes, at + 0x11), 64));
  smp->flags = bytes_u8(bytes, at + 0x12);
  smp->volume = uint8_t(std::min<int32_t>(bytes_u8(bytes, at + 0x13), 64));
  smp->name = name_read(bytes, at + 0x14, 26);
  const uint8_t convert = bytes_u8(bytes, at + 0x2E);
  const uint8_t pan = bytes_u8(bytes, at + 0x2F);
  smp->default_pan = uint8_t((pan & 0x80) | std::min<int32_t>(pan & 0x7F, 64));
  smp->frames = bytes_u32le(bytes, at + 0x30);
  uint32_t loop_start = bytes_u32le(bytes, at + 0x34);
  uint32_t loop_end = bytes_u32le(bytes, at + 0x38);
  // The C5 speed is held at 9999999, and a zero is replaced just below.
  smp->c5_speed = std::clamp<uint32_t>(bytes_u32le(bytes, at + 0x3C), 0, 9999999);
  if (smp->c5_speed == 0) smp->c5_speed = 8363;
  uint32_t sustain_start = bytes_u32le(bytes, at + 0x40);
  uint32_t sustain_end = bytes_u32le(bytes, at + 0x44);
  const uint32_t data_at = bytes_u32le(bytes, at + 0x48);
  smp->vibrato_speed = std::min<uint8_t>(bytes_u8(bytes, at + 0x4C), 64);
  smp->vibrato_depth = std::min<uint8_t>(bytes_u8(bytes, at + 0x4D), 32);
  smp->vibrato_rate = bytes_u8(bytes, at + 0x4E);
  smp->vibrato_type = bytes_u8(bytes, at + 0x4F) & 3;

  // A sample without the has-data flag gets no frames, whatever length it declares.
  uint32_t frames = (smp->flags & kItSampleHasData) != 0 ? smp->frames : 0;
  if (frames > kItMaxFrames) {
    bytes_repair_note(b, "sample %d: cut to %u frames (%u declared)", number, kItMaxFrames, frames);
    frames = kItMaxFrames;
  }
  // Plain data cannot be longer than the file; compressed data may be.
  const int64_t per_frame =
      ((smp->flags & kItSample16Bit) ? 2 : 1) * ((smp->flags & kItSampleStereo) ? 2 : 1);
  // Example: 16-bit stereo takes 4 bytes a frame, so 1000 bytes left after data_at allow at most
  // 250 frames.
  if ((smp->flags & kItSampleCompressed) == 0 && frames > bytes_left(bytes, data_at) / per_frame) {
    const uint32_t held = uint32_t(bytes_left(bytes, data_at) / per_frame);
    bytes_repair_note(b, "sample %d: cut to the %u frames the file holds (%u declared)", number,
                      held, frames);
    frames = held;
  }
  // The decoded values, the sound and its sustained copy, charged before
  // they are taken.
  const bool sustained = (smp->flags & kItSampleSustainLoop) != 0;
  *budget -= int64_t{frames} * 2 * (sustained ? 3 : 2);
  if (*budget < 0) {
    *error = kOverBudget;
    return false;
  }
  std::vector<int16_t> values(frames);
  if (frames > 0 && !values_read(bytes, *smp, data_at, convert, &values))
    bytes_repair_note(b, "sample %d: the file ends inside its data", number);
  // The loop is kept only when its flag is set and loop_fits leaves it some length. Otherwise the
  // sample plays once.
  const bool loops = (smp->flags & kItSampleLoop) != 0 && loop_fits(&loop_start, &loop_end, frames);
  smp->sound = sample_make(values, loops, (smp->flags & kItSamplePingPong) != 0, loop_start,
                           loop_end, smp->volume);
  if (!smp->sound) return false;
  // The sustained copy is made only when the sustain flag is set and that loop fits inside the
  // frames.
  if ((smp->flags & kItSampleSustainLoop) != 0 && loop_fits(&sustain_start, &sustain_end, frames)) {
    smp->sustained = sample_make(values, true, (smp->flags & kItSamplePingPongSustain) != 0,
                                 sustain_start, sustain_end, smp->volume);
    if (!smp->sustained) return false;
  }
  return true;
}

// ---- Patterns ----

// Where an IT cell's bytes go in the shared record.
void cell_note_store(uint8_t note, PatternCell* cell) {
  // Notes are stored one higher than in the file, so 0 in a PatternCell means no note.
  if (note < kItNotes) {
    cell->note = uint8_t(note + 1);
  } else if (note == 255) {
    cell->note = kItNoteOff;
  } else if (note == 254) {
    cell->note = kItNoteCut;
  } else {
    // Every other byte, from kItNotes up to 253, becomes a note fade.
    cell->note = kItNoteFade;
  }
}

// Holds the packed format's per-channel memory: the last mask byte and the last value of each
// field, which later entries may repeat without storing them again.
struct PackedMemory {
  uint8_t mask[kItChannels];
  PatternCell last[kItChannels];
};

// Unpacks one pattern into rows * kItChannels cells; false when the file
// ended inside it. `used` gains the channels that hold anything.
bool pattern_unpack(const ModuleBytes& b, int64_t at, int32_t length, int32_t rows,
                    PatternCell* cells, int32_t* used) {
  // The memory starts zeroed for each pattern, so repeats never reach back into an earlier
  // pattern.
  PackedMemory memory{};
  int64_t p = at;
  const int64_t end = at + length;
  const int64_t file_end = int64_t(b.data.size());
  for (int32_t row = 0; row < rows; ++row) {
    while (true) {
      // Reaching the pattern's declared length returns true, and the remaining rows stay empty.
      // Reaching the file's end before that returns false.
      if (p >= file_end || p >= end) return p < end ? false : true;
      const uint8_t what = bytes_u8(b, p++);
      if (what == 0) break;
      // The channel byte's low bits name the channel, counted from 1 in the file and masked to
      // 0..63. Bit 7 says a new mask byte follows.
      const int32_t channel = (what - 1) & 63;
      if (what & 0x80) memory.mask[channel] = bytes_u8(b, p++);
      const uint8_t mask = memory.mask[channel];
      PatternCell& last = memory.last[channel];
      PatternCell cell{};
      // Mask bits 0..3 read a new note, instrument, volume and effect into the channel's memory.
      // Bits 4..7 ask for the remembered value without reading anything.
      if (mask & 0x01) cell_note_store(bytes_u8(b, p++), &last);
      if (mask & 0x02) last.instrument = bytes_u8(b, p++);
      // The volume byte is stored one higher so that 0 means empty. A file byte of 255 is held at
      // 254 first, so the sum fits in a byte.
      if (mask & 0x04) last.volume_column = uint8_t(std::min<int32_t>(bytes_u8(b, p++), 254) + 1);
      if (mask & 0x08) {
        last.effect = bytes_u8(b, p);
        last.parameter = bytes_u8(b, p + 1);
        p += 2;
      }
      // Either bit of a pair puts the remembered value into the cell. That is why a newly read
      // value goes into `last` first.
      if (mask & 0x11) cell.note = last.note;
      if (mask & 0x22) cell.instrument = last.instrument;
      if (mask & 0x44) cell.volume_column = last.volume_column;
      if (mask & 0x88) {
        // Effects above 26 are dropped together with their parameter.
        cell.effect = last.effect <= 26 ? last.effect : 0;
        cell.parameter = cell.effect != 0 ? last.parameter : 0;
      }
      if (cell.instrument > kItMaxInstruments) cell.instrument = 0;
      // Volume column bytes the format gives no meaning (213 on, 125..127)
      // are empty.
      if (cell.volume_column > 213 || (cell.volume_column >= 126 && cell.volume_column <= 128))
        cell.volume_column = 0;
      // A later entry for the same channel and row overwrites an earlier one.
      cells[row * kItChannels + channel] = cell;
      *used = std::max(*used, channel + 1);
    }
  }
  return true;
}

// Unpacks pattern p into `cells` (rows x kItChannels); its rows, or 64 for
// an absent pattern. False when the file ended inside it.
bool pattern_at_unpack(const ModuleBytes& b, const ItHeader& h, int64_t offsets_at, int32_t p,
                       std::vector<PatternCell>* cells, int32_t* rows, int32_t* used) {
  // A pattern past the header's count, or with offset 0, is absent and unpacks as 64 empty rows.
  const int64_t at = p < h.patterns ? bytes_u32le(b, offsets_at + 4 * p) : 0;
  *rows = at != 0 ? std::clamp<int32_t>(bytes_u16le(b, at + 2), 1, kMaxRows) : 64;
  cells->assign(size_t(*rows) * kItChannels, PatternCell{});
  if (at == 0) return true;
  return pattern_unpack(b, at + 8, bytes_u16le(b, at), *rows, cells->data(), used);
}

// Two passes over the patterns: the channels any of them uses, then each
// pattern's cells over those channels, charged to the budget unless empty.
bool patterns_read(Song& song, ModuleBytes* b, const ItHeader& h, int64_t offsets_at,
                   int64_t* budget, const char** error) {
  // The order list may name patterns beyond the header's count, and those exist as absent, empty
  // patterns. Example: orders naming pattern 9 in a file of 5 patterns give 10 patterns.
  song.order_pattern_count = 1 + *std::max_element(song.order, song.order + song.song_length);
  song.pattern_count = std::max(h.patterns, song.order_pattern_count);
  song.patterns = static_cast<Pattern*>(std::calloc(size_t(song.pattern_count), sizeof(Pattern)));
  if (!song.patterns) return false;
  std::vector<PatternCell> unpacked;
  // Starts at 1, so a song whose patterns are all empty still has one channel.
  int32_t used = 1;
  int32_t rows = 0;
  for (int32_t p = 0; p < song.pattern_count; ++p) {
    // The first pass only finds how many channels are used and notes any truncated pattern. Cells
    // are kept in the second pass, once that count is known.
    if (!pattern_at_unpack(*b, h, offsets_at, p, &unpacked, &rows, &used))
      bytes_repair_note(b, "the file ends in pattern %d: the rest reads as empty", p);
  }
  song.channel_count = int16_t(used);
  std::vector<PatternCell> cells;
  for (int32_t p = 0; p < song.pattern_count; ++p) {
    int32_t ignored = 0;
    pattern_at_unpack(*b, h, offsets_at, p, &unpacked, &rows, &ignored);
    // Each kept row holds only the first `used` channels of the unpacked row, which is kItChannels
    // wide.
    cells.assign(size_t(rows) * size_t(used), PatternCell{});
    for (int32_t r = 0; r < rows; ++r)
      std::copy_n(unpacked.data() + r * kItChannels, used, cells.data() + r * used);
    if (!pattern_cells_keep(&song.patterns[p], cells.data(), rows, used)) return false;
    // Only cells kept in storage of their own are charged. When pattern_cells_keep points the
    // pattern at g_empty_pattern_cells, nothing is charged.
    if (song.patterns[p].cells != g_empty_pattern_cells) {
      *budget -= int64_t(cells.size() * sizeof(PatternCell));
      if (*budget < 0) {
        *error = kOverBudget;
        return false;
      }
    }
  }
  return true;
}

bool instruments_read(ItModule* it, ModuleBytes* b, const ItHeader& h, int64_t offsets_at) {
  it->instruments.resize(size_t(h.instruments));
  for (int32_t i = 0; i < h.instruments; ++i) {
    ItInstrument& ins = it->instruments[size_t(i)];
    const int64_t at = bytes_u32le(*b, offsets_at + 4 * i);
    // An offset of 0, or fewer than 0x20 bytes left there, gives a default instrument whose note
    // map is the identity.
    if (at == 0 || bytes_left(*b, at) < 0x20) {
      // Nothing there: a silent instrument that maps no sample.
      ins.global_volume = 128;
      ins.default_pan = 0x80 | 32;
      for (int32_t n = 0; n < kItNotes; ++n) ins.note_map[n] = uint8_t(n);
      continue;
    }
    // A Cmwt below 0x200 selects the older instrument layout.
    if (h.compatible_with < 0x200)
      instrument_old_read(*b, at, &ins);
    else
      instrument_new_read(*b, at, &ins);
  }
  // Nothing in this loop fails: a missing or short instrument becomes a default one.
  return true;
}

bool samples_read(ItModule* it, ModuleBytes* b, const ItHeader& h, int64_t offsets_at,
                  int64_t* budget, const char** error) {
  it->samples.resize(size_t(h.samples));
  for (int32_t s = 0; s < h.samples; ++s) {
    const int64_t at = bytes_u32le(*b, offsets_at + 4 * s);
    // Sample numbers start at 1, so slot s reports itself as sample s + 1. The first failure stops
    // the load.
    if (!sample_read(b, at, s + 1, &it->samples[size_t(s)], budget, error)) return false;
  }
  return true;
}

bool module_fill(Song& song, ModuleBytes* b, const ItHeader& h, const char** error) {
  ItModule* it = song.it;
  it->flags = h.flags;
  it->special = h.special;
  it->created_with = h.created_with;
  it->compatible_with = h.compatible_with;
  // Mix volume and separation are held at 128.
  it->mix_volume = std::min<uint8_t>(h.mix_volume, 128);
  it->separation = std::min<uint8_t>(h.separation, 128);
  it->pitch_wheel_depth = h.pitch_wheel_depth;
  for (int32_t c = 0; c < kItChannels; ++c) {
    const uint8_t pan = bytes_u8(*b, 0x40 + c);
    // Bit 7 of each channel's pan byte is kept. A low value of exactly 100 is kept as it stands,
    // and any other is held at 64.
    it->channel_pan[c] =
        uint8_t((pan & 0x80) | ((pan & 0x7F) == 100 ? 100 : std::min(pan & 0x7F, 64)));
    it->channel_volume[c] = std::min<uint8_t>(bytes_u8(*b, 0x80 + c), 64);
  }
  it->message = message_read(*b, h);

  // marked_orders_read fills this with each file order's new index. position_jumps_renumber then
  // applies it to effect B (number 2) once the patterns exist.
  int32_t file_to_song[256] = {};
  marked_orders_read(song, b, kHeader, h.orders, file_to_song);
  // After the header come the order bytes, then the 4-byte offsets of the instruments, the samples
  // and the patterns. Example: 10 orders, 2 instruments and 3 samples put those tables at 202, 210
  // and 222.
  const int64_t instruments_at = kHeader + h.orders;
  const int64_t samples_at = instruments_at + 4 * int64_t{h.instruments};
  const int64_t patterns_at = samples_at + 4 * int64_t{h.samples};
  *error = "out of memory";
  int64_t budget = kLoadBudgetBase + kLoadBudgetPerFileByte * int64_t(b->data.size());
  // Patterns are read first, so the jump renumbering finds their cells. Samples are then charged
  // against whatever budget the patterns left.
  if (!patterns_read(song, b, h, patterns_at, &budget, error)) return false;
  position_jumps_renumber(song, file_to_song, h.orders, 2);  // B
  if (!instruments_read(it, b, h, instruments_at)) return false;
  if (!samples_read(it, b, h, samples_at, &budget, error)) return false;
  return true;
}

// ---- Decompression ----

// Bits of the compressed stream, lowest first, from one block.
struct BitReader {
  const uint8_t* data;
  int64_t size;
  int64_t byte;
  int32_t bit;
  bool overrun;
};

// Reads count bits, taking each byte from its lowest bit. On running out it sets overrun and
// returns the bits gathered so far.
uint32_t bits_read(BitReader* r, int32_t count) {
  uint32_t value = 0;
  for (int32_t k = 0; k < count; ++k) {
    if (r->byte >= r->size) {
      r->overrun = true;
      return value;
    }
    value |= uint32_t((r->data[r->byte] >> r->bit) & 1) << k;
    if (++r->bit == 8) {
      r->bit = 0;
      ++r->byte;
    }
  }
  return value;
}

// The width after a change: the read value names it, skipping the width in use.
int32_t width_next(uint32_t value, int32_t width) {
  // Example: with width 5 in use, a read value of 3 gives width 3 and a value of 5 gives 6, so a
  // change never names the width already in use.
  const int32_t next = int32_t(value);
  return next < width ? next : next + 1;
}

// One block of up to `count` values; false when the block's bytes run out.
bool block_decompress(BitReader* r, int16_t* out, uint32_t count, bool sixteen, bool it215) {
  // Widths run 1..9 for 8-bit data and 1..17 for 16-bit data. Each band of widths below the widest
  // escapes to a new width in its own way.
  const int32_t full = sixteen ? 17 : 9;  // the widest width: a change follows
  const int32_t value_bits = sixteen ? 16 : 8;
  const int32_t small_bits = sixteen ? 4 : 3;  // the width's bits after a small-width escape
  int32_t width = full;
  int32_t delta = 0;
  int32_t delta2 = 0;
  uint32_t k = 0;
  while (k < count) {
    const uint32_t v = bits_read(r, width);
    if (r->overrun) return false;
    if (width < 7) {
      // Below 7 bits, the one value with only its top bit set is the escape, and the next
      // small_bits bits plus 1 name the width. Example, 8-bit data at width 4: a value of 8
      // followed by bits reading 2 sets width 3.
      if (v == (1u << (width - 1))) {
        width = width_next(bits_read(r, small_bits) + 1, width);
        continue;
      }
    } else if (width < full) {
      // From 7 bits up to one below the widest, the escapes are the 8 (or 16) values just above
      // the border. Example, 8-bit data at width 8: the border is 127 - 4 = 123, so values
      // 124..130 give widths 1..7 and 131 gives width 9.
      const uint32_t border = ((sixteen ? 0xFFFFu : 0xFFu) >> (full - width)) - (sixteen ? 8 : 4);
      if (v > border && v <= border + (sixteen ? 16 : 8)) {
        width = width_next(v - border, width);
        continue;
      }
    } else if (width == full) {
      // At the widest width, a set top bit marks a change, and the low byte plus 1 names the new
      // width. Example, 8-bit data: 0x103 gives width 4. A width outside 1..full fails the block.
      if (v & (1u << value_bits)) {
        width = int32_t((v + 1) & 0xFF);
        if (width < 1 || width > full) return false;
        continue;
      }
    } else {
      return false;
    }
    // The value, sign-extended from its width (the widest holds a plain value).
    const int32_t bits = std::min(width, value_bits);
    const int32_t shift = 32 - bits;
    const int32_t value = int32_t(v << shift) >> shift;
    delta += value;
    delta2 += delta;
    // Values are deltas. With it215 they are integrated twice, so out holds the running sum of
    // running sums.
    const int32_t sample = it215 ? delta2 : delta;
    // An 8-bit result puts its low byte into the high byte of the stored value, as
    // values_plain_read does.
    out[k++] = sixteen ? int16_t(sample) : int16_t(uint16_t(uint8_t(sample) << 8));
  }
  return true;
}

}  // namespace

// Decodes frames values as a series of blocks, each a 2-byte little-endian length followed by its
// bit stream. It returns the input bytes used, or -1 when the input runs out first.
int64_t it_decompress(const uint8_t* in, int64_t in_size, int16_t* out, uint32_t frames,
                      bool sixteen_bit, bool it215) {
  // Each block decodes afresh, from zero deltas at the widest width, and holds at most 0x8000
  // 8-bit or 0x4000 16-bit values.
  const uint32_t block_values = sixteen_bit ? 0x4000 : 0x8000;
  int64_t at = 0;
  uint32_t done = 0;
  while (done < frames) {
    if (in == nullptr || at + 2 > in_size) return -1;
    const int64_t length = in[at] | (in[at + 1] << 8);
    at += 2;
    const uint32_t count = std::min(block_values, frames - done);
    // A block's reader is limited to the bytes left in the input, so a block longer than the input
    // fails instead of reading beyond it.
    BitReader r{in + at, std::min(length, in_size - at), 0, 0, false};
    if (!block_decompress(&r, out + done, count, sixteen_bit, it215)) return -1;
    at += length;
    done += count;
  }
  // A final block length that runs past the input is clamped, so the result never exceeds in_size.
  return std::min(at, in_size);
}

// Frees both copies of every sample (sample_free is given the possibly null sustained copy as
// well), then the module record.
void it_module_free(ItModule* module) {
  if (!module) return;
  for (ItSample& s : module->samples) {
    sample_free(s.sound);
    sample_free(s.sustained);
  }
  delete module;
}

// Checks a loaded song's invariants. It returns "" when they all hold, or else a short name for
// the first part that breaks one.
std::string it_song_check(const Song& song) {
  if (song.channel_count < 1 || song.channel_count > kItChannels) return "channel_count";
  if (song.song_length < 1 || song.song_length > 256) return "song_length";
  if (!song.patterns || !song.it) return "patterns";
  for (int32_t k = 0; k < song.song_length; ++k) {
    if (song.order[k] >= song.pattern_count) return "order " + std::to_string(k);
  }
  const ItModule& it = *song.it;
  for (int32_t p = 0; p < song.pattern_count; ++p) {
    const Pattern& pattern = song.patterns[p];
    if (pattern.rows < 1 || pattern.rows > kMaxRows || !pattern.cells)
      return "pattern " + std::to_string(p);
    for (int32_t c = 0; c < pattern.rows * song.channel_count; ++c) {
      const PatternCell& cell = pattern.cells[c];
      // Stored notes 1..kItNotes are notes. Values above kItNotes pass only from kItNoteFade up.
      if ((cell.note > kItNotes && cell.note < kItNoteFade) ||
          cell.instrument > kItMaxInstruments || cell.effect > 26 || cell.volume_column > 213)
        return "cell in pattern " + std::to_string(p);
    }
  }
  for (size_t i = 0; i < it.instruments.size(); ++i) {
    const ItInstrument& ins = it.instruments[i];
    for (const ItEnvelope* e : {&ins.volume, &ins.pan, &ins.pitch}) {
      if (e->points > kItEnvelopePoints ||
          (e->points > 0 && (e->loop_end >= e->points || e->sustain_end >= e->points ||
                             e->loop_start > e->loop_end || e->sustain_start > e->sustain_end)))
        return "instrument " + std::to_string(i) + " envelope";
    }
    for (int32_t n = 0; n < kItNotes; ++n) {
      if (ins.note_map[n] >= kItNotes || ins.sample_map[n] > kItMaxSamples)
        return "instrument " + std::to_string(i) + " note table";
    }
  }
  for (size_t s = 0; s < it.samples.size(); ++s) {
    for (const Sample* sound : {it.samples[s].sound, it.samples[s].sustained}) {
      if (sound == nullptr) continue;
      // A sample with frames must have data and a loop of some length that lies inside those
      // frames.
      if ((sound->length > 0 && !sound->data) ||
          uint64_t{sound->loop_start} + sound->loop_length > sound->length ||
          (sound->length > 0 && sound->loop_length == 0))
        return "sample " + std::to_string(s);
    }
    // A slot whose main sound is missing fails, even though the check above skipped it.
    if (!it.samples[s].sound) return "sample " + std::to_string(s);
  }
  return "";
}

// Recognises an IT file by its first four bytes, "IMPM".
bool it_detect(const ModuleBytes& b) {
  return bytes_u8(b, 0) == 'I' && bytes_u8(b, 1) == 'M' && bytes_u8(b, 2) == 'P' &&
         bytes_u8(b, 3) == 'M';
}

bool it_load(Song* song_pointer, ModuleBytes* b, const char** error) {
  Song& song = *song_pointer;
  // The header is read at fixed offsets up to 0xC0, so a shorter file is refused before any field
  // is read.
  if (b->data.size() < size_t(kHeader)) {
    *error = "an IT file shorter than its header";
    return false;
  }
  const ItHeader h = header_read(*b);
  if (h.orders > 256 || h.patterns > 256) {
    *error = "more than 256 orders or patterns";
    return false;
  }
  if (h.instruments > kItMaxInstruments || h.samples > kItMaxSamples) {
    *error = "more than 99 instruments or samples";
    return false;
  }
  // With nothrow this allocation's failure comes back as null. Vectors and strings filled later
  // throw instead and are caught below.
  song.it = new (std::nothrow) ItModule{};
  if (!song.it) {
    *error = "out of memory";
    return false;
  }
  song.format = kFormatIt;
  tracker_name(h, song.tracker, sizeof song.tracker);
  song.tick_function = song_tick;
  // Bit 0 of song.flags is set from the header's linear-slides flag.
  song.flags = (h.flags & kItFlagLinearSlides) != 0 ? 1 : 0;
  song.default_global_volume = std::min<uint8_t>(h.global_volume, 128);
  // A speed of 0 falls back to 6, and a tempo below 32 falls back to 125.
  song.default_speed = int16_t(h.speed == 0 ? 6 : h.speed);
  song.default_bpm = int16_t(h.tempo < 32 ? 125 : h.tempo);
  song.restart_position = 0;
  try {
    // Any std::bad_alloc thrown by a vector or string during the fill becomes an out-of-memory
    // error and a false return.
    return module_fill(song, b, h, error);
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
}
