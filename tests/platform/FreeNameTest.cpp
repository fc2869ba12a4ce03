// A JPEG put only onto a free name: whatever is at the name stays, and a file there stands in for the JPEG
// only where it holds its very bytes.
#include "platform/Files.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// The exact bytes the ReplacingFile writes; only a file holding these same bytes can stand in for
// it.
const std::vector<std::uint8_t> kJpeg = {0xFF, 0xD8, 1, 2, 3, 4, 5, 0xFF, 0xD9};

// Inode and mode of whatever is at a name, read without following links; a zero inode stands for
// no entry.
struct Entry {
    ino_t inode = 0;
    mode_t mode = 0;
};

Entry entryAt(const std::string &path)
{
    struct stat info {};
    // A failed lstat gives the zeroed Entry, meaning nothing is at the name.
    if (::lstat(path.c_str(), &info) != 0) return {};
    return {info.st_ino, info.st_mode};
}

TEST(ReplacingFile, GoesOntoAFreeNameOnlyAndTakesAFileThereForItsOwnOnlyWithItsVeryBytes)
{
    // Each case places something at the name first; placed says whether commitOntoFreeName must
    // return a value.
    const struct {
        const char *what;
        std::function<void(const std::string &name)> atName;
        bool placed; // the JPEG is at the name: the temporary renamed there, or the file there kept for it
    } cases[] = {
        {"nothing", [](const std::string &) {}, true},
        {"the very bytes", [](const std::string &name) { writeBytes(name, kJpeg); }, true},
        {"other bytes of the same size",
         [](const std::string &name) {
             std::vector<std::uint8_t> other = kJpeg;
             // Flipping one bit keeps the size but changes a byte, so matching sizes alone must
             // not be enough.
             other[3] ^= 0x40;
             writeBytes(name, other);
         },
         false},
        {"the very bytes and more",
         [](const std::string &name) {
             std::vector<std::uint8_t> longer = kJpeg;
             longer.push_back(0);
             writeBytes(name, longer);
         },
         false},
        {"an empty file", [](const std::string &name) { writeBytes(name, {}); }, false},
        {"a link to the very bytes",
         [](const std::string &name) {
             writeBytes(name + ".elsewhere", kJpeg);
             ::symlink((name + ".elsewhere").c_str(), name.c_str());
         },
         false},
        {"a FIFO, which is not opened", [](const std::string &name) { ::mkfifo(name.c_str(), 0644); }, false},
        {"a folder", [](const std::string &name) { ::mkdir(name.c_str(), 0755); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string name = dir.file("a.jpg");
        c.atName(name);
        const Entry before = entryAt(name);
        const UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        std::optional<std::pair<FileIdentity, UniqueFd>> placed;
        {
            // The scope ends before the checks, so the destructor has already run and removed any
            // temporary that was not placed.
            ReplacingFile file(folder.get(), "a.jpg", name, ReplacingFile::Ahead{});
            file.write(kJpeg);
            placed = file.commitOntoFreeName();
        }
        ASSERT_EQ(placed.has_value(), c.placed);
        const Entry after = entryAt(name);
        if (placed) {
            EXPECT_EQ(readBytes(name), kJpeg);
            // The returned identity names the file now at the name, whether the temporary moved
            // there or a matching file was kept.
            EXPECT_EQ(placed->first.inode, after.inode);
            // The returned descriptor is open.
            EXPECT_TRUE(placed->second);
        }
        // A file that was there stays the very file it was.
        if (before.inode != 0) {
            // The inode and mode are unchanged, so the entry there was neither replaced nor
            // altered.
            EXPECT_EQ(after.inode, before.inode);
            EXPECT_EQ(after.mode, before.mode);
        }
        // No temporary remains in any case, placed or not.
        for (const auto &file : std::filesystem::directory_iterator(dir.path()))
            EXPECT_FALSE(file.path().filename().string().starts_with(".kelvor-")) << file.path();
    }
}

} // namespace
