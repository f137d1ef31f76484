#pragma once
// PNG previews of the pictures as the scenes paint them, a contact sheet of
// all nine and a few whole frames composed the way the show composes them.

#include <string>
#include <vector>

#include "tools/assetgen/pictures.h"

void previews_write(const std::string& folder, const std::vector<Picture>& pictures,
                    const Fonts& fonts);
