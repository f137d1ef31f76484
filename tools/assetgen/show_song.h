#pragma once
// The show's music: seven patterns of four bars in A minor, built as an XM module.

#include "tools/common/xm_writer.h"

XmModuleLayout show_song_build();
