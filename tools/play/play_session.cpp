/*
 * Sets up the player and song for one module play. Each open call applies the mix options, records
 * the options pointer and opens the player either offline or on the device. Loads hand the path to
 * play_song_load and wrap the result in a SongOwner. An open must come before any load, since
 * loading reads session.options.
 */
#include "tools/play/play_session.h"

#include "platform/audio_device.h"
#include "tools/play/play_mix.h"

PlaySession::~PlaySession() {
  // The song is freed first; the player is then closed only if an open call set player_opened.
  song.reset();
  if (player_opened) player_close();
}

bool play_session_open(PlaySession* session, const PlayOptions& options, std::string* error) {
  session->options = &options;
  play_mix_apply(options);
  if (!player_open_offline(options.rate)) {
    *error = "the player cannot be opened";
    return false;
  }
  session->player_opened = true;
  return true;
}

bool play_session_open_device(PlaySession* session, const PlayOptions& options, int32_t buffer_ms,
                              std::string* error) {
  session->options = &options;
  play_mix_apply(options);
  player_set_buffer_ms(buffer_ms);
  if (!player_open(options.rate)) {
    // When the device gives no reason, or an empty one, the error is just "no audio output".
    const char* why = audio_device_error();
    *error = std::string("no audio output") +
             (why != nullptr && *why != '\0' ? std::string(": ") + why : "");
    return false;
  }
  session->player_opened = true;
  return true;
}

bool play_session_load(PlaySession* session, const std::string& path, std::string* error) {
  // Assigning frees any song held before, even when this load fails and leaves the session with
  // none.
  session->song = play_session_load_apart(*session, path, error);
  return session->song != nullptr;
}

SongOwner play_session_load_apart(const PlaySession& session, const std::string& path,
                                  std::string* error) {
  return SongOwner(play_song_load(*session.options, path, error));
}

void play_session_begin(PlaySession* session, int32_t loops) {
  song_pass_begin(session->song.get(), loops);
  song_play(session->song.get());
}
