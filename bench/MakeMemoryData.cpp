// kelvor-memory-data FOLDER: writes the pictures of bench/memory.sh once, a row at a time, and prints their
// paths: for 1, 4, 8, 16, 24 and 32 bits, a 12-megapixel photo-like picture (a gradient with noise), a
// 100-megapixel one, and a file of a few bytes that claims 65,500 x 65,500 pixels.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void putLe(std::vector<std::uint8_t> &out, std::uint32_t value, int bytes)
{
    // The lowest byte comes first, with `bytes` bytes taken from the bottom of `value`.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A BITMAPINFOHEADER bitmap, bottom-up, BI_RGB; 1 to 8 bits through a grey ramp, 16 bits as 5-5-5.
std::vector<std::uint8_t> header(std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                                 std::uint64_t pixelBytes)
{
    // Depths of 1, 4 and 8 bits carry 2, 16 and 256 table entries. For 8 bits the pixels start at
    // 14 + 40 + 1024 = 1078.
    const std::uint32_t colours = bits <= 8 ? 1u << bits : 0;
    const std::uint32_t offBits = 14 + 40 + colours * 4;
    std::vector<std::uint8_t> h;
    h.push_back('B');
    h.push_back('M');
    // The file size field is capped at the 32-bit maximum when the true size would not fit. The
    // header of the claim file passes 0 pixel bytes, so its size field is only offBits.
    putLe(h, static_cast<std::uint32_t>(std::min<std::uint64_t>(offBits + pixelBytes, 0xFFFFFFFFu)), 4);
    putLe(h, 0, 4);
    putLe(h, offBits, 4);
    putLe(h, 40, 4);
    putLe(h, width, 4);
    putLe(h, height, 4);
    putLe(h, 1, 2);
    putLe(h, bits, 2);
    // Compression 0 is BI_RGB, and the image size field may then be left at 0.
    putLe(h, 0, 4);
    putLe(h, 0, 4);
    // 2835 pixels per metre is about 72 per inch.
    putLe(h, 2835, 4);
    putLe(h, 2835, 4);
    putLe(h, colours, 4);
    putLe(h, 0, 4);
    for (std::uint32_t i = 0; i < colours; ++i) {
        // Entry i has blue and red set to i·255/(colours−1) and green set to its complement. For 1
        // bit that gives (0, 255, 0) and (255, 0, 255).
        const auto grey = static_cast<std::uint8_t>(i * 255 / (colours - 1));
        h.insert(h.end(), {grey, static_cast<std::uint8_t>(255 - grey), grey, 0});
    }
    return h;
}

// A gradient with noise, stored at the depth asked for.
void writePicture(const std::string &path, std::uint32_t width, std::uint32_t height, std::uint16_t bits)
{
    // Each row is rounded up to a multiple of 4 bytes. At 1 bit a row of 4000 pixels takes (4000 +
    // 31) / 32 × 4 = 500 bytes; at 24 bits it takes 12000.
    const std::uint64_t stride = (std::uint64_t{width} * bits + 31) / 32 * 4;
    const std::vector<std::uint8_t> head = header(width, height, bits, stride * height);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    // A file that cannot be opened is skipped without a message.
    if (file == nullptr) return;
    std::fwrite(head.data(), 1, head.size(), file);
    std::vector<std::uint8_t> row(stride);
    std::uint32_t state = 2463534242u;
    for (std::uint32_t y = 0; y < height; ++y) {
        // The row is cleared each time because the 1, 4 and 8-bit cases OR their bits into it.
        std::fill(row.begin(), row.end(), 0);
        for (std::uint32_t x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The noise runs from -16 to +15.
            const int noise = static_cast<int>(state & 31) - 16;
            const auto level = [&](std::uint32_t v) {
                return static_cast<std::uint8_t>(std::clamp<int>(static_cast<int>(v) + noise, 0, 255));
            };
            const std::uint8_t b = level(x * 255 / width), g = level(y * 255 / height),
                               r = level((x + y) * 127 / (width + height) + 64);
            switch (bits) {
            case 1:
            case 4:
            case 8: {
                // The index is green's top `bits` bits. Indexes are packed from the high bit down,
                // so at 4 bits pixel 0 fills the high nibble and pixel 1 the low one.
                const std::uint32_t index = g >> (8 - bits);
                const std::uint64_t bit = std::uint64_t{x} * bits;
                row[bit / 8] |= static_cast<std::uint8_t>(index << (8 - bits - bit % 8));
                break;
            }
            case 16: {
                // Red goes in bits 10 to 14, green in 5 to 9 and blue in 0 to 4; the top bit stays
                // 0.
                const std::uint32_t v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
                row[x * 2] = static_cast<std::uint8_t>(v);
                row[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
                break;
            }
            // Used for 24 and 32 bits; at 32 bits the fourth byte stays 0 from the fill.
            default: {
                const std::size_t at = std::size_t{x} * (bits / 8);
                row[at] = b;
                row[at + 1] = g;
                row[at + 2] = r;
            }
            }
        }
        // The header says bottom-up, so the first row written is the picture's bottom row.
        std::fwrite(row.data(), 1, row.size(), file);
    }
    std::fclose(file);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/tmp/kelvor-memory-data";
    ::mkdir(folder.c_str(), 0777);
    for (const int depthBits : {1, 4, 8, 16, 24, 32}) {
        const auto bits = static_cast<std::uint16_t>(depthBits);
        const std::string depth = std::to_string(bits);
        const std::string photo = folder + "/photo12mp-" + depth + ".bmp";
        const std::string large = folder + "/large100mp-" + depth + ".bmp";
        const std::string claim = folder + "/claim65500-" + depth + ".bmp";
        struct stat info {};
        // Only paths that stat cannot find are written, so a file that is already there is kept
        // even if it is partial.
        if (::stat(photo.c_str(), &info) != 0) writePicture(photo, 4000, 3000, bits);
        if (::stat(large.c_str(), &info) != 0) writePicture(large, 10000, 10000, bits);
        if (::stat(claim.c_str(), &info) != 0) {
            // The header claims 65500 × 65500, about 4.29 billion pixels, but only 64 bytes of
            // 0x5A follow it.
            std::vector<std::uint8_t> bytes = header(65500, 65500, bits, 0);
            bytes.insert(bytes.end(), 64, 0x5A);
            std::FILE *file = std::fopen(claim.c_str(), "wb");
            if (file != nullptr) {
                std::fwrite(bytes.data(), 1, bytes.size(), file);
                std::fclose(file);
            }
        }
        // Three paths are printed for each of the six depths, 18 lines in all.
        std::printf("%s\n%s\n%s\n", photo.c_str(), large.c_str(), claim.c_str());
    }
    return 0;
}
