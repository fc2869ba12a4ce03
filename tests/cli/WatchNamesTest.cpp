// kelvor-convert --watch --delete-sources writes no JPEG over one that an earlier batch made of a source it
// took away: a later file of the same JPEG name is kept. Only the JPEG of a source that the watch left in
// place may be written over, by that source converted again.
#include "tests/cli/WatchFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> whole(int picture)
{
    return watchBitmap(24, 16, picture);
}

// Its pixel data end early: it is converted, and its source kept, as one still arriving.
std::vector<std::uint8_t> cutShort(int picture)
{
    std::vector<std::uint8_t> bytes = whole(picture);
    bytes.resize(bytes.size() / 2);
    return bytes;
}

struct Drop {
    const char *path; // in the test's folder: src/ is watched, and in2/ with it
    std::vector<std::uint8_t> bytes;
};

struct Case {
    const char *what;
    Drop first;
    const char *firstSaid; // what stderr says once the first batch is done with it
    bool removedByUser;    // the first source is deleted once it was kept
    Drop second;
    const char *jpeg; // the name in out of the JPEGs of both
    bool secondStays;
    bool jpegOfSecond; // else the first batch's JPEG stays
};

const char *const kDeleted = ": deleted";
const char *const kEndedEarly = ": kept, its pixel data ended early.";
const char *const kOtherFile = ": kept, another file is at its JPEG's name.";

const Case kCases[] = {
    {.what = "two watched folders into one output folder",
     .first = {"src/a.bmp", whole(1)},
     .firstSaid = kDeleted,
     .removedByUser = false,
     .second = {"in2/a.bmp", whole(2)},
     .jpeg = "a.jpg",
     .secondStays = true,
     .jpegOfSecond = false},
    {.what = "a scanner's counter that starts again",
     .first = {"src/scan0001.bmp", whole(1)},
     .firstSaid = kDeleted,
     .removedByUser = false,
     .second = {"src/scan0001.bmp", whole(2)},
     .jpeg = "scan0001.jpg",
     .secondStays = true,
     .jpegOfSecond = false},
    {.what = "x.bmp, then x.bmp.bmp",
     .first = {"src/x.bmp", whole(1)},
     .firstSaid = kDeleted,
     .removedByUser = false,
     .second = {"src/x.bmp.bmp", whole(2)},
     .jpeg = "x.jpg",
     .secondStays = true,
     .jpegOfSecond = false},
    {.what = "a source it kept, deleted by the user, then a new file of its name",
     .first = {"src/a.bmp", cutShort(1)},
     .firstSaid = kEndedEarly,
     .removedByUser = true,
     .second = {"src/a.bmp", whole(2)},
     .jpeg = "a.jpg",
     .secondStays = true,
     .jpegOfSecond = false},
    {.what = "a source it kept, written again whole",
     .first = {"src/a.bmp", cutShort(1)},
     .firstSaid = kEndedEarly,
     .removedByUser = false,
     .second = {"src/a.bmp", whole(2)},
     .jpeg = "a.jpg",
     .secondStays = false,
     .jpegOfSecond = true},
};

TEST(Watch, WritesNoJpegOverOneOfASourceItTookAwayOnlyOverThatOfASourceItLeft)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        WatchedFolder folder;
        std::filesystem::create_directory(folder.file("in2"));
        // A bitmap that ends early is held only briefly, so that the batch's own rule meets it.
        folder.startWith(
            {"--settle", "0.2", "--incomplete-wait", "0.2", "--delete-sources", folder.file("in2")});
        const std::string first = folder.file(c.first.path);
        const std::string second = folder.file(c.second.path);
        const std::string jpeg = folder.out() + "/" + c.jpeg;
        dropFile(first, c.first.bytes);
        ASSERT_TRUE(waitUntil([&] { return folder.err().find(first + c.firstSaid) != std::string::npos; }))
            << folder.err();
        const std::vector<std::uint8_t> firstJpeg = readBytes(jpeg);
        if (c.removedByUser) {
            ::unlink(first.c_str());
            std::this_thread::sleep_for(300ms);
        }
        dropFile(second, c.second.bytes);
        const std::string said = second + (c.secondStays ? kOtherFile : kDeleted);
        EXPECT_TRUE(waitUntil([&] { return folder.err().find(said) != std::string::npos; })) << folder.err();
        const ToolResult result = folder.stop();
        EXPECT_EQ(fileExists(second), c.secondStays) << result.err;
        EXPECT_FALSE(firstJpeg.empty());
        if (c.jpegOfSecond)
            EXPECT_TRUE(readBytes(jpeg) == jpegOfOneRun(c.second.bytes)) << result.err;
        else
            EXPECT_TRUE(readBytes(jpeg) == firstJpeg) << result.err;
        EXPECT_TRUE(folder.temporaries().empty());
    }
}

} // namespace
