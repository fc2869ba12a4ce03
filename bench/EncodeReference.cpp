// kelvor-encode-reference BMP24 QUALITY OUTPUT: libjpeg alone on the bitmap's rows in memory, the yardstick
// for the program's own instructions.
#include "bench/LibjpegReference.h"
#include "tests/support/TempDir.h"
#include "tests/support/WholeFile.h"

#include <cstdio>
#include <cstdlib>
#include <span>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BMP24 QUALITY OUTPUT\n", argv[0]);
        return 2;
    }
    const std::vector<std::uint8_t> file = readBytes(argv[1]);
    const LibjpegStream stream = libjpegEncodeBmp24(file, std::atoi(argv[2]));
    const std::span<const std::uint8_t> piece = stream.bytes();
    writeWholeFile(argv[3], std::span(&piece, 1));
    return 0;
}
