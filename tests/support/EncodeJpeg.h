// A picture encoded in one call, both phases of JpegCompressor at once, for tests and tools.
#pragma once

#include "jpeg/JpegEncoder.h"

#include <cstdint>

// The picture encoded into `sink`; returns the stream's size.
std::uint64_t encodeJpeg(const PixelRows &picture, const JpegSettings &settings, JpegSink &sink,
                         JpegThreads threads = {});
// The stream collected in memory.
JpegStream encodeJpeg(const PixelRows &picture, const JpegSettings &settings, JpegThreads threads = {});
// The window's encoding: the default settings at `quality`.
JpegStream encodeJpeg(const PixelRows &picture, std::uint8_t quality);
