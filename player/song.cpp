// Looking a song up: its patterns by order position and the current row.
#include "player/song.h"

const Pattern* song_pattern_at(const Song* song, int32_t order_position) {
  if (order_position < 0 || order_position >= 256 || song->patterns == nullptr) return nullptr;
  const int32_t number = song->order[order_position];
  if (number >= song->pattern_count) return nullptr;
  return &song->patterns[number];
}

const PatternCell* song_row_cells(const Song* song) {
  const Pattern* pattern = song_pattern_at(song, song->order_position);
  if (pattern == nullptr || pattern->cells == nullptr) return nullptr;
  if (song->row < 0 || song->row >= pattern->rows) return nullptr;
  return pattern->cells + static_cast<int64_t>(song->row) * song->channel_count;
}
