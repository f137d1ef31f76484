#pragma once
// One module played, from the player's opening to its closing: a play
// session owns the open player (without a device: rendering, measuring,
// describing; or on the sound device: live play) and the song loaded into it, set to play with the
// listening options of the command line. It closes both on scope exit, on every path; nothing else
// frees its song or closes its player.
//
//   PlaySession session;
//   if (!play_session_open(&session, options, &error)) return fail(error);
//   if (!play_session_load(&session, options.input, &error)) return fail(error);
//   play_session_begin(&session, options.loops);   // render from here

#include <cstdint>
#include <memory>
#include <string>

#include "player/player.h"
#include "tools/play/play_options.h"

struct SongFree {
  void operator()(Song* song) const { song_free(song); }
};
// A loaded song with one owner.
using SongOwner = std::unique_ptr<Song, SongFree>;

struct PlaySession {
  const PlayOptions* options = nullptr;
  bool player_opened = false;
  SongOwner song;
  PlaySession() = default;
  PlaySession(const PlaySession&) = delete;
  PlaySession& operator=(const PlaySession&) = delete;
  ~PlaySession();
};

// Applies the listening options (gain, separation, interpolation, muted and
// soloed channels) and opens the player without a device at options.rate.
// False with the reason when the player cannot be opened.
bool play_session_open(PlaySession* session, const PlayOptions& options, std::string* error);

// As play_session_open, on the sound device with a ring of buffer_ms: the
// mixing thread plays the session's song. False with "no audio output" and
// the device's reason.
bool play_session_open_device(PlaySession* session, const PlayOptions& options, int32_t buffer_ms,
                              std::string* error);

// Loads the module at path with the replay the options name, in place of the
// song the session held. False with "PATH: reason" in *error.
bool play_session_load(PlaySession* session, const std::string& path, std::string* error);

// A song of its own from path, for a measure that must leave the played song
// alone; null with the reason in *error.
SongOwner play_session_load_apart(const PlaySession& session, const std::string& path,
                                  std::string* error);

// Starts the session's song from its beginning, its passes tracked for
// `loops` passes (0: until stopped).
void play_session_begin(PlaySession* session, int32_t loops);
