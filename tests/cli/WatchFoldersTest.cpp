// kelvor-convert --watch keeps watching its folders: one replaced at its path is watched again, one met
// under a new path keeps its watch, and none gone for good ends the watch with a failure.
#include "tests/cli/WatchFixture.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool said(const WatchedFolder &folder, const std::string &line)
{
    return waitUntil([&] { return folder.err().find(line) != std::string::npos; });
}

// The ways a watched folder is replaced at its path.
struct Replacement {
    const char *what;
    // False where it cannot be done here (mounting needs root).
    // `gone` waits until the watch has said that the folder went.
    std::function<bool(const std::string &src, const std::string &aside, const std::function<void()> &gone)>
        replace;
    bool oldFileBack; // the bitmap converted before is in the folder again, unchanged
};
const Replacement kReplacements[] = {
    {"moved away and made again",
     [](const std::string &src, const std::string &aside, const std::function<void()> &) {
         fs::rename(src, aside);
         return fs::create_directory(src);
     },
     false},
    {"deleted and made again",
     [](const std::string &src, const std::string &, const std::function<void()> &) {
         fs::remove_all(src);
         return fs::create_directory(src);
     },
     false},
    // A card pulled and put back: the same folder, its files as they were.
    {"moved away and back",
     [](const std::string &src, const std::string &aside, const std::function<void()> &gone) {
         fs::rename(src, aside);
         gone();
         fs::rename(aside, src);
         return true;
     },
     true},
    // No event reaches the watch of the folder underneath: its path names another folder now.
    {"a disk mounted over it",
     [](const std::string &src, const std::string &, const std::function<void()> &) {
         return ::mount("tmpfs", src.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") == 0;
     },
     false},
};

TEST(Watch, WatchesAFolderAgainThatWasReplacedAtItsPath)
{
    for (const Replacement &c : kReplacements) {
        SCOPED_TRACE(c.what);
        WatchedFolder folder;
        dropFile(folder.src() + "/before.bmp", watchBitmap(8, 8, 1));
        folder.startWith({"--settle", "0.2", "--poll", "0.2"});
        const std::string gone = folder.src() + ": gone; watched again once it is back";
        if (!c.replace(folder.src(), folder.file("aside"), [&] { EXPECT_TRUE(said(folder, gone)); })) {
            folder.stop();
            continue;
        }
        struct Unmount {
            std::string path;
            ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
        } unmount{folder.src()};
        EXPECT_TRUE(said(folder, gone)) << folder.err();
        EXPECT_TRUE(said(folder, folder.src() + ": there again; watched")) << folder.err();
        dropFile(folder.src() + "/after.bmp", watchBitmap(8, 8, 2));
        EXPECT_TRUE(waitUntil([&] { return fileExists(folder.out() + "/after.jpg"); })) << folder.err();
        std::this_thread::sleep_for(500ms);
        const ToolResult result = folder.stop();
        EXPECT_TRUE(readBytes(folder.out() + "/after.jpg") == jpegOfOneRun(watchBitmap(8, 8, 2)));
        EXPECT_EQ(folder.conversions(), 2) << result.err; // before.bmp, back unchanged, is not taken again
        EXPECT_EQ(fileExists(folder.src() + "/before.bmp"), c.oldFileBack);
    }
}

// Without --give-up the watch waits for its folders; with it, it ends with a failure, so that a service
// manager's Restart=on-failure applies.
TEST(Watch, EndsWithStatusOneWhenNoWatchedFolderCameBackWithinTheTimeGiven)
{
    WatchedFolder folder;
    fs::create_directory(folder.file("in2"));
    folder.startWith({"--settle", "0.2", "--poll", "0.2", "--give-up", "1", folder.file("in2")});
    fs::remove_all(folder.file("in2"));
    EXPECT_TRUE(said(folder, "in2: gone;")) << folder.err();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(folder.err().find("no watched folder is left"), std::string::npos) << "one of two is left";
    const auto gone = std::chrono::steady_clock::now();
    fs::remove_all(folder.src());
    EXPECT_TRUE(said(folder, "no watched folder is left; waiting for one to come back for up to 1 second"));
    const ToolResult result = folder.waitForEnd(10s);
    EXPECT_GE(std::chrono::steady_clock::now() - gone, 1s);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("no watched folder came back within 1 second; the watch has ended"),
              std::string::npos)
        << result.err;
    EXPECT_NE(summaryOf(result.err), "") << result.err;
}

// The kernel keeps one watch per folder: met again under its new path (the rescan after an overflow that
// hid its rename, or moved into a watched tree), it is the watch of the new path too, which the old path's
// going must not take away.
TEST(Watch, KeepsTheWatchOfAFolderMetUnderANewPath)
{
    struct Case {
        const char *what;
        bool overflow;                    // the rename is hidden by an overflow of the event queue
        const char *from;                 // in the test's folder
        const char *to;                   // the same
        std::vector<std::string> sources; // watched beside src
    };
    const Case cases[] = {
        {"renamed while the events were lost", true, "src/sub", "src/sub2", {}},
        {"a watched folder moved into a watched tree", false, "in2", "src/in2", {"in2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WatchedFolder folder;
        fs::create_directories(folder.file(c.from) + "/deeper");
        std::vector<std::string> options = {"--settle", "0.2", "-r"};
        for (const std::string &source : c.sources)
            options.push_back(folder.file(source));
        folder.startWith(options);
        // The queue is full before the move: its events are among those lost.
        if (c.overflow) folder.pause();
        if (c.overflow && !overflowEventQueue(folder.src())) {
            folder.resume();
            folder.stop();
            GTEST_SKIP() << "fs.inotify.max_queued_events is too high to fill here";
        }
        fs::rename(folder.file(c.from), folder.file(c.to));
        if (c.overflow) {
            folder.resume();
            EXPECT_TRUE(said(folder, "queue of file events overflowed; scanning the folders again"));
        }
        std::this_thread::sleep_for(500ms); // the events of the move, or the scan, are taken by now
        dropFile(folder.file(c.to) + "/late.bmp", watchBitmap(8, 8, 1));
        dropFile(folder.file(c.to) + "/deeper/later.bmp", watchBitmap(8, 8, 2));
        const std::string out = folder.out() + "/" + fs::path(c.to).lexically_relative("src").string();
        EXPECT_TRUE(waitUntil(
            [&] { return fileExists(out + "/late.jpg") && fileExists(out + "/deeper/later.jpg"); }, 10s))
            << folder.err();
        const ToolResult result = folder.stop();
        EXPECT_EQ(folder.conversionsOf(folder.file(c.to) + "/late.bmp"), 1) << result.err;
    }
}

// A watch over the top of a disk with -r --trash moves its sources into the Trash at that top, inside the
// watched tree: what it moved there is never taken again, which would trash it again without end.
TEST(Watch, WithTrashOverTheTopOfADiskDoesNotTakeWhatItMovedIntoTheTrash)
{
    const SmallFileSystem disk(4 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (mounting needs root)";
    WatchedFolder folder;
    WatchSetup setup;
    setup.options = {"--settle", "0.2", "--poll", "0.2", "-r", "--trash"};
    setup.before = "export XDG_DATA_HOME='" + folder.file("data") + "' &&";
    setup.source = disk.path();
    folder.start(setup);
    dropFile(disk.file("a.bmp"), watchBitmap(8, 8));
    const std::string trashed = disk.file(".Trash-" + std::to_string(::getuid()) + "/files/a.bmp");
    EXPECT_TRUE(waitUntil([&] { return fileExists(trashed); })) << folder.err();
    std::this_thread::sleep_for(1500ms); // several settle times and polls
    const ToolResult result = folder.stop();
    EXPECT_EQ(folder.conversions(), 1) << result.err;
    EXPECT_TRUE(fileExists(trashed));
    EXPECT_FALSE(fileExists(folder.out() + "/.Trash-" + std::to_string(::getuid())));
    EXPECT_NE(result.err.find(" moved to the Trash, 0 kept"), std::string::npos) << result.err;
}

} // namespace
