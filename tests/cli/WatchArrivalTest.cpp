// kelvor-convert --watch takes each bitmap that arrives once it is whole, and only once: a slow copy, a
// move, a thousand at once, sub-folders made later, and files written again.
#include "tests/cli/WatchFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Watch, TakesAFileCopiedInSlowlyOnceWholeAfterItsLastClose)
{
    WatchedFolder folder;
    // A settle time well below the pauses of the copy: only its close may let the file be taken.
    folder.startWith({"--settle", "0.2"});
    const std::vector<std::uint8_t> bitmap = watchBitmap(160, 120);
    const std::string source = folder.src() + "/slow.bmp";
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    constexpr std::size_t kPieces = 10;
    const std::size_t piece = (bitmap.size() + kPieces - 1) / kPieces;
    for (std::size_t at = 0; at < bitmap.size(); at += piece) {
        const std::size_t size = std::min(piece, bitmap.size() - at);
        ASSERT_EQ(::write(fd, bitmap.data() + at, size), static_cast<ssize_t>(size));
        std::this_thread::sleep_for(350ms);
        EXPECT_FALSE(fileExists(folder.out() + "/slow.jpg")) << "taken after " << at + size << " bytes";
    }
    ::close(fd);
    EXPECT_TRUE(waitUntil([&] { return fileExists(folder.out() + "/slow.jpg"); }));
    std::this_thread::sleep_for(1s); // several settle times more: no second conversion
    const ToolResult result = folder.stop();
    EXPECT_TRUE(readBytes(folder.out() + "/slow.jpg") == jpegOfOneRun(bitmap)) << result.err;
    EXPECT_EQ(folder.conversionsOf(source), 1) << result.err;
    EXPECT_EQ(result.status, 143);
}

TEST(Watch, TakesAFileMovedInOnceTheSettleTimeHasPassed)
{
    WatchedFolder folder;
    folder.startWith({"--settle", "1"});
    const std::vector<std::uint8_t> bitmap = watchBitmap(40, 30);
    writeBytes(folder.file("a.bmp"), bitmap); // on the same disk, so the move is a rename
    const std::string source = folder.src() + "/a.bmp";
    std::filesystem::rename(folder.file("a.bmp"), source);
    const auto moved = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(fileExists(folder.out() + "/a.jpg")) << "taken before the settle time";
    EXPECT_TRUE(waitUntil([&] { return fileExists(folder.out() + "/a.jpg"); }));
    EXPECT_GE(std::chrono::steady_clock::now() - moved, 1s);
    const ToolResult result = folder.stop();
    EXPECT_TRUE(readBytes(folder.out() + "/a.jpg") == jpegOfOneRun(bitmap));
    EXPECT_EQ(folder.conversionsOf(source), 1) << result.err;
}

TEST(Watch, ConvertsAThousandFilesDroppedAtOnceEachOnceAndDeletesThemInBatches)
{
    WatchedFolder folder;
    folder.startWith({"--settle", "0.2", "--delete-sources", "-j", "2"});
    const std::vector<std::uint8_t> bitmap = watchBitmap(8, 8);
    constexpr int kFiles = 1000;
    for (int i = 0; i < kFiles; ++i)
        dropFile(folder.src() + "/f" + std::to_string(i) + ".bmp", bitmap);
    const bool done = waitUntil(
        [&] { return std::filesystem::is_empty(folder.src()) && folder.conversions() >= kFiles; }, 60s);
    std::this_thread::sleep_for(500ms);
    const ToolResult result = folder.stop();
    EXPECT_TRUE(done) << result.err;
    std::map<std::string, int> counts = folder.conversionsBySource();
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        EXPECT_TRUE(fileExists(folder.out() + "/" + name + ".jpg")) << name;
        EXPECT_EQ(counts[folder.src() + "/" + name + ".bmp"], 1) << name;
    }
    EXPECT_EQ(folder.conversions(), kFiles);
    EXPECT_NE(result.err.find(std::to_string(kFiles) + " converted, 0 skipped, 0 failed"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(std::to_string(kFiles) + " sources deleted, 0 kept"), std::string::npos);
}

TEST(Watch, MovesItsBatchesSourcesToTheTrashAndCountsThemSo)
{
    WatchedFolder folder;
    const std::string trashHome = folder.file("data");
    WatchSetup setup;
    setup.options = {"--settle", "0.2", "--trash"};
    setup.before = "export XDG_DATA_HOME='" + trashHome + "' &&";
    folder.start(setup);
    const std::vector<std::uint8_t> bitmap = watchBitmap(8, 8);
    for (int i = 0; i < 3; ++i)
        dropFile(folder.src() + "/t" + std::to_string(i) + ".bmp", bitmap);
    const bool done = waitUntil([&] { return std::filesystem::is_empty(folder.src()); });
    const ToolResult result = folder.stop();
    EXPECT_TRUE(done) << result.err;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(fileExists(trashHome + "/Trash/files/t" + std::to_string(i) + ".bmp")) << i;
    EXPECT_NE(result.err.find("3 sources moved to the Trash, 0 kept"), std::string::npos) << result.err;
}

TEST(Watch, WithRecursiveTakesTheFilesOfSubFoldersMadeOrMovedInLater)
{
    WatchedFolder folder;
    folder.startWith({"--settle", "0.2", "-r"});
    // Files written at once into new folders may be there before the folder's watch: its scan finds them.
    std::filesystem::create_directories(folder.src() + "/new/deeper/deepest");
    dropFile(folder.src() + "/new/deeper/deepest/b.bmp", watchBitmap(8, 8, 1));
    dropFile(folder.src() + "/new/a.bmp", watchBitmap(8, 8, 2));
    std::filesystem::create_directories(folder.file("elsewhere/inner"));
    dropFile(folder.file("elsewhere/inner/c.bmp"), watchBitmap(8, 8, 3));
    std::filesystem::rename(folder.file("elsewhere"), folder.src() + "/moved");
    const std::vector<std::string> expected = {"new/a.jpg", "new/deeper/deepest/b.jpg", "moved/inner/c.jpg"};
    EXPECT_TRUE(waitUntil([&] {
        for (const std::string &name : expected)
            if (!fileExists(folder.out() + "/" + name)) return false;
        return true;
    }));
    // Written after its folder's watch was added: told by inotify.
    std::this_thread::sleep_for(300ms);
    dropFile(folder.src() + "/new/deeper/later.bmp", watchBitmap(8, 8, 4));
    EXPECT_TRUE(waitUntil([&] { return fileExists(folder.out() + "/new/deeper/later.jpg"); }));
    std::this_thread::sleep_for(500ms);
    const ToolResult result = folder.stop();
    EXPECT_EQ(folder.conversions(), 4) << result.err;
    EXPECT_TRUE(readBytes(folder.out() + "/moved/inner/c.jpg") == jpegOfOneRun(watchBitmap(8, 8, 3)));
}

// Nothing arrives: the watch sleeps between its looks (ten a second at most), past its first poll time too.
TEST(Watch, SleepsWhileNothingArrives)
{
    WatchedFolder folder;
    folder.startWith({"--settle", "0.1", "--poll", "0.1"});
    const double before = folder.processorSeconds();
    std::this_thread::sleep_for(1500ms);
    dropFile(folder.src() + "/a.bmp", watchBitmap(8, 8)); // and while a file settles
    std::this_thread::sleep_for(500ms);
    const double used = folder.processorSeconds() - before;
    const ToolResult result = folder.stop();
    EXPECT_LT(used, 0.3) << result.err;
    EXPECT_EQ(folder.conversions(), 1) << result.err;
}

// `ln`, `ln -s`, `cp -l` and `rsync --link-dest` make a name whole at once, with no close after writing and
// no rename: it is taken once it stays the same, from what it leads to, and only the name goes.
TEST(Watch, TakesABitmapMadeByALinkAndDeletesOnlyTheLink)
{
    struct Case {
        const char *what;
        std::function<void(const std::string &target, const std::string &name)> link;
        bool deletes;  // --delete-sources
        bool linkGoes; // the name is deleted
    };
    const auto hard = [](const std::string &t, const std::string &n) {
        std::filesystem::create_hard_link(t, n);
    };
    const auto absolute = [](const std::string &t, const std::string &n) {
        std::filesystem::create_symlink(t, n);
    };
    const auto relative = [](const std::string &, const std::string &n) {
        std::filesystem::create_symlink("../t.bmp", n);
    };
    const Case cases[] = {
        {"a hard link", hard, true, true},
        {"a symbolic link to an absolute path", absolute, true, true},
        {"a relative symbolic link", relative, false, false},
        // Kept by the deletion today (see the disabled test below), and put back: converted once all the
        // same.
        {"a relative symbolic link, deleting", relative, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WatchedFolder folder;
        std::vector<std::string> options = {"--settle", "0.2"};
        if (c.deletes) options.push_back("--delete-sources");
        folder.startWith(options);
        const std::vector<std::uint8_t> bitmap = watchBitmap(24, 16, 3);
        writeBytes(folder.file("t.bmp"), bitmap);
        const std::string name = folder.src() + "/a.bmp";
        c.link(folder.file("t.bmp"), name);
        EXPECT_TRUE(waitUntil([&] { return folder.conversionsOf(name) == 1; })) << folder.err();
        if (c.linkGoes) {
            EXPECT_TRUE(
                waitUntil([&] { return !std::filesystem::exists(std::filesystem::symlink_status(name)); }));
        }
        std::this_thread::sleep_for(500ms);
        const ToolResult result = folder.stop();
        EXPECT_TRUE(readBytes(folder.out() + "/a.jpg") == jpegOfOneRun(bitmap)) << result.err;
        EXPECT_EQ(folder.conversionsOf(name), 1) << result.err;
        EXPECT_TRUE(readBytes(folder.file("t.bmp")) == bitmap) << "the link's target stays as it was";
    }
}

// A relative link set aside for its deletion resolves from the set-aside folder, where its target is not:
// the engine must follow it from the source's own folder. Until then the link is kept, as changed.
TEST(Watch, DeletesARelativeSymbolicLinkItConvertedAndLeavesItsTarget)
{
    WatchedFolder folder;
    folder.startWith({"--settle", "0.2", "--delete-sources"});
    writeBytes(folder.file("t.bmp"), watchBitmap(24, 16, 3));
    const std::string name = folder.src() + "/a.bmp";
    std::filesystem::create_symlink("../t.bmp", name);
    EXPECT_TRUE(waitUntil([&] { return folder.conversionsOf(name) == 1; })) << folder.err();
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(std::filesystem::symlink_status(name)); }))
        << folder.err();
    const ToolResult result = folder.stop();
    EXPECT_TRUE(readBytes(folder.file("t.bmp")) == watchBitmap(24, 16, 3));
    EXPECT_NE(result.err.find(" deleted, 0 kept"), std::string::npos) << result.err;
}

// A writer that closes between its pieces and pauses longer than the settle time (a copy that resumes, a
// program that appends): nothing of a part reaches the JPEG's name. Completed, it is converted whole; left
// short, it is converted once it stayed so for --incomplete-wait, with a warning.
TEST(Watch, HoldsABitmapWrittenInPiecesUntilItIsWholeOrStaysShort)
{
    struct Case {
        const char *what;
        bool completed;
        bool atStart; // the part is there when the watch starts (a restart in the middle of a copy)
    };
    for (const Case c :
         {Case{"the rest comes after a pause", true, false}, Case{"the rest never comes", false, false},
          Case{"the rest comes after a restart", true, true}}) {
        SCOPED_TRACE(c.what);
        WatchedFolder folder;
        const std::vector<std::uint8_t> bitmap = watchBitmap(160, 120, 4);
        const std::vector<std::uint8_t> part(bitmap.begin(), bitmap.begin() + bitmap.size() / 3);
        const std::string source = folder.src() + "/pieces.bmp", jpeg = folder.out() + "/pieces.jpg";
        if (c.atStart) dropFile(source, part);
        folder.startWith({"--settle", "0.2", "--incomplete-wait", "3"});
        if (!c.atStart) dropFile(source, part);
        std::this_thread::sleep_for(1s); // settle times over, the quiet time not
        EXPECT_FALSE(fileExists(jpeg)) << "a part was published";
        if (c.completed) {
            const int fd = ::open(source.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const std::size_t rest = bitmap.size() - part.size();
            EXPECT_EQ(::write(fd, bitmap.data() + part.size(), rest), static_cast<ssize_t>(rest));
            ::close(fd);
        }
        EXPECT_TRUE(waitUntil([&] { return fileExists(jpeg); })) << folder.err();
        std::this_thread::sleep_for(c.completed ? 3s : 500ms); // past the quiet time: nothing more
        const ToolResult result = folder.stop();
        EXPECT_TRUE(readBytes(jpeg) == jpegOfOneRun(c.completed ? bitmap : part)) << result.err;
        EXPECT_EQ(folder.conversionsOf(source), 1) << result.err;
        EXPECT_EQ(result.err.find(source + ": its pixel data end early") != std::string::npos, !c.completed)
            << result.err;
    }
}

struct Again {
    const char *what;
    std::vector<std::string> options;
    bool sourceGoes; // deleted after each conversion
};

// A file written again after its conversion is converted again; so is a new file that takes the name of
// a source deleted before, even with its size and modification time (and maybe its inode) the same.
TEST(Watch, ConvertsAFileAgainThatIsWrittenAgainAfterItsConversion)
{
    const Again cases[] = {
        {"written again in place", {"--settle", "0.2"}, false},
        // Its JPEG goes over the first one's, whose source is gone, only where the user says so.
        {"a new file at the name of a deleted source",
         {"--settle", "0.2", "--delete-sources", "--replace-existing"},
         true},
    };
    for (const Again &c : cases) {
        SCOPED_TRACE(c.what);
        WatchedFolder folder;
        folder.startWith(c.options);
        const std::string source = folder.src() + "/a.bmp";
        const std::string jpeg = folder.out() + "/a.jpg";
        dropFile(source, watchBitmap(24, 16, 1));
        struct stat first {};
        ::stat(source.c_str(), &first);
        EXPECT_TRUE(waitUntil([&] { return folder.conversionsOf(source) == 1; }));
        EXPECT_TRUE(waitUntil([&] { return fileExists(source) != c.sourceGoes; }));
        const std::vector<std::uint8_t> second = watchBitmap(24, 16, 2);
        dropFile(source, second);
        // The first file's times, as `cp -p` would give them: only the change time tells them apart.
        const timespec times[2] = {first.st_atim, first.st_mtim};
        ::utimensat(AT_FDCWD, source.c_str(), times, 0);
        EXPECT_TRUE(waitUntil([&] { return folder.conversionsOf(source) == 2; }));
        EXPECT_TRUE(waitUntil([&] { return fileExists(source) != c.sourceGoes; }));
        std::this_thread::sleep_for(500ms);
        const ToolResult result = folder.stop();
        EXPECT_TRUE(readBytes(jpeg) == jpegOfOneRun(second)) << result.err;
        EXPECT_EQ(folder.conversionsOf(source), 2);
    }
}

} // namespace
