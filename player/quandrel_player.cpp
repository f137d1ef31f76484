// The C face of the player (player/quandrel_player.h): C++ inside, C at the
// edge. Every entry point catches whatever the C++ below it throws and
// reports it through quandrel_error, so nothing crosses into C code.

#include "player/quandrel_player.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/audio_device.h"
#include "player/exclusion.h"
#include "player/file_stream.h"
#include "player/memory_stream.h"
#include "player/player.h"
#include "player/stream.h"

// Wraps a Song with what a fresh load of it needs. name is the module to load again, madtracker
// lets c_replay_for swap the ft2 replay for its MadTracker variant, and passes lets a seek restart
// the pass tracker with the count quandrel_play was given.
struct quandrel_song {
  Song* song;
  std::string name;  // loaded again for a seek and a measurement
  bool madtracker;   // the header names MadTracker: its variant of the ft2 replay
  int32_t passes;    // as quandrel_play was last given them
};

namespace {

// Rates are accepted from kRateLowest to kRateHighest inclusive, and device buffers from 20 ms to
// kBufferMsLongest.
constexpr int32_t kRateLowest = 8000;
constexpr int32_t kRateHighest = 192000;
constexpr int32_t kBufferMsLongest = 1000;

// Holds the last failure's message, which quandrel_error hands out. A success does not clear it,
// so it is only meaningful right after a call has reported failure.
char g_c_error[1024] = "";

// The player as the C face opened it, and the song it follows.
struct CPlayer {
  bool open;
  bool offline;
  int32_t rate;
  // rendered_total finds where the render stands within a block (modulo the block length).
  // rendered is compared with the pass tracker's end_frame, which counts from the song's frame 0.
  uint64_t rendered_total;  // frames rendered since the offline open
  uint64_t rendered;        // frames rendered since the followed song started
  quandrel_song* followed;  // the song played last: its passes are tracked
};
// Reset to all-zero by each open and by quandrel_close, which also forgets the followed song.
CPlayer g_c_player{};

// Formats with "%s", so a '%' in the text is copied as it is. Text longer than the buffer is cut
// to 1023 characters.
void c_error_set(const char* text) {
  std::snprintf(g_c_error, sizeof g_c_error, "%s", text);
}

// Runs body, turning an exception into the failure value and a message.
template <typename Result, typename Body>
Result c_guarded(Result failed, Body body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    c_error_set(e.what());
  } catch (...) {
    c_error_set("an unexpected failure inside the player");
  }
  return failed;
}

// Writes the range message itself when it refuses, so callers only return their failure value.
bool c_rate_valid(int32_t rate) {
  if (rate >= kRateLowest && rate <= kRateHighest) return true;
  std::snprintf(g_c_error, sizeof g_c_error, "the rate %d Hz is outside %d..%d", int(rate),
                int(kRateLowest), int(kRateHighest));
  return false;
}

// Whether the module's header (20 bytes at offset 38) names MadTracker.
bool c_module_from_madtracker(const char* name) {
  // Opens the module through the installed streams a second time. A failed open or a short read
  // gives false, and only the first 10 of the 20 bytes are compared.
  StreamHandle* handle = stream_open(name);
  if (handle == nullptr) return false;
  char field[20] = {};
  stream_seek(handle, 38, 0);
  const int32_t got = stream_read(field, int32_t(sizeof field), handle);
  stream_close(handle);
  return got == int32_t(sizeof field) && std::memcmp(field, "MadTracker", 10) == 0;
}

// Only the ft2 replay has a MadTracker variant; any other profile is returned as chosen.
const ReplayProfile* c_replay_for(const quandrel_song* s, const ReplayProfile* chosen) {
  if (chosen == &kReplayFt2 && s->madtracker) return &kReplayFt2MadTracker;
  return chosen;
}

// A fresh load of the song's module with the song's replay; null on failure.
Song* c_song_reload(const quandrel_song* s) {
  // Loads with no sample loader. It copies the current song's replay profile, so a replay picked
  // with quandrel_set_replay survives a seek or a measurement.
  Song* song = song_load(s->name.c_str(), nullptr);
  if (song == nullptr) {
    std::snprintf(g_c_error, sizeof g_c_error, "%s: %s", s->name.c_str(), song_load_error());
    return nullptr;
  }
  song_set_replay_profile(song, s->song->replay_profile);
  return song;
}

// Renders and drops frames frames (offline).
void c_render_drop(uint64_t frames) {
  // Chunks of at most 4096 stereo frames through one buffer: 10000 frames render as 4096, 4096 and
  // 1808. Only rendered_total advances here; callers set rendered themselves.
  std::vector<int16_t> dropped(2 * 4096);
  while (frames > 0) {
    const int32_t n = int32_t(frames < 4096 ? frames : 4096);
    player_render(dropped.data(), n);
    g_c_player.rendered_total += uint64_t(n);
    frames -= uint64_t(n);
  }
}

// Offline, a song starts on a fresh block: what is left of the block under
// way is rendered and dropped first.
void c_render_to_block_start() {
  // With 884-frame blocks and rendered_total at 1000, within is 116 and 768 frames are dropped,
  // ending at 1768, two whole blocks. Callers have passed c_needs_open, so block is not 0.
  const uint64_t block = uint64_t(player_block_frames());
  const uint64_t within = g_c_player.rendered_total % block;
  if (within != 0) c_render_drop(block - within);
}

// Starts song from its first row, followed by the pass tracker. A song
// followed before that still plays goes on without it (to the end of time).
// The whole change is made between two block fills.
void c_song_start(quandrel_song* s, int32_t passes) {
  // Held for the whole change, so no block fill sees a half-started song. A previous followed song
  // that still plays gets song_tick back in place of the pass tracker, since only one song is
  // tracked at a time.
  MixerExclusion exclusion;
  quandrel_song* before = g_c_player.followed;
  if (before != nullptr && before != s && before->song->playing)
    before->song->tick_function = song_tick;
  // Offline, frame 0 of the tracker must be a block start, which is what lets rendered restart at
  // 0 below.
  if (g_c_player.offline) c_render_to_block_start();
  s->passes = passes;
  song_pass_begin(s->song, passes);
  song_play(s->song);
  g_c_player.followed = s;
  g_c_player.rendered = 0;
}

// player_block_frames is 0 while the player is closed, so both conditions must hold.
bool c_needs_open() {
  if (g_c_player.open && player_block_frames() > 0) return true;
  c_error_set("the player is not open");
  return false;
}

}  // namespace

extern "C" {

const char* quandrel_error(void) {
  return g_c_error;
}

const char* quandrel_version(void) {
  return "1.0.0";
}

// Any null callback clears all five, so success is judged by what ends up installed.
int quandrel_set_streams(quandrel_stream_open_fn open, quandrel_stream_close_fn close,
                         quandrel_stream_read_fn read, quandrel_stream_seek_fn seek,
                         quandrel_stream_tell_fn tell) {
  player_set_stream_callbacks(open, close, read, seek, tell);
  if (stream_callbacks_installed()) return 1;
  c_error_set("a stream callback is missing: none is installed");
  return 0;
}

// The reason reappears in song_load_error as "cannot open the module: <reason>".
void quandrel_stream_open_failed(const char* reason) {
  stream_open_reason_set(reason);
}

void quandrel_use_files(void) {
  file_stream_install();
}

// A size of 0 is accepted; only missing data or a negative size is refused.
int quandrel_use_memory(const void* data, int32_t size) {
  if (data == nullptr || size < 0) {
    c_error_set("the module's bytes are missing");
    return 0;
  }
  memory_stream_install(static_cast<const uint8_t*>(data), size);
  return 1;
}

// Checks run in this order: rate, buffer length, then streams. The first that fails sets the
// message and returns 0.
int quandrel_open_device(int32_t rate, int32_t buffer_ms) {
  return c_guarded(0, [&] {
    if (!c_rate_valid(rate)) return 0;
    if (buffer_ms < 20 || buffer_ms > kBufferMsLongest) {
      std::snprintf(g_c_error, sizeof g_c_error, "the buffer of %d ms is outside 20..%d",
                    int(buffer_ms), int(kBufferMsLongest));
      return 0;
    }
    if (!stream_callbacks_installed()) {
      c_error_set("no streams are installed (quandrel_use_files or quandrel_use_memory)");
      return 0;
    }
    // Cleared before opening, so a failed open leaves the C face closed with no followed song.
    g_c_player = CPlayer{};
    player_set_buffer_ms(buffer_ms);
    if (!player_open(rate)) {
      const char* reason = audio_device_error();
      // ": reason" is appended only when the device gave a non-empty reason.
      std::snprintf(g_c_error, sizeof g_c_error, "the sound device cannot be opened%s%s",
                    *reason != '\0' ? ": " : "", reason);
      return 0;
    }
    g_c_player.open = true;
    g_c_player.rate = rate;
    return 1;
  });
}

int quandrel_open_offline(int32_t rate) {
  return c_guarded(0, [&] {
    if (!c_rate_valid(rate)) return 0;
    if (!stream_callbacks_installed()) {
      c_error_set("no streams are installed (quandrel_use_files or quandrel_use_memory)");
      return 0;
    }
    g_c_player = CPlayer{};
    if (!player_open_offline(rate)) {
      c_error_set("the player cannot be opened");
      return 0;
    }
    g_c_player.open = true;
    g_c_player.offline = true;
    g_c_player.rate = rate;
    return 1;
  });
}

// Not guarded and not checked. quandrel_song objects survive a close and are still freed with
// quandrel_free.
void quandrel_close(void) {
  player_close();
  g_c_player = CPlayer{};
}

int32_t quandrel_block_frames(void) {
  return player_block_frames();
}

// The ring minus the block being filled: a ring of four 884-frame blocks gives 2652. The value is
// 0 offline or while closed.
int32_t quandrel_latency_frames(void) {
  if (!g_c_player.open || g_c_player.offline) return 0;
  return player_ring_frames() - player_block_frames();
}

uint64_t quandrel_device_frames(void) {
  if (!g_c_player.open || g_c_player.offline) return 0;
  return audio_device_played_frames();
}

// Needs an open player. The replay is the format's own, ft2 when the format names none, and the
// MadTracker variant when the header says so. The wrapper starts with one pass.
quandrel_song* quandrel_load(const char* name) {
  return c_guarded<quandrel_song*>(nullptr, [&]() -> quandrel_song* {
    if (!c_needs_open()) return nullptr;
    if (name == nullptr) {
      c_error_set("no module named");
      return nullptr;
    }
    Song* song = song_load(name, nullptr);
    if (song == nullptr) {
      std::snprintf(g_c_error, sizeof g_c_error, "%s: %s", name, song_load_error());
      return nullptr;
    }
    auto* s = new quandrel_song{song, name, c_module_from_madtracker(name), 1};
    // The replay of the module's own tracker: ft2 for XM.
    const ReplayProfile* own = replay_profile_for_format(song);
    song_set_replay_profile(song, c_replay_for(s, own != nullptr ? own : &kReplayFt2));
    return s;
  });
}

const char* quandrel_load_repairs(void) {
  return song_load_repairs();
}

// followed is cleared first, so later position and render calls do not read the freed wrapper.
void quandrel_free(quandrel_song* song) {
  if (song == nullptr) return;
  if (g_c_player.followed == song) g_c_player.followed = nullptr;
  song_free(song->song);
  delete song;
}

// Reports the module's defaults (speed, bpm, restart order), not values changed while playing.
int quandrel_song_info_get(const quandrel_song* song, quandrel_song_info* info) {
  if (song == nullptr || info == nullptr) {
    c_error_set("no song or no place for its description");
    return 0;
  }
  const Song* s = song->song;
  *info = quandrel_song_info{
      .channels = s->channel_count,
      .orders = s->song_length,
      .patterns = s->pattern_count,
      .instruments = s->instrument_count,
      .speed = s->default_speed,
      .bpm = s->default_bpm,
      .restart_order = s->restart_position,
  };
  return 1;
}

// A null or unknown name fails with the same message, naming the replays on offer.
int quandrel_set_replay(quandrel_song* song, const char* name) {
  const ReplayProfile* profile = name != nullptr ? replay_profile_find(name) : nullptr;
  if (song == nullptr || profile == nullptr) {
    std::snprintf(g_c_error, sizeof g_c_error,
                  "no replay named \"%s\" (ft2, quandrel, protracker or st3)",
                  name != nullptr ? name : "");
    return 0;
  }
  song_set_replay_profile(song->song, c_replay_for(song, profile));
  return 1;
}

const char* quandrel_replay(const quandrel_song* song) {
  if (song == nullptr) return "";
  return song_replay_profile(song->song).name;
}

// passes is handed to song_pass_begin, where 0 means the song never ends.
int quandrel_play(quandrel_song* song, int32_t passes) {
  return c_guarded(0, [&] {
    if (!c_needs_open()) return 0;
    if (song == nullptr || passes < 0) {
      c_error_set("no song, or a negative count of passes");
      return 0;
    }
    c_song_start(song, passes);
    return 1;
  });
}

// followed is left as it is, so the pass state stays readable after a stop.
int quandrel_stop(quandrel_song* song) {
  if (song == nullptr) {
    c_error_set("no song");
    return 0;
  }
  song_stop(song->song);
  return 1;
}

// passes_done and ended are filled only for the followed song; for any other song they stay zero.
int quandrel_position_get(const quandrel_song* song, quandrel_position* position) {
  if (song == nullptr || position == nullptr) {
    c_error_set("no song or no place for its position");
    return 0;
  }
  const SongPosition at = song_position(song->song);
  quandrel_position p{};
  p.order = at.order_position;
  p.pattern = at.pattern;
  p.row = at.row;
  p.time_ms = song_time_ms(song->song);
  if (g_c_player.followed == song) {
    const SongPassState pass = song_pass_state();
    p.passes_done = pass.passes_done;
    // Offline, the end counts once it has been rendered; on the device, once
    // it has been mixed.
    p.ended = pass.finished && (!g_c_player.offline || pass.end_frame <= g_c_player.rendered);
  }
  *position = p;
  return 1;
}

// Sets no message on failure. Cells are stored row by row with channel_count cells per row: row 3,
// channel 2 of 4 channels is index 14.
int quandrel_cell_get(const quandrel_song* song, int32_t pattern, int32_t row, int32_t channel,
                      quandrel_cell* cell) {
  if (song == nullptr || cell == nullptr) return 0;
  const Song* s = song->song;
  if (pattern < 0 || pattern >= s->pattern_count || channel < 0 || channel >= s->channel_count)
    return 0;
  const Pattern& p = s->patterns[pattern];
  if (row < 0 || row >= p.rows || p.cells == nullptr) return 0;
  const PatternCell& c = p.cells[size_t(row) * size_t(s->channel_count) + size_t(channel)];
  *cell = quandrel_cell{c.note, c.instrument, c.volume_column, c.effect, c.parameter};
  return 1;
}

// Returns 1 when the passes ended, 0 when limit_frames came first, and -1 on failure. The count
// runs on a fresh load, so the caller's song and its samples stay as they were.
int quandrel_measure(const quandrel_song* song, int32_t passes, uint64_t limit_frames,
                     uint64_t* frames) {
  return c_guarded(-1, [&] {
    if (!c_needs_open()) return -1;
    if (!g_c_player.offline) {
      c_error_set("a song is measured on a player opened offline");
      return -1;
    }
    if (song == nullptr || frames == nullptr) {
      c_error_set("no song or no place for its length");
      return -1;
    }
    if (g_c_player.followed != nullptr && g_c_player.followed->song->playing) {
      c_error_set("a song is measured before one is played");
      return -1;
    }
    Song* fresh = c_song_reload(song);
    if (fresh == nullptr) return -1;
    const SongLength length = song_measure(fresh, passes, limit_frames);
    song_free(fresh);
    *frames = length.frames;
    return length.ended ? 1 : 0;
  });
}

// Returns the frames of this call that fall before the followed song's end. With at = 1000, frames
// = 884 and end_frame = 1500, it returns 500; an end at or before at returns 0.
int32_t quandrel_render(int16_t* pcm, int32_t frames) {
  if (!g_c_player.open || !g_c_player.offline || pcm == nullptr || frames < 0) {
    c_error_set("rendering needs a player opened offline and a buffer");
    return -1;
  }
  player_render(pcm, frames);
  const uint64_t at = g_c_player.rendered;
  g_c_player.rendered += uint64_t(frames);
  g_c_player.rendered_total += uint64_t(frames);
  if (g_c_player.followed == nullptr) return frames;
  const SongPassState pass = song_pass_state();
  if (!pass.finished || pass.end_frame >= at + uint64_t(frames)) return frames;
  return pass.end_frame > at ? int32_t(pass.end_frame - at) : 0;
}

void quandrel_set_paused(int paused) {
  player_set_held(paused != 0);
}

int quandrel_paused(void) {
  return player_held() ? 1 : 0;
}

// The fresh load replaces the playing song, with the device held during the swap so no fill sees
// the freed one. Offline, whole blocks are skipped and the remainder is rendered and dropped:
// frame 2000 with 884-frame blocks skips 1768 and drops 232. On the device only whole blocks are
// skipped, so play resumes at the block start at or before frame.
int quandrel_seek(quandrel_song* song, uint64_t frame) {
  return c_guarded(0, [&] {
    if (!c_needs_open()) return 0;
    if (song == nullptr) {
      c_error_set("no song");
      return 0;
    }
    Song* fresh = c_song_reload(song);  // effects can change samples: a fresh load
    if (fresh == nullptr) return 0;
    const uint64_t block = uint64_t(player_block_frames());
    const bool paused = player_held();
    if (!g_c_player.offline) player_set_held(true);
    song_free(song->song);
    song->song = fresh;
    player_voices_reset();
    if (g_c_player.offline) c_render_to_block_start();
    song_pass_begin(fresh, song->passes);
    song_play(fresh);
    g_c_player.followed = song;
    if (g_c_player.offline) {
      player_render_skip(int64_t(frame / block * block));
      g_c_player.rendered_total += frame / block * block;
      c_render_drop(frame % block);
      g_c_player.rendered = frame;
    } else {
      player_skip(int64_t(frame / block * block));
      // Only a hold this call set is released; a pause the caller had set stays in force.
      if (!paused) player_set_held(false);
    }
    return 1;
  });
}

void quandrel_set_muted(int32_t channel, int muted) {
  player_set_channel_muted(channel, muted != 0);
}

int quandrel_muted(int32_t channel) {
  return player_channel_muted(channel) ? 1 : 0;
}

void quandrel_set_gain_db(double db) {
  player_set_gain_db(db);
}

void quandrel_set_stereo(int32_t percent) {
  player_set_stereo_separation(percent);
}

// The range is checked before the cast, so only the four named modes reach the player.
int quandrel_set_interpolation(quandrel_interpolation mode) {
  if (mode < QUANDREL_INTERPOLATION_NONE || mode > QUANDREL_INTERPOLATION_SINC) {
    c_error_set("no such interpolation");
    return 0;
  }
  player_set_interpolation(Interpolation(mode));
  return 1;
}

quandrel_interpolation quandrel_get_interpolation(void) {
  return quandrel_interpolation(player_interpolation());
}

void quandrel_listening_reset(void) {
  player_listening_reset();
}

}  // extern "C"
