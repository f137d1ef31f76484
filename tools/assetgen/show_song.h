#pragma once
// The show's music: seven patterns of four bars in A minor, built as an XM module.

#include "tools/assetgen/xm_module.h"

XmModule show_song_build();
