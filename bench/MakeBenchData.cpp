// kelvor-bench-data [FOLDER]: writes the benchmark photos once and prints their paths.
#include "bench/BenchPhotos.h"

#include <cstdio>

int main(int argc, char **argv)
{
    const BenchPhotos photos = benchPhotos(argc > 1 ? argv[1] : benchDataFolder());
    std::printf("%s\n%s\n", photos.truecolour.c_str(), photos.indexed.c_str());
    return 0;
}
