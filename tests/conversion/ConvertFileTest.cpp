// The per-file conversion's order and its failures: each with its message, when the advance point is
// reached, and what it leaves at the output path.
#include "conversion/ConvertFile.h"

#include "platform/Exceptions.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/Oracle.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <typeinfo>

// AddressSanitizer reserves far more address space than a test's limit allows.
#if defined(__SANITIZE_ADDRESS__)
#define KELVOR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVOR_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

const std::vector<std::uint8_t> kOldOutput = {'o', 'l', 'd'};

enum class Existing { None, OldFile };
enum class Advance { NotReached, Reached };

struct FailureCase {
    std::string name;
    // Prepares the source (and the output folder) in `dir`; returns the source path and the output folder.
    std::function<std::pair<std::string, std::string>(const TempDir &dir)> setUp;
    const std::type_info &exception;
    std::function<std::string(const TempDir &dir)> message;
    Advance advance;
};

std::pair<std::string, std::string> sourceWith(const TempDir &dir, const std::vector<std::uint8_t> &bytes)
{
    writeBytes(dir.file("a.bmp"), bytes);
    return {dir.file("a.bmp"), dir.path()};
}

std::vector<std::uint8_t> withPlanes(std::uint16_t planes)
{
    std::vector<std::uint8_t> bytes = bmpBytes(gradientPicture(4, 4));
    putLe16(bytes, kPlanesOffset, planes);
    return bytes;
}

// A 24-bit header that claims a size and holds a few pixel bytes only.
std::vector<std::uint8_t> claimingSize(std::int32_t width, std::int32_t height)
{
    std::vector<std::uint8_t> bytes = bmpBytes(gradientPicture(2, 2));
    putLe32(bytes, kWidthOffset, static_cast<std::uint32_t>(width));
    putLe32(bytes, kHeightOffset, static_cast<std::uint32_t>(height));
    return bytes;
}

const std::vector<std::uint8_t> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
const std::vector<std::uint8_t> kJpegStart = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F',
                                              'I',  'F',  0,    1,    1, 0,  0,   1};

std::vector<FailureCase> failureCases()
{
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
        {"output folder missing",
         [](const TempDir &dir) {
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
#if defined(KELVOR_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    TempDir dir;
    writeBytes(dir.file("a.bmp"), claimingSize(200000, 150000)); // 90 GB of pixels, if anyone made them
    // An address-space limit turns any allocation for the claimed pixels into EOutOfMemory; it runs in a
    // child, which reports by its exit status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{1024ul << 20, 1024ul << 20};
        ::setrlimit(RLIMIT_AS, &limit);
        int status = 1;
        try {
            convertFile(dir.file("a.bmp"), dir.path(), 100, [] {});
        } catch (const EJPEG &error) {
            status = error.code() == 41 ? 0 : 2;
        } catch (const EOutOfMemory &) {
            status = 3;
        } catch (...) {
            status = 4;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: converted, 2: another JPEG error, 3: out of memory, 4: other";
    EXPECT_FALSE(fileExists(dir.file("a.jpg")));
#endif
}

TEST(ConvertFile, AnExistingReadOnlyOutputFileIsRefusedAfterEncodingAndStaysUnchanged)
{
    TempDir dir;
    writeBmpFile(dir.file("a.bmp"), gradientPicture(5, 5));
    writeBytes(dir.file("a.jpg"), kOldOutput);
    ::chmod(dir.file("a.jpg").c_str(), 0444);

    int advanced = 0;
    try {
        convertFile(dir.file("a.bmp"), dir.path(), 100, [&] { ++advanced; });
        ADD_FAILURE() << "converted";
    } catch (const EFCreateError &error) {
        EXPECT_EQ(error.message(), "Cannot create file \"" + dir.file("a.jpg") + "\". Permission denied");
    }
    EXPECT_EQ(advanced, 1);
    EXPECT_EQ(readBytes(dir.file("a.jpg")), kOldOutput);
}

TEST(ConvertFile, AFullDiskIsAStreamWriteErrorThatLeavesThePreviousJpegWhole)
{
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
        EXPECT_EQ(error.errorCode(), ENOSPC);
    }
    EXPECT_EQ(readBytes(disk.file("a.jpg")), kOldOutput);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.path()), {}), 1);
}

TEST(ConvertFile, TheOutputFileIsCreatedOnlyAfterTheAdvancePointAndTheWholeEncoding)
{
    TempDir dir;
    BmpOptions options;
    options.bitsPerPixel = 8;
    options.compression = Compression::Rle8;
    const Picture indexed = palettePicture(40, 30, distinctColours(12));
    writeBmpFile(dir.file("a.bmp"), indexed, options);
    const std::vector<std::uint8_t> sourceBefore = readBytes(dir.file("a.bmp"));
    writeBytes(dir.file("a.jpg"), kOldOutput);

    int advanced = 0;
    const std::string written = convertFile(dir.file("a.bmp"), dir.path(), 75, [&] {
        ++advanced;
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
    writeBytes(dir.file("empty.bmp"), {});
    writeBytes(dir.file("empty.jpg"), kOldOutput);
    int advanced = 0;
    convertFile(dir.file("empty.bmp"), dir.path(), 100, [&] { ++advanced; });
    EXPECT_EQ(advanced, 1);
    EXPECT_TRUE(fileExists(dir.file("empty.jpg")));
    EXPECT_TRUE(readBytes(dir.file("empty.jpg")).empty());
}

TEST(ConvertFile, EncodeFileWritesNothingUntilAskedTo)
{
    TempDir dir;
    writeBmpFile(dir.file("x.bmp.bmp"), gradientPicture(6, 2));
    const EncodedFile encoded = encodeFile(dir.file("x.bmp.bmp"), dir.path(), -206, {});
    EXPECT_EQ(encoded.outputPath, dir.file("x.jpg"));
    EXPECT_FALSE(fileExists(encoded.outputPath));
    writeEncodedFile(encoded);
    EXPECT_EQ(readBytes(encoded.outputPath), cjpegOfPicture(gradientPicture(6, 2), 50));
}

} // namespace
