// The 12-megapixel bitmaps the benchmarks convert, made once and kept.
#pragma once

#include <string>

struct BenchPhotos {
    std::string truecolour; // 4000 x 3000, 24 bits per pixel
    std::string indexed;    // the same scene, 8 bits per pixel with a 252-colour table
};

// Writes the photos into `folder` unless they are there already.
BenchPhotos benchPhotos(const std::string &folder);

// The folder the benchmarks keep their photos in: KELVOR_BENCH_DATA, else bench-data in the build folder.
std::string benchDataFolder();
