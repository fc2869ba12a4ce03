// The colour profile that a V5 header names, looked at only when asked for.
#pragma once

#include "bitmap/Bitmap.h"
#include "bitmap/Header.h"
#include "bitmap/Source.h"

#include <cstdint>
#include <vector>

// The header's profile, its fields checked against the source before any byte of it is touched. From a file
// the profile is read into `cache` (kept there for the next call), so the result's bytes are valid while
// the source and the cache live.
BitmapProfile colourProfile(const InfoHeader &header, const Source &source, std::vector<std::uint8_t> &cache);
