// The batch command's output options, and the encoder settings they give for one bitmap.
#pragma once

#include "bitmap/Bitmap.h"
#include "jpeg/JpegEncoder.h"

#include <cstdint>
#include <string>

// Each is off by default; all off, a bitmap encodes exactly as in the window, into a file of the time it
// was written.
struct OutputOptions {
    bool keepDensity = false;    // the JFIF density from the bitmap's pixels per metre
    bool keepIcc = false;        // a V5 header's embedded profile, as APP2 ICC_PROFILE markers
    bool optimizeCoding = false; // Huffman tables made for the picture
    bool progressive = false;
    LumaSampling sampling = LumaSampling::TwoByTwo;
    bool keepDates = false; // the source's access and modification times on its JPEG; the bytes stay
    bool operator==(const OutputOptions &) const = default;
};

// The density cjpeg writes for a bitmap it reads itself: when both fields are above 0, dots per centimetre,
// each field divided by 100 and rounded down; otherwise 1:1 with no unit. Lenient where cjpeg is not: a
// field below 100 (which cjpeg writes as 0, not valid JFIF) or above 6,553,599 (which cjpeg wraps around
// 65,536) is no usable resolution and keeps 1:1 too.
JfifDensity densityFromPixelsPerMetre(std::int32_t x, std::int32_t y);

struct BitmapEncoding {
    JpegSettings settings; // the profile points into the bitmap's bytes: the bitmap must outlive encoding
    std::string note;      // empty, or why the profile asked for is not kept, for the file's log line
};

// The settings for encoding `bitmap` at `quality`. A profile that is linked, lies or is larger than a JPEG
// file can hold is not kept and gives a note; the file still converts, as it would without --keep-icc.
BitmapEncoding encodingFor(const Bitmap &bitmap, std::uint8_t quality, const OutputOptions &options);
