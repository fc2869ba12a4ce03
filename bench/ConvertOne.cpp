// kelvor-convert-one SOURCE OUTPUT_FOLDER QUALITY: one per-file conversion, for whole-process measurements.
#include "tests/conversion/ConvertOne.h"
#include "platform/Exceptions.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    // A wrong argument count exits with 2, a failed conversion with 1, and success with 0 after
    // printing the written path.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOURCE OUTPUT_FOLDER QUALITY\n", argv[0]);
        return 2;
    }
    try {
        const std::string written = convertFile(
            argv[1], argv[2], static_cast<std::int32_t>(std::strtol(argv[3], nullptr, 10)), [] {});
        std::printf("%s\n", written.c_str());
    } catch (const Exception &error) {
        std::fprintf(stderr, "%s\n", withClosingDot(error.message()).c_str());
        return 1;
    }
    return 0;
}
