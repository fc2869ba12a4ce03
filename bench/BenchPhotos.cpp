// Photo-like content (smooth light, edges, texture and sensor noise), so the encoder does a photo's work.
#include "bench/BenchPhotos.h"

#include "tests/support/BmpWriter.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

// 4000 x 3000 is 12,000,000 pixels, the size that BenchPhotos.h gives for both photos.
constexpr std::int32_t kWidth = 4000;
constexpr std::int32_t kHeight = 3000;

// Values below 0 give 0 and values above 255 give 255; the rest are rounded half away from zero by
// lround, so 254.6 gives 255 and 12.5 gives 13.
std::uint8_t clamped(double value)
{
    return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : std::lround(value));
}

Picture photo()
{
    Picture picture(kWidth, kHeight);
    // A fixed start, so every run draws the same grain and remakes the same photo.
    std::uint32_t noise = 2463534242u;
    for (std::int32_t y = 0; y < kHeight; ++y) {
        const double fy = y / double(kHeight);
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const double fx = x / double(kWidth);
            // Broad light and colour changes.
            double r = 128 + 80 * std::sin(fx * 3.1 + fy * 1.7);
            double g = 118 + 70 * std::cos(fx * 2.3 - fy * 2.9);
            double b = 105 + 90 * std::sin(fx * 1.1 + fy * 4.2 + 1);
            // A horizon and a few objects with hard edges.
            if (fy > 0.62 + 0.05 * std::sin(fx * 9)) {
                // Below a wavy horizon at 0.62 of the height, give or take 0.05, the ground is
                // darker and less red and blue.
                r *= 0.55, g *= 0.75, b *= 0.45;
            }
            const double dx = fx - 0.3, dy = fy - 0.45;
            // An ellipse centred at (0.3, 0.45) of the frame: dx² + 0.56·dy² < 0.012 reaches about
            // 0.11 of the width and 0.146 of the height from its centre.
            if (dx * dx + dy * dy * 0.56 < 0.012) r = r * 0.4 + 150, g *= 0.5, b *= 0.4;
            // A rectangle whose colour replaces whatever came before, horizon included, brightest
            // at its top because it falls with fy.
            if (fx > 0.62 && fx < 0.81 && fy > 0.2 && fy < 0.74)
                r = 200 - 60 * fy, g = 190 - 50 * fy, b = 170 - 40 * fy;
            // Texture of foliage and fabric.
            const double texture =
                14 * std::sin(x * 0.21) * std::cos(y * 0.17) + 9 * std::sin((x + 2 * y) * 0.045);
            // Sensor noise.
            const auto grain = [&noise] {
                // One xorshift step per call; each pixel draws three, so the sequence runs on
                // through the whole picture.
                noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
                // Gives whole values from -6 to +6.
                return static_cast<double>(noise % 13) - 6;
            };
            // The values are passed blue, green, red, and each channel gets its own draw of grain.
            picture.set(x, y, clamped(b + texture + grain()), clamped(g + texture + grain()),
                        clamped(r + texture + grain()));
        }
    }
    return picture;
}

// 6 levels of red, 7 of green, 6 of blue; the grain of the photo dithers the steps.
std::vector<Bgr> colourCube()
{
    // The cube has 6 × 7 × 6 = 252 entries with red varying fastest, so the entry for levels (b,
    // g, r) is at index 42b + 6g + r. Green's steps are g·255/6, which gives 0, 42, 85, 127, 170,
    // 212 and 255.
    std::vector<Bgr> cube;
    for (int b = 0; b < 6; ++b)
        for (int g = 0; g < 7; ++g)
            for (int r = 0; r < 6; ++r)
                cube.push_back({static_cast<std::uint8_t>(b * 51), static_cast<std::uint8_t>(g * 255 / 6),
                                static_cast<std::uint8_t>(r * 51)});
    return cube;
}

Picture inCube(const Picture &picture)
{
    Picture indexed = picture;
    // The step of 3 takes bgr as three bytes per pixel with no padding between rows.
    for (std::size_t i = 0; i < indexed.bgr.size(); i += 3) {
        // Each channel is rounded to its nearest cube level, so every pixel comes out equal to one
        // palette entry. For blue 100: (500 + 127) / 255 = 2, which stores 102. For green 100:
        // (600 + 127) / 255 = 2, which stores 85.
        const int b = (indexed.bgr[i] * 5 + 127) / 255;
        const int g = (indexed.bgr[i + 1] * 6 + 127) / 255;
        const int r = (indexed.bgr[i + 2] * 5 + 127) / 255;
        indexed.bgr[i] = static_cast<std::uint8_t>(b * 51);
        indexed.bgr[i + 1] = static_cast<std::uint8_t>(g * 255 / 6);
        indexed.bgr[i + 2] = static_cast<std::uint8_t>(r * 51);
    }
    return indexed;
}

} // namespace

BenchPhotos benchPhotos(const std::string &folder)
{
    std::filesystem::create_directories(folder);
    BenchPhotos photos{folder + "/photo24.bmp", folder + "/photo8.bmp"};
    // When only one of the two files exists, both are made again.
    if (std::filesystem::exists(photos.truecolour) && std::filesystem::exists(photos.indexed)) return photos;

    const Picture scene = photo();
    // Both files are written under .part names first.
    writeBmpFile(photos.truecolour + ".part", scene);
    BmpOptions options;
    options.bitsPerPixel = 8;
    options.palette = colourCube();
    writeBmpFile(photos.indexed + ".part", inCube(scene), options);
    // Renamed only when whole, so an interrupted run does not leave a short photo behind.
    std::filesystem::rename(photos.truecolour + ".part", photos.truecolour);
    std::filesystem::rename(photos.indexed + ".part", photos.indexed);
    return photos;
}

std::string benchDataFolder()
{
    // A variable that is set but empty counts as unset.
    if (const char *folder = std::getenv("KELVOR_BENCH_DATA"); folder != nullptr && *folder != '\0')
        return folder;
    // KELVOR_BINARY_DIR must be defined when this file is compiled.
    return std::string(KELVOR_BINARY_DIR) + "/bench-data";
}
