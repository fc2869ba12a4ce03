// kelvor-convert --watch misses nothing and loops on nothing: an overflow of the event queue, a system out
// of watches, a disk where inotify sees nothing, a source that cannot be deleted, and a stop mid-encode.
#include "platform/Files.h"
#include "tests/cli/WatchFixture.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A few bytes that claim a picture of width x height: each missing row is encoded, black, which takes long.
std::vector<std::uint8_t> claimedPicture(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> bytes = bmpBytes(gradientPicture(1, 1));
    putLe32(bytes, kWidthOffset, width);
    putLe32(bytes, kHeightOffset, height);
    return bytes;
}

int occurrences(const std::string &text, const std::string &part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The watch is held still (SIGSTOP) while the files arrive and more events than the system's queue holds
// pile up behind them; the queue's length is only read, never set, so that no other watch is touched.
TEST(Watch, ScansAgainAfterAnOverflowOfTheEventQueueAndMissesNothing)
{
    WatchedFolder folder;
    folder.startWith({"--settle", "0.2"});
    folder.pause();
    constexpr int kFiles = 200;
    for (int i = 0; i < kFiles; ++i)
        dropFile(folder.src() + "/f" + std::to_string(i) + ".bmp", watchBitmap(8, 8));
    const bool overflowed = overflowEventQueue(folder.src());
    folder.resume();
    if (!overflowed) {
        folder.stop();
        GTEST_SKIP() << "fs.inotify.max_queued_events is too high to fill here";
    }
    EXPECT_TRUE(waitUntil([&] { return folder.conversions() == kFiles; }));
    std::this_thread::sleep_for(500ms);
    const ToolResult result = folder.stop();
    EXPECT_NE(result.err.find("queue of file events overflowed; scanning the folders again"),
              std::string::npos)
        << result.err;
    std::map<std::string, int> counts = folder.conversionsBySource();
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(counts[folder.src() + "/f" + std::to_string(i) + ".bmp"], 1) << i;
}

// logrotate renames the log (or removes it) and the watch's records go on into a file at its name, the
// manifest's lines too.
TEST(Watch, WritesItsLogAndManifestAtTheirNamesAfterARotation)
{
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "renamed and removed" : "renamed");
        WatchedFolder folder;
        const std::string log = folder.file("log.jsonl"), manifest = folder.file("sums.txt");
        folder.startWith({"--settle", "0.2", "--manifest", manifest});
        dropFile(folder.src() + "/a.bmp", watchBitmap(8, 8, 1));
        ASSERT_TRUE(waitUntil([&] { return folder.conversionsOf(folder.src() + "/a.bmp") == 1; }));
        for (const std::string &file : {log, manifest}) {
            std::filesystem::rename(file, file + ".1");
            if (removed) std::filesystem::remove(file + ".1");
        }
        dropFile(folder.src() + "/b.bmp", watchBitmap(8, 8, 2));
        EXPECT_TRUE(waitUntil([&] { return folder.conversionsOf(folder.src() + "/b.bmp") == 1; }));
        const ToolResult result = folder.stop();
        EXPECT_EQ(folder.conversions(), 1) << result.err; // the new log holds b.bmp's record alone
        const std::vector<std::uint8_t> sums = readBytes(manifest);
        const std::string lines(sums.begin(), sums.end());
        EXPECT_NE(lines.find("b.jpg\n"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("a.jpg"), std::string::npos) << lines;
        if (!removed) {
            const std::vector<std::uint8_t> old = readBytes(log + ".1");
            EXPECT_EQ(std::string(old.begin(), old.end()).find("b.bmp"), std::string::npos);
        }
    }
}

// A watch that leaves its sources converts at its next start only what changed since: a restart of the
// service rewrites nothing that is whole.
TEST(Watch, ConvertsAtARestartOnlyTheSourcesWithoutAWholeNewerJpeg)
{
    WatchedFolder folder;
    for (const char *name : {"same", "written", "torn"})
        dropFile(folder.src() + "/" + name + ".bmp", watchBitmap(8, 8, 1));
    folder.startWith({"--settle", "0.2"});
    ToolResult result = folder.stop();
    ASSERT_EQ(folder.conversions(), 3) << result.err;
    const std::optional<FileIdentity> same = identityOf(folder.out() + "/same.jpg", Links::DoNotFollow);
    dropFile(folder.src() + "/written.bmp", watchBitmap(8, 8, 2));
    std::filesystem::resize_file(folder.out() + "/torn.jpg", 100); // a power cut's JPEG, without its EOI
    folder.startWith({"--settle", "0.2"});
    result = folder.stop();
    EXPECT_EQ(folder.conversionsOf(folder.src() + "/same.bmp"), 1) << result.err;
    EXPECT_EQ(folder.conversionsOf(folder.src() + "/written.bmp"), 2) << result.err;
    EXPECT_EQ(folder.conversionsOf(folder.src() + "/torn.bmp"), 2) << result.err;
    EXPECT_TRUE(identityOf(folder.out() + "/same.jpg", Links::DoNotFollow) == same);
    EXPECT_TRUE(readBytes(folder.out() + "/written.jpg") == jpegOfOneRun(watchBitmap(8, 8, 2)));
    EXPECT_TRUE(readBytes(folder.out() + "/torn.jpg") == jpegOfOneRun(watchBitmap(8, 8, 1)));
}

TEST(Watch, SaysWhenTheSystemHasNoWatchLeftAndPollsTheFoldersWithout)
{
    // A user namespace of its own, whose limit of watches this test may lower without touching the system's.
    if (runTool({"--version"}, ToolSetup{ErrorStream::File, 0, {}, "/dev/null", {"unshare", "-U", "-r"}})
            .status != 0)
        GTEST_SKIP() << "no user namespace here";
    WatchedFolder folder;
    for (const char *sub : {"a", "b", "c"})
        std::filesystem::create_directory(folder.src() + "/" + sub);
    WatchSetup setup;
    setup.options = {"--settle", "0.2", "--poll", "0.3", "-r"};
    setup.wrapper = {"unshare", "-U", "-r"};
    setup.before = "echo 2 > /proc/sys/user/max_inotify_watches &&";
    folder.start(setup);
    for (const char *sub : {"", "a/", "b/", "c/"})
        dropFile(folder.src() + "/" + sub + "x.bmp", watchBitmap(8, 8));
    EXPECT_TRUE(waitUntil([&] { return folder.conversions() == 4; }));
    std::this_thread::sleep_for(700ms); // two polls more: none of them is taken twice
    const ToolResult result = folder.stop();
    EXPECT_EQ(folder.conversions(), 4) << result.err;
    EXPECT_EQ(occurrences(result.err, "no inotify watch left"), 1) << result.err;
    EXPECT_NE(result.err.find("fs.inotify.max_user_watches"), std::string::npos);
}

// On a FUSE disk a file written by its server (here: into the backing folder) reaches no watch; the poll
// finds it. Its source cannot be deleted (its folder is immutable): it is kept once, not taken at every poll.
TEST(Watch, PollsAFuseDiskAndDoesNotTakeAgainASourceThatCouldNotBeDeleted)
{
    TestFileSystem disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.skipReason();
    std::filesystem::create_directory(disk.backing() + "/in");
    WatchedFolder folder;
    WatchSetup setup;
    setup.options = {"--settle", "0.2", "--poll", "0.2", "--delete-sources"};
    setup.source = disk.path() + "/in";
    folder.start(setup);
    dropFile(disk.backing() + "/in/a.bmp", watchBitmap(16, 16));
    struct Immutable {
        std::string path;
        ~Immutable() { std::system(("chattr -i '" + path + "' 2>/dev/null").c_str()); }
    } immutable{disk.backing() + "/in"};
    if (std::system(("chattr +i '" + immutable.path + "' 2>/dev/null").c_str()) != 0) {
        folder.stop();
        GTEST_SKIP() << "chattr +i does not work here";
    }
    EXPECT_TRUE(waitUntil([&] { return folder.err().find("a.bmp: kept") != std::string::npos; }));
    std::this_thread::sleep_for(1500ms); // several polls
    const ToolResult result = folder.stop();
    EXPECT_EQ(folder.conversionsOf(setup.source + "/a.bmp"), 1) << result.err;
    EXPECT_TRUE(readBytes(folder.out() + "/a.jpg") == jpegOfOneRun(watchBitmap(16, 16)));
    EXPECT_EQ(occurrences(result.err, "polled every 0.2 seconds"), 1) << result.err;
    EXPECT_NE(result.err.find("on a FUSE disk"), std::string::npos);
}

// A file that fails among good ones that settle with it: that batch deletes nothing, as a run does; the next
// one converts the good ones again and deletes them, and the bad one is tried once, not at every batch.
TEST(Watch, DeletesTheGoodSourcesOfABatchWithAFailureInTheNextAndTriesTheBadOneOnce)
{
    WatchedFolder folder;
    folder.startWith({"--settle", "0.2", "--delete-sources"});
    std::filesystem::create_directory(folder.file("staging"));
    dropFile(folder.file("staging/a.bmp"), watchBitmap(8, 8, 1));
    dropFile(folder.file("staging/b.bmp"), {'n', 'o', 't', ' ', 'a', ' ', 'b', 'i', 't', 'm', 'a', 'p'});
    dropFile(folder.file("staging/c.bmp"), watchBitmap(8, 8, 2));
    for (const char *name : {"a.bmp", "b.bmp", "c.bmp"}) // moved in together: they settle together
        std::filesystem::rename(folder.file(std::string("staging/") + name), folder.src() + "/" + name);
    EXPECT_TRUE(waitUntil(
        [&] { return !fileExists(folder.src() + "/a.bmp") && !fileExists(folder.src() + "/c.bmp"); }));
    std::this_thread::sleep_for(700ms);
    const ToolResult result = folder.stop();
    EXPECT_TRUE(fileExists(folder.src() + "/b.bmp"));
    EXPECT_TRUE(fileExists(folder.out() + "/a.jpg") && fileExists(folder.out() + "/c.jpg"));
    EXPECT_EQ(occurrences(result.err, "/src/b.bmp: "), 1) << result.err; // its failure, said once
    EXPECT_NE(result.err.find("2 sources deleted, 0 kept"), std::string::npos) << result.err;
}

// What cannot be watched or written into ends the command at once, with the reason, instead of a watch
// that would fail every file that arrives.
TEST(Watch, RefusesAtStartAFolderItCannotWatchOrWriteInto)
{
    TempDir temp;
    std::filesystem::create_directory(temp.file("src"));
    std::filesystem::create_directory(temp.file("out"));
    writeBytes(temp.file("a.bmp"), watchBitmap(8, 8));
    std::filesystem::create_directory(temp.file("inbox"));
    writeBytes(temp.file("inbox/a.bmp"), watchBitmap(8, 8));
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{"-o", temp.file("out"), temp.file("a.bmp")}, 2, "a.bmp: not a folder; --watch watches folders"},
        {{"-o", temp.file("out"), temp.file("gone")},
         1,
         "gone: Cannot open folder \"" + temp.file("gone") + "\". No such file or directory."},
        {{"-o", temp.file("none"), temp.file("src")},
         1,
         "none: Cannot open folder \"" + temp.file("none") + "\". No such file or directory."},
        {{"-o", temp.file("a.bmp"), temp.file("src")}, 2, "a.bmp: not a folder"},
        // The log would take the place of a JPEG of the first run.
        {{"--log", temp.file("out/a.jpg"), "-o", temp.file("out"), temp.file("inbox")},
         1,
         "--log names the JPEG of " + temp.file("inbox/a.bmp")},
    };
    for (const auto &c : cases) {
        std::vector<std::string> arguments = {"--watch"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ToolRun run(arguments);
        const ToolResult result = run.wait(10s);
        EXPECT_EQ(result.status, c.status) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST(Watch, StopsOnASignalDuringAConversionAndLeavesNoTemporary)
{
    WatchedFolder folder;
    // The claimed picture ends early: taken at once, not held.
    folder.startWith({"--settle", "0.2", "--incomplete-wait", "0", "--delete-sources"});
    dropFile(folder.src() + "/huge.bmp", claimedPicture(65500, 65500));
    ASSERT_TRUE(waitUntil([&] { return !folder.temporaries().empty(); })) << folder.err();
    const auto signalled = std::chrono::steady_clock::now();
    const ToolResult result = folder.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
    EXPECT_EQ(result.status, 143) << result.err;
    EXPECT_TRUE(folder.temporaries().empty());
    EXPECT_TRUE(fileExists(folder.src() + "/huge.bmp"));
    EXPECT_NE(result.err.find("interrupted"), std::string::npos) << result.err;
    EXPECT_NE(summaryOf(result.err), "") << result.err;
}

} // namespace
