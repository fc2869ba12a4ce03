// The per-file conversion's order and its failures: each with its message, when the advance point is
// reached, and what it leaves at the output path.
#include "tests/conversion/ConvertOne.h"

#include "platform/Exceptions.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/Child.h"
#include "tests/support/Oracle.h"
#include "tests/support/OutputPath.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TempDir.h"
#include "tests/support/WholeFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <typeinfo>

// AddressSanitizer and ThreadSanitizer reserve far more address space than a test's limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVOR_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Set under either sanitizer, so the tests that lower the address-space limit skip themselves.
#define KELVOR_SHADOW_MEMORY 1
#endif
#endif

namespace {

// Placed at the output path before a run. Reading them back unchanged shows that the failure left
// the earlier file alone.
const std::vector<std::uint8_t> kOldOutput = {'o', 'l', 'd'};

// Whether an older file already sits at the output path.
enum class Existing { None, OldFile };
// Whether the advance callback given to convertFile ran before the failure.
enum class Advance { NotReached, Reached };

// One way for convertFile to fail: its set-up, the exact exception type and message, and whether
// the advance must have been reached.
struct FailureCase {
    std::string name;
    // Prepares the source (and the output folder) in `dir`; returns the source path and the output folder.
    std::function<std::pair<std::string, std::string>(const TempDir &dir)> setUp;
    // Compared with typeid of the caught exception, so the exact class must match, not just a
    // base.
    const std::type_info &exception;
    // A function of the directory, because some messages hold the temporary path.
    std::function<std::string(const TempDir &dir)> message;
    Advance advance;
};

// Writes the bytes as a.bmp and uses the directory itself as the output folder, so the JPEG would
// land beside the source.
std::pair<std::string, std::string> sourceWith(const TempDir &dir, const std::vector<std::uint8_t> &bytes)
{
    writeBytes(dir.file("a.bmp"), bytes);
    return {dir.file("a.bmp"), dir.path()};
}

// Starts from a valid 4 by 4 bitmap and changes only the planes field, so any refusal comes from
// that field alone.
std::vector<std::uint8_t> withPlanes(std::uint16_t planes)
{
    std::vector<std::uint8_t> bytes = bmpBytes(gradientPicture(4, 4));
    putLe16(bytes, kPlanesOffset, planes);
    return bytes;
}

// A 24-bit header that claims a size and holds a few pixel bytes only.
std::vector<std::uint8_t> claimingSize(std::int32_t width, std::int32_t height)
{
    // Only a 2 by 2 picture's bytes follow the header, so each claimed size is far beyond what the
    // file holds.
    std::vector<std::uint8_t> bytes = bmpBytes(gradientPicture(2, 2));
    putLe32(bytes, kWidthOffset, static_cast<std::uint32_t>(width));
    putLe32(bytes, kHeightOffset, static_cast<std::uint32_t>(height));
    return bytes;
}

// The start of a PNG file and the start of a JPEG file. Each is written under a .bmp name and must
// still be refused as an invalid bitmap.
const std::vector<std::uint8_t> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
const std::vector<std::uint8_t> kJpegStart = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F',
                                              'I',  'F',  0,    1,    1, 0,  0,   1};

std::vector<FailureCase> failureCases()
{
    // Builds a message function for texts that do not depend on the directory.
    const auto fixed = [](std::string text) { return [text](const TempDir &) { return text; }; };
    return {
        {"missing source",
         [](const TempDir &dir) {
             return std::pair{dir.file("a.bmp"), dir.path()};
         },
         typeid(EFOpenError),
         [](const TempDir &dir) {
             return "Cannot open file \"" + dir.file("a.bmp") + "\". No such file or directory";
         },
         Advance::NotReached},
        {"folder as source",
         [](const TempDir &dir) {
             std::filesystem::create_directory(dir.file("a.bmp"));
             return std::pair{dir.file("a.bmp"), dir.path()};
         },
         typeid(EFOpenError),
         [](const TempDir &dir) { return "Cannot open file \"" + dir.file("a.bmp") + "\". Is a directory"; },
         Advance::NotReached},
        {"5-byte file",
         [](const TempDir &dir) {
             // "BM" and three zero bytes, too short for a header, so reading runs out and raises
             // EReadError.
             return sourceWith(dir, {'B', 'M', 0, 0, 0});
         },
         typeid(EReadError), fixed("Stream read error"), Advance::NotReached},
        {"PNG named .bmp", [](const TempDir &dir) { return sourceWith(dir, kPngSignature); },
         typeid(EInvalidGraphic), fixed("Bitmap image is not valid"), Advance::NotReached},
        {"JPEG named .bmp", [](const TempDir &dir) { return sourceWith(dir, kJpegStart); },
         typeid(EInvalidGraphic), fixed("Bitmap image is not valid"), Advance::NotReached},
        {"planes 2", [](const TempDir &dir) { return sourceWith(dir, withPlanes(2)); },
         typeid(EInvalidGraphic), fixed("Bitmap image is not valid"), Advance::NotReached},
        {"65501 pixels wide",
         [](const TempDir &dir) {
             // From this case on, loading succeeds, so the advance runs before the failure.
             writeBmpFile(dir.file("a.bmp"), gradientPicture(65501, 1));
             return std::pair{dir.file("a.bmp"), dir.path()};
         },
         typeid(EJPEG), fixed("JPEG error #41"), Advance::Reached},
        {"huge claimed size, little data",
         [](const TempDir &dir) { return sourceWith(dir, claimingSize(100000, 100000)); }, typeid(EJPEG),
         fixed("JPEG error #41"), Advance::Reached},
        {"huge claimed top-down size",
         [](const TempDir &dir) { return sourceWith(dir, claimingSize(3, -2147483647)); }, typeid(EJPEG),
         fixed("JPEG error #41"), Advance::Reached},
        {"65501 pixels wide into a missing output folder",
         [](const TempDir &dir) {
             // The output folder is missing, yet the error is still EJPEG rather than
             // EFCreateError. This shows the encoder refuses before any output file is created.
             writeBmpFile(dir.file("a.bmp"), gradientPicture(65501, 1));
             return std::pair{dir.file("a.bmp"), dir.file("gone")};
         },
         typeid(EJPEG), fixed("JPEG error #41"), Advance::Reached},
        {"output folder missing",
         [](const TempDir &dir) {
             // A 3 by 3 picture encodes fine, so only creating gone/a.jpg can fail.
             writeBmpFile(dir.file("a.bmp"), gradientPicture(3, 3));
             return std::pair{dir.file("a.bmp"), dir.file("gone")};
         },
         typeid(EFCreateError),
         [](const TempDir &dir) {
             return "Cannot create file \"" + dir.file("gone/a.jpg") + "\". No such file or directory";
         },
         Advance::Reached},
    };
}

TEST(ConvertFile, EveryFailureHasItsMessageAndLeavesTheOutputPathAsItWas)
{
    for (const FailureCase &c : failureCases()) {
        for (const Existing existing : {Existing::None, Existing::OldFile}) {
            TempDir dir;
            const auto [source, folder] = c.setUp(dir);
            const std::string output = folder + "/a.jpg";
            // An old file can only be placed when the output folder exists. In the cases with a
            // missing folder, the output is instead checked to be absent.
            if (existing == Existing::OldFile && std::filesystem::is_directory(folder))
                writeBytes(output, kOldOutput);

            int advanced = 0;
            const auto started = std::chrono::steady_clock::now();
            try {
                convertFile(source, folder, 100, [&] { ++advanced; });
                ADD_FAILURE() << c.name << ": converted";
            } catch (const Exception &error) {
                EXPECT_EQ(typeid(error), c.exception) << c.name;
                EXPECT_EQ(error.message(), c.message(dir)) << c.name;
            }
            // Exactly one advance when the case reaches it, none otherwise.
            EXPECT_EQ(advanced, c.advance == Advance::Reached ? 1 : 0) << c.name;
            if (existing == Existing::OldFile && std::filesystem::is_directory(folder))
                EXPECT_EQ(readBytes(output), kOldOutput) << c.name;
            else
                EXPECT_FALSE(fileExists(output)) << c.name;
            // Refusing a claimed size must not decode or allocate what the file does not hold.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
        }
    }
}

TEST(ConvertFile, AHugeClaimedSizeIsRefusedWithoutAllocatingForIt)
{
#if defined(KELVOR_SHADOW_MEMORY)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#else
    TempDir dir;
    writeBytes(dir.file("a.bmp"), claimingSize(200000, 150000)); // 90 GB of pixels, if anyone made them
    // An address-space limit turns any allocation for the claimed pixels into EOutOfMemory; it runs in a
    // child, which reports by its exit status.
    const int status = exitStatusOfChild([&] {
        // 1024 << 20 bytes is 1 GiB, used as both the soft and the hard limit.
        const rlimit limit{1024ul << 20, 1024ul << 20};
        ::setrlimit(RLIMIT_AS, &limit);
        try {
            convertFile(dir.file("a.bmp"), dir.path(), 100, [] {});
        } catch (const EJPEG &error) {
            // Only error 41 exits with 0. Every other outcome has its own code, spelled out in the
            // message below.
            return error.code() == 41 ? 0 : 2;
        } catch (const EOutOfMemory &) {
            return 3;
        } catch (...) {
            return 4;
        }
        return 1;
    });
    // exitStatusOfChild gives −1 when the child did not end by exiting.
    ASSERT_NE(status, -1) << "the child did not exit by itself";
    EXPECT_EQ(status, 0) << "1: converted, 2: another JPEG error, 3: out of memory, 4: other";
    EXPECT_FALSE(fileExists(dir.file("a.jpg")));
#endif
}

TEST(ConvertFile, AnExistingReadOnlyOutputFileIsRefusedAfterEncodingAndStaysUnchanged)
{
    TempDir dir;
    writeBmpFile(dir.file("a.bmp"), gradientPicture(5, 5));
    // The old bytes are made read-only next, so a later create at this name fails with permission
    // denied.
    writeBytes(dir.file("a.jpg"), kOldOutput);
    ::chmod(dir.file("a.jpg").c_str(), 0444);

    int advanced = 0;
    try {
        convertFile(dir.file("a.bmp"), dir.path(), 100, [&] { ++advanced; });
        ADD_FAILURE() << "converted";
    } catch (const EFCreateError &error) {
        EXPECT_EQ(error.message(), "Cannot create file \"" + dir.file("a.jpg") + "\". Permission denied");
    }
    // One advance means the refusal came after loading, at the create.
    EXPECT_EQ(advanced, 1);
    EXPECT_EQ(readBytes(dir.file("a.jpg")), kOldOutput);
}

TEST(ConvertFile, AFullDiskIsAStreamWriteErrorThatLeavesThePreviousJpegWhole)
{
    // A 64 KiB tmpfs; the test skips when it cannot be mounted.
    SmallFileSystem disk(64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir dir;
    writeBmpFile(dir.file("a.bmp"), gradientPicture(800, 800));
    writeBytes(disk.file("a.jpg"), kOldOutput);
    try {
        convertFile(dir.file("a.bmp"), disk.path(), 100, [] {});
        ADD_FAILURE() << "converted";
    } catch (const EWriteError &error) {
        EXPECT_EQ(error.message(), "Stream write error");
        // The system error is kept on the exception as ENOSPC.
        EXPECT_EQ(error.errorCode(), ENOSPC);
    }
    EXPECT_EQ(readBytes(disk.file("a.jpg")), kOldOutput);
    // The old a.jpg is the only entry on the disk, so the failed write left no partial or extra
    // file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.path()), {}), 1);
}

TEST(ConvertFile, TheOutputFileIsCreatedOnlyAfterTheAdvancePointAndTheWholeEncoding)
{
    TempDir dir;
    BmpOptions options;
    // An 8-bit palette bitmap with RLE8 compression and 12 distinct colours, to go through the
    // indexed, compressed reading path.
    options.bitsPerPixel = 8;
    options.compression = Compression::Rle8;
    const Picture indexed = palettePicture(40, 30, distinctColours(12));
    writeBmpFile(dir.file("a.bmp"), indexed, options);
    const std::vector<std::uint8_t> sourceBefore = readBytes(dir.file("a.bmp"));
    writeBytes(dir.file("a.jpg"), kOldOutput);

    int advanced = 0;
    const std::string written = convertFile(dir.file("a.bmp"), dir.path(), 75, [&] {
        ++advanced;
        // The old bytes are still in place at the advance, so the output is not opened or
        // truncated before that point.
        EXPECT_EQ(readBytes(dir.file("a.jpg")), kOldOutput) << "the file changed before encoding";
    });
    EXPECT_EQ(advanced, 1);
    EXPECT_EQ(written, dir.file("a.jpg"));
    EXPECT_EQ(readBytes(written), cjpegOfPicture(indexed, 75)); // overwritten whole
    EXPECT_EQ(readBytes(dir.file("a.bmp")), sourceBefore);      // the source is never changed
}

TEST(ConvertFile, AZeroByteSourceGivesAZeroByteOutputFile)
{
    TempDir dir;
    // An empty source still reaches the advance. It raises nothing and replaces the old bytes with
    // an empty file.
    writeBytes(dir.file("empty.bmp"), {});
    writeBytes(dir.file("empty.jpg"), kOldOutput);
    int advanced = 0;
    convertFile(dir.file("empty.bmp"), dir.path(), 100, [&] { ++advanced; });
    EXPECT_EQ(advanced, 1);
    EXPECT_TRUE(fileExists(dir.file("empty.jpg")));
    EXPECT_TRUE(readBytes(dir.file("empty.jpg")).empty());
}

TEST(ConvertFile, EncodingWritesNothingUntilTheStreamIsPutAtItsName)
{
    TempDir dir;
    writeBmpFile(dir.file("x.bmp.bmp"), gradientPicture(6, 2));
    // −206 keeps its low 8 bits, which is 50, so the expected bytes below are cjpeg's at quality
    // 50.
    const EncodedInMemory encoded = encodeInMemory(dir.file("x.bmp.bmp"), -206);
    // Both .bmp endings are dropped: x.bmp.bmp becomes x.jpg in the output folder.
    const std::string jpegPath = outputPath(dir.path(), dir.file("x.bmp.bmp"));
    EXPECT_EQ(jpegPath, dir.file("x.jpg"));
    // Encoding into memory has not created the file.
    EXPECT_FALSE(fileExists(jpegPath));
    writeWholeFile(jpegPath, encoded.stream.pieces());
    EXPECT_EQ(readBytes(jpegPath), cjpegOfPicture(gradientPicture(6, 2), 50));
}

} // namespace

namespace {

// A 24-bit bitmap and a PPM of the same pixels, written sparsely: black but for bands of gradient rows, so
// that a picture far larger than a test's memory costs little disk and little time to make.
void writeBandedPicture(const std::string &bmpPath, const std::string &ppmPath, std::int32_t width,
                        std::int32_t height)
{
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    // Bitmap rows are padded to a multiple of 4 bytes. A width of 5 takes 15 bytes, padded to 16;
    // a width of 11000 takes 33000 bytes, already a multiple.
    const std::size_t stride = (w * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> header = bmpBytes(gradientPicture(1, 1));
    // Keeps only the 54-byte file and info headers of a 1 by 1 bitmap, dropping its pixel bytes;
    // width and height are then overwritten.
    header.resize(54);
    putLe32(header, kWidthOffset, static_cast<std::uint32_t>(width));
    putLe32(header, kHeightOffset, static_cast<std::uint32_t>(height));
    // A binary PPM with a maximum sample value of 255.
    const std::string ppmHeader = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    const int bmp = ::open(bmpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int ppm = ::open(ppmPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(bmp >= 0 && ppm >= 0);
    ASSERT_EQ(::pwrite(bmp, header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
    ASSERT_EQ(::pwrite(ppm, ppmHeader.data(), ppmHeader.size(), 0), static_cast<ssize_t>(ppmHeader.size()));
    // Extends both files to full size up front. Rows that are never written read back as zero
    // bytes, which is black in both formats.
    ASSERT_EQ(::ftruncate(bmp, static_cast<off_t>(header.size() + stride * h)), 0);
    ASSERT_EQ(::ftruncate(ppm, static_cast<off_t>(ppmHeader.size() + w * 3 * h)), 0);
    std::vector<std::uint8_t> bgr(stride), rgb(w * 3);
    for (std::size_t fileRow = 0; fileRow < h; ++fileRow) {
        // Only the first 24 rows of every 1500 get the gradient. For 11000 rows that gives 8
        // bands, starting at 0, 1500 and so on up to 10500.
        if (fileRow % 1500 >= 24) continue;
        for (std::size_t x = 0; x < w; ++x) {
            // The casts wrap each value to 8 bits. The same three values go to both files, in
            // blue, green, red order for the bitmap and red, green, blue order for the PPM.
            const auto b = static_cast<std::uint8_t>(x + fileRow);
            const auto g = static_cast<std::uint8_t>(x * 3 / 7 + fileRow * 2);
            const auto r = static_cast<std::uint8_t>(fileRow / 3 + x / 11);
            bgr[x * 3] = rgb[x * 3 + 2] = b;
            bgr[x * 3 + 1] = rgb[x * 3 + 1] = g;
            bgr[x * 3 + 2] = rgb[x * 3] = r;
        }
        // Stored bottom-up; the PPM holds the top row first.
        const std::size_t y = h - 1 - fileRow;
        // The bitmap row goes to its file position, while the PPM row goes to the mirrored row y.
        ASSERT_EQ(::pwrite(bmp, bgr.data(), stride, static_cast<off_t>(header.size() + fileRow * stride)),
                  static_cast<ssize_t>(stride));
        ASSERT_EQ(::pwrite(ppm, rgb.data(), rgb.size(), static_cast<off_t>(ppmHeader.size() + y * w * 3)),
                  static_cast<ssize_t>(rgb.size()));
    }
    ::close(bmp);
    ::close(ppm);
}

// The address space this process has taken, in bytes.
std::size_t addressSpaceInUse()
{
    // Linux reports VmSize in this file in kB, so the value is multiplied by 1024.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
    // Gives 0 when no VmSize line is found.
    return 0;
}

} // namespace

TEST(ConvertFile, APictureLargerThanTheMemoryAllowedConvertsAsCjpegConvertsIt)
{
#if defined(KELVOR_SHADOW_MEMORY)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#else
    TempDir dir;
    // 11000 × 11000 × 3 = 363,000,000 bytes.
    const std::int32_t side = 11000; // 363 MB of pixels
    writeBandedPicture(dir.file("big.bmp"), dir.file("big.ppm"), side, side);
    // 96 MiB beyond what the process already uses. The assert below makes sure the bitmap file
    // alone is larger than this limit, so the whole picture cannot be held at once.
    const std::size_t limit = addressSpaceInUse() + (96u << 20);
    ASSERT_GT(std::filesystem::file_size(dir.file("big.bmp")), limit);
    // The limit holds in a child, which reports by its exit status.
    const int status = exitStatusOfChild([&] {
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_AS, &rl);
        try {
            convertFile(dir.file("big.bmp"), dir.path(), 85, [] {});
        } catch (const EOutOfMemory &) {
            return 2;
        } catch (...) {
            return 3;
        }
        return 0;
    });
    ASSERT_NE(status, -1) << "the child did not exit by itself";
    ASSERT_EQ(status, 0) << "2: out of memory, 3: another failure";
    // Must equal, byte for byte, what cjpeg makes from the PPM of the same pixels at the same
    // quality.
    EXPECT_TRUE(readBytes(dir.file("big.jpg")) == cjpegOfFile(dir.file("big.ppm"), 85));
#endif
}

TEST(ConvertFile, ASourceThatShrinksWhileItIsEncodedCountsAsEndingEarly)
{
    // Truncates the source at the stream's first bytes, while its rows are being read.
    class Shrinking final : public JpegSink {
    public:
        explicit Shrinking(std::string source, off_t to) : m_source(std::move(source)), m_to(to) {}
        void write(std::span<const std::uint8_t>) override
        {
            // Only the first write truncates the source; later writes are ignored.
            if (!opened) {
                ASSERT_EQ(::truncate(m_source.c_str(), m_to), 0);
            }
            opened = true;
        }
        bool opened = false;

    private:
        std::string m_source;
        off_t m_to;
    };
    TempDir dir;
    Picture picture(1200, 1000);
    // A linear congruential generator seeded with 7. The top byte of each state fills one pixel
    // byte.
    std::uint32_t state = 7;
    for (std::uint8_t &byte : picture.bgr) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    writeBmpFile(dir.file("a.bmp"), picture);
    const auto size = static_cast<off_t>(std::filesystem::file_size(dir.file("a.bmp")));
    // Truncating to the full size changes nothing, so that source stays complete. Truncating to a
    // quarter cuts off the rows still to be read.
    for (const off_t to : {size, size / 4}) {
        SCOPED_TRACE(to);
        Shrinking target(dir.file("a.bmp"), to);
        const EncodedInMemory encoded = encodeInMemory(dir.file("a.bmp"), 100, {}, &target);
        EXPECT_TRUE(target.opened);
        // The source counts as complete only when it was left whole.
        EXPECT_EQ(encoded.facts.sourceComplete, to == size);
        // The recorded size matches the stream even when the source ended early.
        EXPECT_EQ(encoded.facts.size, encoded.stream.size());
    }
}
