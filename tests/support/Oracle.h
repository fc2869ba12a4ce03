// libjpeg-turbo's own tools as test oracles: cjpeg encodes the true pixels, djpeg decodes our output; and
// what libjpeg itself makes of a quality setting.
#pragma once

#include "jpeg/JpegEncoder.h"
#include "tests/support/BmpWriter.h"

#include <cstdint>
#include <string>
#include <vector>

// Runs a program found on PATH with exactly these arguments (no shell) and waits for it. Returns its exit
// status, or -1 when it could not be started or did not exit normally.
int runProgram(const std::vector<std::string> &arguments);

// What `cjpeg -dct float -quality <quality> -baseline <switches>` writes for a file it can read (PPM, or
// BMP with a header of 12, 40 or 64 bytes).
std::vector<std::uint8_t> cjpegOfFile(const std::string &inputPath, int quality,
                                      const std::vector<std::string> &switches = {});
// What cjpeg writes for exactly these pixels, handed to it as a PPM.
std::vector<std::uint8_t> cjpegOfPicture(const Picture &picture, int quality,
                                         const std::vector<std::string> &switches = {});
// What cjpeg writes for these pixels with `-icc` and a file holding `profile`, and further switches.
std::vector<std::uint8_t> cjpegWithProfile(const std::string &inputPath, int quality,
                                           const std::vector<std::uint8_t> &profile,
                                           std::vector<std::string> switches = {});

// Bytes that stand for an ICC profile of `size` bytes: cjpeg, djpeg and the JPEG markers carry a profile
// without looking into it. Varied, so a byte out of place shows.
std::vector<std::uint8_t> sampleProfile(std::size_t size);

// The profile that `djpeg -icc` extracts from a JPEG stream; empty when it holds none.
std::vector<std::uint8_t> djpegProfile(const std::vector<std::uint8_t> &jpeg);

// The pixels djpeg decodes from a JPEG stream.
Picture djpegDecode(const std::vector<std::uint8_t> &jpeg);

// An encoded stream in one piece, to compare with what cjpeg writes.
std::vector<std::uint8_t> bytesOf(const JpegStream &stream);

// The quality libjpeg encodes a quality setting at: 0 is taken as 1, anything above 100 as 100
// (jpeg_quality_scaling's limits).
int effectiveQuality(std::uint8_t setting);
