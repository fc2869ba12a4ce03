// kelvor-small-files FOLDER COUNT: writes COUNT bitmaps of 16 x 16 pixels for bench/scale.sh, a thousand
// to a sub-folder (so that no folder grows past what a real collection holds), and prints nothing.
// Each picture differs from the others by its first pixel, as real files do; names are unique across
// the sub-folders, so that all the JPEGs can go to one output folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kSide = 16;
constexpr int kRowBytes = kSide * 3;
constexpr int kHeaderBytes = 54;
constexpr int kFileBytes = kHeaderBytes + kSide * kRowBytes;
constexpr long kPerFolder = 1000;

void putLe(std::array<std::uint8_t, kFileBytes> &bytes, int at, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint8_t, kFileBytes> picture()
{
    std::array<std::uint8_t, kFileBytes> bytes{};
    bytes[0] = 'B';
    bytes[1] = 'M';
    putLe(bytes, 2, kFileBytes, 4);
    putLe(bytes, 10, kHeaderBytes, 4);
    putLe(bytes, 14, 40, 4);
    putLe(bytes, 18, kSide, 4);
    putLe(bytes, 22, kSide, 4);
    putLe(bytes, 26, 1, 2);
    putLe(bytes, 28, 24, 2);
    for (int i = kHeaderBytes; i < kFileBytes; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvor-small-files FOLDER COUNT\n");
        return 2;
    }
    const std::string folder = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    std::array<std::uint8_t, kFileBytes> bytes = picture();
    ::mkdir(folder.c_str(), 0777);
    for (long i = 0; i < count; ++i) {
        const std::string sub = folder + "/d" + std::to_string(i / kPerFolder);
        if (i % kPerFolder == 0 && ::mkdir(sub.c_str(), 0777) != 0 && errno != EEXIST) {
            std::perror(sub.c_str());
            return 1;
        }
        putLe(bytes, kHeaderBytes, static_cast<std::uint32_t>(i), 3);
        const std::string path = sub + "/s" + std::to_string(i) + ".bmp";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != kFileBytes || ::close(fd) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
