// Which names are bitmaps': those the folder scans list, the watch takes and the window starts with.
#pragma once

#include <string_view>

// Whether the name (or a path, by its last name) ends in ".bmp" in any letter case. A drop is stricter
// (isDroppedBitmap).
bool hasBitmapName(std::string_view name);
