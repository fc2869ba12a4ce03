// The tests' own FUSE file system: it lies as told and only as told, its coarse times hide a rewrite, it
// records the calls that put files on the disk in their order, and it leaves no mount and no process behind.
#include "tests/support/TestFileSystem.h"

#include "platform/UniqueFd.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

// Bytes without a zero among them, so that a zero read back is a lie.
std::vector<std::uint8_t> nonZero(std::size_t size, std::uint8_t shift)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(1 + (i * 7 + shift) % 251);
    return bytes;
}

// What a read gives of a file that holds `truth` and is lied about under `options`.
std::vector<std::uint8_t> toldOf(std::vector<std::uint8_t> truth, const TestFileSystemOptions &options)
{
    if (options.zerosPast)
        std::fill(truth.begin() +
                      static_cast<std::ptrdiff_t>(std::min<std::size_t>(*options.zerosPast, truth.size())),
                  truth.end(), 0);
    if (options.flipByte && *options.flipByte < truth.size()) truth[*options.flipByte] ^= 0xFF;
    return truth;
}

// Equal bytes, or where they first differ, which a dump of thousands of bytes does not say.
testing::AssertionResult sameBytes(const std::vector<std::uint8_t> &got,
                                   const std::vector<std::uint8_t> &expected)
{
    if (got == expected) return testing::AssertionSuccess();
    const auto at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    const auto offset = at.first - got.begin();
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << got.size() << " bytes where " << expected.size() << " were expected, first different at "
            << offset;
    if (at.first != got.end() && at.second != expected.end())
        failure << ": " << int{*at.first} << " where " << int{*at.second} << " was expected";
    return failure;
}

std::vector<std::uint8_t> readAt(int fd, std::size_t size, off_t offset)
{
    std::vector<std::uint8_t> bytes(size);
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), offset);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
}

struct stat statOf(const std::string &path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
    return info;
}

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TestFileSystemOptions lyingAbout(const std::string &only)
{
    TestFileSystemOptions options;
    options.zerosPast = 5000;
    options.flipByte = 7;
    options.only = only;
    return options;
}

struct LieCase {
    const char *what;
    TestFileSystemOptions options;
    std::vector<std::pair<const char *, bool>> files; // a name (any bytes), and whether its reads lie
};

TEST(TestFileSystem, ReadsLieAsToldEvenRightAfterTheWriteAndNothingElseDoes)
{
    const std::vector<LieCase> cases = {
        {"both lies, every file", lyingAbout(""), {{"a.bmp", true}, {"b.jpg", true}}},
        {"both lies, only .jpg",
         lyingAbout(".jpg"),
         {{"a.jpg", true}, {"a.bmp", false}, {"a.jpg.bmp", false}, {"\xff\xfe.jpg", true}}},
    };
    for (const LieCase &c : cases) {
        TestFileSystem fs(c.options);
        if (!fs.mounted()) GTEST_SKIP() << fs.skipReason();
        for (const auto &[name, lies] : c.files) {
            SCOPED_TRACE(std::string(c.what) + ": " + name);
            // Whole pages: the kernel keeps a page in its cache after a write only when the write filled it.
            const std::vector<std::uint8_t> truth = nonZero(3 * 4096, static_cast<std::uint8_t>(name[0]));
            const std::vector<std::uint8_t> told = lies ? toldOf(truth, c.options) : truth;
            // Written and read back through one descriptor: were the kernel's page cache between the
            // program and the server, this read would give the written bytes whatever the server says.
            const UniqueFd fd(::open(fs.file(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            ASSERT_TRUE(fd) << std::strerror(errno);
            ASSERT_EQ(::pwrite(fd.get(), truth.data(), truth.size(), 0), static_cast<ssize_t>(truth.size()));
            EXPECT_TRUE(sameBytes(readAt(fd.get(), truth.size() + 10, 0), told));
            // A read from an offset, over the flipped byte and into the zeros.
            EXPECT_TRUE(sameBytes(readAt(fd.get(), 4996, 5), {told.begin() + 5, told.begin() + 5001}));
            EXPECT_TRUE(sameBytes(readBytes(fs.file(name)), told));
            EXPECT_TRUE(sameBytes(readBytes(fs.backing() + "/" + name), truth));

            // Without coarse times stat is the backing file's own.
            const struct stat mounted = statOf(fs.file(name));
            const struct stat backing = statOf(fs.backing() + "/" + name);
            EXPECT_EQ(mounted.st_ino, backing.st_ino);
            EXPECT_EQ(mounted.st_size, backing.st_size);
            EXPECT_TRUE(sameTime(mounted.st_mtim, backing.st_mtim));
            EXPECT_TRUE(sameTime(mounted.st_ctim, backing.st_ctim));
            // Changed in the backing folder, as a test changes a source underneath a run, the file shows it
            // at once: the kernel keeps no attributes of its own.
            std::ofstream(fs.backing() + "/" + name, std::ios::app) << "more";
            EXPECT_EQ(statOf(fs.file(name)).st_size, statOf(fs.backing() + "/" + name).st_size);
        }
    }
}

void rewriteInPlace(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd) << path << ": " << std::strerror(errno);
    ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}

std::int64_t evenSecondOf(const timespec &time)
{
    return time.tv_sec - ((time.tv_sec % 2) + 2) % 2;
}

TEST(TestFileSystem, CoarseTimesMakeARewriteInPlaceOfTheSameSizeLookUnchanged)
{
    TestFileSystemOptions options;
    options.coarseTimes = true;
    TestFileSystem fs(options);
    if (!fs.mounted()) GTEST_SKIP() << fs.skipReason();
    const std::string path = fs.file("a.jpg");
    const std::string backingPath = fs.backing() + "/a.jpg";
    for (int attempt = 1;; ++attempt) {
        rewriteInPlace(path, nonZero(64, 1));
        const struct stat before = statOf(path);
        const struct stat backingBefore = statOf(backingPath);
        // Long enough for the backing disk's own times to tell the two writes apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rewriteInPlace(path, nonZero(64, 2));
        const struct stat after = statOf(path);
        const struct stat backingAfter = statOf(backingPath);
        // Two writes on both sides of an even second differ on FAT too; that is seldom, so try again.
        if (evenSecondOf(backingBefore.st_ctim) != evenSecondOf(backingAfter.st_ctim) && attempt < 3)
            continue;

        ASSERT_FALSE(sameTime(backingBefore.st_mtim, backingAfter.st_mtim));
        EXPECT_EQ(readBytes(path), nonZero(64, 2));
        EXPECT_TRUE(sameTime(before.st_mtim, after.st_mtim));
        EXPECT_TRUE(sameTime(before.st_ctim, after.st_ctim));
        EXPECT_EQ(before.st_size, after.st_size);
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(after.st_ino, backingAfter.st_ino);
        for (const timespec &time : {after.st_mtim, after.st_ctim, after.st_atim}) {
            EXPECT_EQ(time.tv_nsec, 0);
            EXPECT_EQ(time.tv_sec % 2, 0);
        }
        EXPECT_EQ(after.st_mtim.tv_sec, evenSecondOf(backingAfter.st_mtim));
        return;
    }
}

enum class Then { Close, SyncAndClose };

void writeThrough(const std::string &path, const std::string &bytes, Then then)
{
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd) << path << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (then == Then::SyncAndClose) {
        ASSERT_EQ(::fsync(fd.get()), 0) << std::strerror(errno);
    }
}

TEST(TestFileSystem, RecordsTheCallsThatPutFilesOnTheDiskInTheirOrder)
{
    TempDir dir;
    TestFileSystemOptions options;
    options.record = dir.file("calls");
    TestFileSystem fs(options);
    if (!fs.mounted()) GTEST_SKIP() << fs.skipReason();
    ASSERT_EQ(::mkdir(fs.file("src").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(fs.file("out").c_str(), 0755), 0);
    writeThrough(fs.file("src/a.bmp"), "BM!", Then::Close);
    writeThrough(fs.file("out/.a.part"), "JPEG!", Then::SyncAndClose);
    ASSERT_EQ(::rename(fs.file("out/.a.part").c_str(), fs.file("out/a.jpg").c_str()), 0);
    {
        const UniqueFd folder(::open(fs.file("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::fsync(folder.get()), 0) << std::strerror(errno);
    }
    ASSERT_EQ(::unlink(fs.file("src/a.bmp").c_str()), 0);

    // A release is sent after close() has returned and may come later; the rest is in the caller's order.
    std::vector<std::string> calls;
    for (const std::string &line : fs.recorded()) {
        if (!line.starts_with("release ")) calls.push_back(line);
    }
    EXPECT_EQ(calls,
              (std::vector<std::string>{"create /src/a.bmp", "write /src/a.bmp 0 3", "flush /src/a.bmp",
                                        "create /out/.a.part", "write /out/.a.part 0 5", "fsync /out/.a.part",
                                        "flush /out/.a.part", "rename /out/.a.part /out/a.jpg",
                                        "fsyncdir /out", "unlink /src/a.bmp"}));
}

// Whether /proc/self/mounts lists a mount at `path`.
bool listedAsMount(const std::string &path)
{
    std::ifstream mounts("/proc/self/mounts");
    std::string device;
    std::string point;
    std::string rest;
    while (mounts >> device >> point && std::getline(mounts, rest)) {
        if (point == path) return true;
    }
    return false;
}

// Whether `pid` is a process that still runs; a zombie no init has reaped yet has ended.
bool stillRuns(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(TestFileSystem, LeavesNoMountAndNoServerBehindEvenWithAFileStillOpenOnIt)
{
    enum class AtTheEnd { Idle, FileOpen };
    for (const AtTheEnd end : {AtTheEnd::Idle, AtTheEnd::FileOpen}) {
        SCOPED_TRACE(end == AtTheEnd::Idle ? "idle" : "a file still open");
        UniqueFd held; // outlives the file system, as a test's leftover descriptor would
        std::string mountPoint;
        pid_t server = -1;
        {
            TestFileSystem fs;
            if (!fs.mounted()) GTEST_SKIP() << fs.skipReason();
            mountPoint = fs.path();
            server = fs.serverPid();
            ASSERT_TRUE(listedAsMount(mountPoint));
            if (end == AtTheEnd::FileOpen) {
                writeBytes(fs.file("a.jpg"), {1, 2, 3});
                held = UniqueFd(::open(fs.file("a.jpg").c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_TRUE(held);
            }
        }
        EXPECT_FALSE(listedAsMount(mountPoint));
        // Reaped: no child of ours has that id any more.
        const pid_t reaped = ::waitpid(server, nullptr, WNOHANG);
        const int error = errno;
        EXPECT_EQ(reaped, -1);
        EXPECT_EQ(error, ECHILD);
        EXPECT_FALSE(stillRuns(server));
        EXPECT_FALSE(fileExists(mountPoint));
    }
}

// In a child: mounts, writes "<server pid> <mount point>" (or "-1 <why not>") to `report` and is killed
// before any destructor runs, as a test is that crashes or that ctest kills at its timeout.
[[noreturn]] void mountAndDie(int report)
{
    // A test of the program's own signal handling may leave SIGTERM ignored and blocked; the server must
    // still get it.
    ::signal(SIGTERM, SIG_IGN);
    sigset_t term;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
    std::optional<TestFileSystem> fs; // still alive at the kill
    std::string message;
    try {
        fs.emplace();
        message =
            fs->mounted() ? std::to_string(fs->serverPid()) + " " + fs->path() : "-1 " + fs->skipReason();
    } catch (const std::exception &error) {
        message = std::string("-2 ") + error.what();
    }
    (void)!::write(report, message.data(), message.size());
    if (fs && fs->mounted()) ::raise(SIGKILL);
    ::_exit(0);
}

TEST(TestFileSystem, UnmountsWhenTheTestProcessDiesWithoutUnwinding)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd reading(ends[0]);
    UniqueFd writing(ends[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) mountAndDie(writing.get());
    writing.close();
    std::string message;
    char buffer[4096];
    for (ssize_t got; (got = ::read(reading.get(), buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(got));
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    std::istringstream words(message);
    pid_t server = 0;
    std::string mountPoint;
    words >> server >> std::ws;
    std::getline(words, mountPoint);
    if (server == -1) GTEST_SKIP() << mountPoint;
    ASSERT_GT(server, 0) << message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((listedAsMount(mountPoint) || stillRuns(server)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(listedAsMount(mountPoint));
    EXPECT_FALSE(stillRuns(server));
    if (stillRuns(server)) ::kill(server, SIGKILL); // not to leave behind what the test found
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    // The dead test's folder, which nothing removed.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(mountPoint).parent_path(), ignored);
}

} // namespace
