// The tree scan of -r on trees deeper than it keeps open: its order, its descriptors, its stack, and
// folders moved or swapped for links while it is down below.
#include "cli/Sources.h"

#include "tests/sourcelist/ChildLines.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>

namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What a listing says, one line each: "PATH -> OUTPUT FOLDER" in its order, then what the batch command
// says of each folder it could not read.
std::vector<std::string> described(const SourceListing &listing)
{
    std::vector<std::string> lines;
    for (const ListedSource &entry : listing.entries)
        lines.push_back(entry.path + " -> " + entry.outputFolder.str());
    for (const UnreadableFolder &folder : listing.unreadable)
        lines.push_back(unreadableFolderMessage(folder));
    return lines;
}

// A chain of folders named "d" below `root`, with one bitmap at the bottom. Its paths pass the longest the
// system opens, so it is built and removed relative to each parent, and removed before the TempDir
// around it, which could not.
class FolderChain {
public:
    explicit FolderChain(std::string root) : m_root(std::move(root)) { fs::create_directory(m_root); }
    ~FolderChain() { remove(); }
    FolderChain(const FolderChain &) = delete;
    FolderChain &operator=(const FolderChain &) = delete;

    const std::string &root() const { return m_root; }

    // False when the system refused a step.
    bool build(int levels)
    {
        UniqueFd fd(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int level = 0; level < levels && fd; ++level) {
            if (::mkdirat(fd.get(), "d", 0755) != 0) return false;
            fd = UniqueFd(::openat(fd.get(), "d", kFolderFlags));
        }
        const UniqueFd bitmap(::openat(fd.get(), "deep.bmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        return bitmap && ::write(bitmap.get(), "BM", 2) == 2;
    }

private:
    // Down as far as the chain goes, then up by "..", removing each level from its parent.
    void remove()
    {
        UniqueFd fd(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int levels = 0;
        for (UniqueFd next; fd && (next = UniqueFd(::openat(fd.get(), "d", kFolderFlags))); ++levels)
            fd = std::move(next);
        ::unlinkat(fd.get(), "deep.bmp", 0);
        for (; levels > 0 && fd; --levels) {
            fd = UniqueFd(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ::unlinkat(fd.get(), "d", AT_REMOVEDIR);
        }
    }

    std::string m_root;
};

} // namespace

TEST(ListSources, WalksATreeTwentyThousandFoldersDeepWithSixtyFourDescriptors)
{
    constexpr int kLevels = 20000;
    // On a tmpfs where the test may mount one: a disk that trims what is removed takes a minute to remove
    // 20,000 folders.
    const SmallFileSystem memory(1 << 20);
    const TempDir disk;
    FolderChain chain((memory.mounted() ? memory.path() : disk.path()) + "/src");
    ASSERT_TRUE(chain.build(kLevels));

    // The limit applies to the whole process, so the walk runs in a child.
    const ChildLines walked = linesOfChild(Privileges::Kept, [&](std::vector<std::string> &lines) {
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
        lines = described(listSources({chain.root()}, "out", Scan::Recursive));
        return 0;
    });
    ASSERT_NE(walked.status, -1) << "the walk did not end by itself: it crashed";
    ASSERT_EQ(walked.status, 0);
    std::string levels;
    for (int level = 0; level < kLevels; ++level)
        levels += "/d";
    // Compared as a truth, since the lines run to 80,000 bytes.
    ASSERT_EQ(walked.lines.size(), 1u) << (walked.lines.empty() ? "" : walked.lines.back().substr(0, 200));
    EXPECT_TRUE(walked.lines[0] == chain.root() + levels + "/deep.bmp -> out" + levels)
        << walked.lines[0].substr(0, 200);
}

namespace {

// The folders that follow `name` in the order `folder` yields its entries.
int foldersAfter(const std::string &folder, const std::string &name)
{
    int after = -1;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() == name)
            after = 0;
        else if (after >= 0 && entry.is_directory() && !entry.is_symlink())
            ++after;
    }
    return after;
}

// A tree deeper than the scan keeps open, with folders beside the way down: every level holds a bitmap,
// a link to a folder outside the tree, four folders with a bitmap each and the next level, named so that
// two of the four come after it in the order the directory yields its entries: the scan has folders left
// to walk on every level it comes back to. The deepest level holds a folder "bottom". Returns the folders
// of the way down, the top first.
std::vector<std::string> buildComb(const std::string &root, const std::string &outside, int levels)
{
    std::vector<std::string> way{root};
    fs::create_directory(root);
    fs::create_directory(outside);
    writeBytes(outside + "/outside.bmp", {'B', 'M'});
    std::string down = "d0";
    for (int level = 0; level < levels; ++level) {
        const std::string folder = way.back();
        writeBytes(folder + "/f.bmp", {'B', 'M'});
        fs::create_directory_symlink(outside, folder + "/away");
        for (const char *beside : {"l0", "l1", "l2", "l3"}) {
            fs::create_directory(folder + "/" + beside);
            writeBytes(folder + "/" + beside + "/leaf.bmp", {'B', 'M'});
        }
        // The order follows the names, so a name that fits one level fits the next.
        for (int tried = 1; fs::create_directory(folder + "/" + down) && foldersAfter(folder, down) < 2;
             ++tried) {
            fs::remove(folder + "/" + down);
            down = "d" + std::to_string(tried);
        }
        way.push_back(folder + "/" + down);
    }
    fs::create_directory(way.back() + "/bottom");
    return way;
}

// The order the scan promises, walked the simplest way: a folder's bitmaps, then the tree of each of its own
// sub-folders (links are none), in name order, bytes compared.
void walkByPaths(const std::string &folder, const std::string &output, std::vector<std::string> &lines)
{
    std::vector<fs::directory_entry> entries{fs::directory_iterator(folder), fs::directory_iterator()};
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry &a, const fs::directory_entry &b) {
        return a.path().filename().string() < b.path().filename().string();
    });
    for (const fs::directory_entry &entry : entries)
        if (entry.path().extension() == ".bmp" && !entry.is_directory())
            lines.push_back(entry.path().string() + " -> " + output);
    for (const fs::directory_entry &entry : entries)
        if (entry.is_directory() && !entry.is_symlink())
            walkByPaths(entry.path().string(), output + "/" + entry.path().filename().string(), lines);
}

} // namespace

TEST(ListSources, ListsEachFolderBeforeItsSubFoldersInNameOrderAlsoBelowTheFoldersItKeepsOpen)
{
    TempDir temp;
    buildComb(temp.file("src"), temp.file("outside"), 30);
    std::vector<std::string> expected;
    walkByPaths(temp.file("src"), "out", expected);

    EXPECT_EQ(described(listSources({temp.file("src")}, "out", Scan::Recursive)), expected);
}

namespace {

// Exit statuses of the traced child, besides the scan's 0.
constexpr int kCannotTrace = 122;
constexpr int kNeverTriggered = 123;

// Runs the scan of `source` in a traced child and calls `swap` once, while the scan is stopped at the
// system call that opens `trigger`: the moment a folder above it can change underneath.

ChildLines scanSwappingAt(const std::string &source, const char *trigger, const std::function<void()> &swap)
{
    ChildLines result;
    const UniqueFd channel = lineChannel();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kCannotTrace);
        ::raise(SIGSTOP);
        const bool handed = handBack(channel.get(), described(listSources({source}, "out", Scan::Recursive)));
        ::_exit(handed ? 0 : kCannotHandBack);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return result;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    bool swapped = false;
    for (int signal = 0;;) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, signal);
        signal = 0;
        if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) break;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info call{};
        ::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call);
        if (swapped || call.op != PTRACE_SYSCALL_INFO_ENTRY || call.entry.nr != SYS_openat) continue;
        std::string name(std::strlen(trigger) + 1, '\0');
        iovec local{name.data(), name.size()};
        iovec remote{reinterpret_cast<void *>(call.entry.args[1]), name.size()};
        if (::process_vm_readv(child, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(name.size()) ||
            std::strcmp(name.c_str(), trigger) != 0)
            continue;
        swap();
        swapped = true;
    }
    result.status = !WIFEXITED(status)                               ? -1
                    : swapped || WEXITSTATUS(status) == kCannotTrace ? WEXITSTATUS(status)
                                                                     : kNeverTriggered;
    result.lines = linesHandedBack(channel.get());
    return result;
}

// The comb of 30 levels and what the scan lists of it, before anything changes.
class ListSourcesUnderneath : public ::testing::Test {
protected:
    void SetUp() override
    {
        way = buildComb(temp.file("src"), temp.file("outside"), 30);
        walkByPaths(temp.file("src"), "out", before);
    }

    // Swaps happen when the scan opens the deepest folder, with every level of the way down entered.
    ChildLines scanSwapping(const std::function<void()> &swap)
    {
        return scanSwappingAt(way[0], "bottom", swap);
    }

    // `folder` moved out of the tree, and in its place a link to the folder outside.
    void moveAwayLeavingALink(const std::string &folder)
    {
        fs::rename(folder, temp.file("moved-" + std::to_string(moved++)));
        fs::create_directory_symlink(temp.file("outside"), folder);
    }

    TempDir temp;
    std::vector<std::string> way;
    std::vector<std::string> before;
    int moved = 0;
};

} // namespace

TEST_F(ListSourcesUnderneath, AFolderMovedWhileTheScanIsBelowItIsListedAsItWasEnteredAndNoLinkIsFollowed)
{
    // The third level moved out of the second, or the second level out of the first: either way the scan
    // goes on where it went in, and the folders it returns to hold the rest of their sub-folders.
    for (const std::size_t level : {2u, 1u}) {
        SCOPED_TRACE(way[level]);
        const ChildLines scanned = scanSwapping([&] { moveAwayLeavingALink(way[level]); });
        if (scanned.status == kCannotTrace) GTEST_SKIP() << "ptrace is refused here";
        ASSERT_EQ(scanned.status, 0);
        EXPECT_EQ(scanned.lines, before);
        fs::remove(way[level]);
        fs::rename(temp.file("moved-" + std::to_string(moved - 1)), way[level]);
    }
}

TEST_F(ListSourcesUnderneath, AFolderSwappedForALinkAboveTheOneMovedIsReportedAndTheRestIsListed)
{
    // The second level is moved out of the first and the first swapped for a link: the scan cannot get
    // back to the first level the way it went in, and says so.
    const ChildLines scanned = scanSwapping([&] {
        moveAwayLeavingALink(way[2]);
        moveAwayLeavingALink(way[1]);
    });
    if (scanned.status == kCannotTrace) GTEST_SKIP() << "ptrace is refused here";
    ASSERT_EQ(scanned.status, 0);

    std::vector<std::string> listed = scanned.lines;
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back(), "Cannot open folder \"" + way[1] + "\". " + std::strerror(ENOTDIR));
    listed.pop_back();
    const auto contains = [](const std::vector<std::string> &lines, const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    std::vector<std::string> foreign;
    std::copy_if(listed.begin(), listed.end(), std::back_inserter(foreign),
                 [&](const std::string &line) { return !contains(before, line); });
    EXPECT_EQ(foreign, std::vector<std::string>{});
    // Only what lies below the first level may be missing: the first level's sub-folders still to walk.
    std::vector<std::string> missing;
    std::copy_if(before.begin(), before.end(), std::back_inserter(missing), [&](const std::string &line) {
        return line.rfind(way[1] + "/", 0) != 0 && !contains(listed, line);
    });
    EXPECT_EQ(missing, std::vector<std::string>{});
}
