// Whole-file reads and writes, full paths and the failures' messages, on a real file system.
#include "platform/Files.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

namespace {

std::vector<std::span<const std::uint8_t>> piecesOf(const std::vector<std::vector<std::uint8_t>> &parts)
{
    return {parts.begin(), parts.end()};
}

std::vector<std::uint8_t> counting(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

std::string workingFolder()
{
    return std::filesystem::current_path().string();
}

TEST(ReadWholeFile, ReadsEveryByteWhateverTheSize)
{
    TempDir dir;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{300001}}) {
        const std::string path = dir.file("f" + std::to_string(size));
        writeBytes(path, counting(size));
        EXPECT_EQ(readWholeFile(path), counting(size)) << size;
    }
}

TEST(ReadWholeFile, ReadsAFileWhoseSizeIsNotKnownBeforehand)
{
    // /proc files report a size of 0 but have content.
    const std::vector<std::uint8_t> bytes = readWholeFile("/proc/self/status");
    EXPECT_FALSE(bytes.empty());
}

TEST(ReadWholeFile, MissingFileOrFolderFailsWithTheFullPathAndTheReason)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {dir.file("missing.bmp"),
         "Cannot open file \"" + dir.file("missing.bmp") + "\". No such file or directory"},
        {dir.file("sub/../missing.bmp"),
         "Cannot open file \"" + dir.file("missing.bmp") + "\". No such file or directory"},
        {dir.file("sub"), "Cannot open file \"" + dir.file("sub") + "\". Is a directory"},
        {"relative-missing.bmp",
         "Cannot open file \"" + workingFolder() + "/relative-missing.bmp\". No such file or directory"},
    };
    for (const Case &c : cases) {
        try {
            readWholeFile(c.path);
            ADD_FAILURE() << c.path << " was read";
        } catch (const EFOpenError &error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(ReadWholeFile, UnreadableFileFailsWithPermissionDenied)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const std::string path = dir.file("locked.bmp");
    writeBytes(path, {1, 2, 3});
    ::chmod(path.c_str(), 0);
    try {
        readWholeFile(path);
        ADD_FAILURE() << "read";
    } catch (const EFOpenError &error) {
        EXPECT_EQ(error.message(), "Cannot open file \"" + path + "\". Permission denied");
    }
}

TEST(WriteWholeFile, WritesThePiecesAsOneStreamAndEmptiesAnExistingFile)
{
    TempDir dir;
    const std::string path = dir.file("out.jpg");
    writeBytes(path, counting(5000));

    const std::vector<std::vector<std::uint8_t>> parts = {counting(10), {}, counting(70000), {0xFF, 0xD9}};
    writeWholeFile(path, piecesOf(parts));
    std::vector<std::uint8_t> expected;
    for (const auto &part : parts)
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(readBytes(path), expected);

    writeWholeFile(path, {}, Durability::Synced);
    EXPECT_TRUE(fileExists(path));
    EXPECT_TRUE(readBytes(path).empty());
}

TEST(WriteWholeFile, WritesMorePiecesThanOneCallTakes)
{
    TempDir dir;
    std::vector<std::vector<std::uint8_t>> parts;
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 200; ++i) {
        parts.push_back(counting(static_cast<std::size_t>(i % 5)));
        expected.insert(expected.end(), parts.back().begin(), parts.back().end());
    }
    writeWholeFile(dir.file("many.jpg"), piecesOf(parts));
    EXPECT_EQ(readBytes(dir.file("many.jpg")), expected);
}

TEST(WriteWholeFile, FileWithoutWriteBitsIsRefusedAndStaysUnchangedAlsoForRoot)
{
    TempDir dir;
    const std::string path = dir.file("old.jpg");
    writeBytes(path, {9, 9, 9});
    ::chmod(path.c_str(), 0444);
    const std::vector<std::vector<std::uint8_t>> parts = {{1, 2}};
    try {
        writeWholeFile(path, piecesOf(parts));
        ADD_FAILURE() << "written";
    } catch (const EFCreateError &error) {
        EXPECT_EQ(error.message(), "Cannot create file \"" + path + "\". Permission denied");
    }
    EXPECT_EQ(readBytes(path), (std::vector<std::uint8_t>{9, 9, 9}));
}

TEST(WriteWholeFile, MissingFolderOrAFolderInTheWayFailsWithTheFullPath)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("taken.jpg"));
    const std::vector<std::vector<std::uint8_t>> parts = {{1}};
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {dir.file("gone/a.jpg"),
         "Cannot create file \"" + dir.file("gone/a.jpg") + "\". No such file or directory"},
        {dir.file("taken.jpg"), "Cannot create file \"" + dir.file("taken.jpg") + "\". Is a directory"},
    };
    for (const Case &c : cases) {
        try {
            writeWholeFile(c.path, piecesOf(parts));
            ADD_FAILURE() << c.path << " was written";
        } catch (const EFCreateError &error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    EXPECT_FALSE(fileExists(dir.file("gone")));
}

TEST(WriteWholeFile, AWriteThatHitsTheFileSizeLimitFailsAndRemovesThePartialFile)
{
    TempDir dir;
    const std::string path = dir.file("big.jpg");
    // The limit applies to the whole process, so the write runs in a child that reports by exit status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::vector<std::vector<std::uint8_t>> parts = {counting(3000), counting(3000)};
        int status = 1;
        try {
            writeWholeFile(path, piecesOf(parts));
        } catch (const EWriteError &error) {
            status = error.message() == "Stream write error" && !fileExists(path) ? 0 : 2;
        } catch (...) {
            status = 3;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: written, 2: wrong message or file left, 3: other failure";
    EXPECT_FALSE(fileExists(path));
}

TEST(WriteWholeFile, AFullDeviceFailsWithoutRemovingWhatThePathNames)
{
    TempDir dir;
    const std::string link = dir.file("full.jpg");
    ASSERT_EQ(::symlink("/dev/full", link.c_str()), 0);
    const std::vector<std::vector<std::uint8_t>> parts = {counting(100)};
    EXPECT_THROW(writeWholeFile(link, piecesOf(parts)), EWriteError);
    EXPECT_TRUE(fileExists(link));
}

TEST(DeleteFile, RemovesFilesButNeverFolders)
{
    TempDir dir;
    writeBytes(dir.file("a.bmp"), {1});
    std::filesystem::create_directory(dir.file("sub.bmp"));
    EXPECT_TRUE(deleteFile(dir.file("a.bmp")));
    EXPECT_FALSE(fileExists(dir.file("a.bmp")));
    EXPECT_FALSE(deleteFile(dir.file("a.bmp")));
    EXPECT_FALSE(deleteFile(dir.file("sub.bmp")));
    EXPECT_TRUE(fileExists(dir.file("sub.bmp")));
}

TEST(FullPath, FoldsDotsAndRepeatedSlashesWithoutResolvingLinks)
{
    const std::string here = workingFolder();
    struct Case {
        std::string path;
        std::string full;
    };
    const Case cases[] = {
        {"", ""},
        {"/", "/"},
        {"/a/b/../c", "/a/c"},
        {"/a/./b", "/a/b"},
        {"/../..", "/"},
        {"/a//b", "/a/b"},
        {"/a/b/", "/a/b/"},
        {"x.bmp", here + "/x.bmp"},
        {"./x.bmp", here + "/x.bmp"},
        {"../x.bmp", std::filesystem::path(here).parent_path().string() == "/"
                         ? "/x.bmp"
                         : std::filesystem::path(here).parent_path().string() + "/x.bmp"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fullPath(c.path), c.full) << "path " << c.path;
}

TEST(Exceptions, EachFailureHasItsExactMessage)
{
    EXPECT_EQ(EReadError().message(), "Stream read error");
    // Whichever check refused the bitmap, the message is the same.
    for (const auto reason :
         {EInvalidGraphic::Reason::NotABitmapFile, EInvalidGraphic::Reason::OverlappingMasks})
        EXPECT_EQ(EInvalidGraphic(reason).message(), "Bitmap image is not valid");
    EXPECT_EQ(EJPEG(41).message(), "JPEG error #41");
    EXPECT_EQ(EWriteError().message(), "Stream write error");
    EXPECT_EQ(EOutOfMemory().message(), "Out of memory");
    EXPECT_EQ(EOutOfResources().message(), "Out of system resources");
    EXPECT_EQ(EOSError(ENOMEM).message(), "System Error.  Code: 12.\r\nCannot allocate memory");
    EXPECT_EQ(EFOpenError("/x/a.bmp", ENOENT).message(),
              "Cannot open file \"/x/a.bmp\". No such file or directory");
    EXPECT_EQ(EFCreateError("/x/../a.jpg", EACCES).message(),
              "Cannot create file \"/a.jpg\". Permission denied");
    EXPECT_EQ(EStringListError(-1).message(), "List index out of bounds (-1)");
    EXPECT_EQ(EConvertError("12a").message(), "'12a' is not a valid integer value");
}

TEST(Exceptions, ClosingDotFollowsOnlyCharactersCodedAboveTheDot)
{
    struct Case {
        const char *message;
        const char *shown;
    };
    const Case cases[] = {
        {"", ""},           {"Stream read error", "Stream read error."},
        {"ends.", "ends."}, {"ends ", "ends "},
        {"ends!", "ends!"}, {"(41)", "(41)"},
        {"a-", "a-"},       {"a/", "a/."},
        {"#41", "#41."},    {"转换", "转换."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(withClosingDot(c.message), c.shown) << c.message;
}

} // namespace
