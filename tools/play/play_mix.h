#pragma once
// How a song is mixed for the listener: gain, stereo separation,
// interpolation, muted and soloed channels, and an output that begins partway
// into the song.

#include <cstdint>
#include <string>

#include "tools/play/play_options.h"

// Sets the player's listening options from the command line: gain,
// separation, interpolation, and every channel muted that --mute names or, when --solo names
// any, that it does not name.
void play_mix_apply(const PlayOptions& o);

// The song frame that --start or --start-order asks the output to begin at
// (0 when neither is given), at o.rate. --start-order loads a copy of the
// module of its own and runs its ticks without mixing to the first row of that
// order position; the player must be open without a device. False with the
// reason when the module cannot be loaded or the pass ends before the order
// position is played.
bool play_mix_start_frame(const PlayOptions& o, uint64_t* frame, std::string* error);

// Moves the song that has just started playing on to `frame` without mixing
// what lies before (whole blocks are moved over; the rest of a block is mixed
// and dropped), so that rendering from here gives what a rendering from the
// start gives from that frame on. False when the player refuses.
bool play_mix_start_move(uint64_t frame);
