// Path texts: the full path of a file, as error messages name it, and which names are bitmaps'.
#pragma once

#include <string>
#include <string_view>

// The absolute path: relative paths are taken from the working folder, "." and ".." folded lexically,
// repeated "/" kept as one, links not resolved. An empty path stays empty.
std::string fullPath(const std::string &path);

// The folder text without trailing "/" ("/" stays the root), as folder fields hold it.
std::string withoutTrailingSlash(const std::string &folder);

// Whether the name (or a path, by its last name) ends in ".bmp" in any letter case: the bitmaps that the
// folder scans list, the watch takes and the window starts with. A drop is stricter (isDroppedBitmap).
bool hasBitmapName(std::string_view name);
