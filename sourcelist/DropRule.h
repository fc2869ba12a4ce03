// Which dropped paths are listed: those whose extension is ".bmp" exactly.
#pragma once

#include <string>
#include <string_view>

// The text from the last "." to the end, when no "/" follows it; else empty. "x.tar.bmp" gives ".bmp",
// "dir.d/x" gives "", "x." gives ".".
std::string_view fileExtension(std::string_view path);

bool isDroppedBitmap(std::string_view path);
