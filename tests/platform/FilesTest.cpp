// Opening sources, whole-file reads and writes, full paths and the failures' messages, on a real file system.
#include "platform/Files.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"
#include "tests/support/WholeFile.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <set>

namespace {

// Builds one span per part, viewing the part's bytes without copying them, so the spans are valid
// only while parts lives unchanged.
std::vector<std::span<const std::uint8_t>> piecesOf(const std::vector<std::vector<std::uint8_t>> &parts)
{
    return {parts.begin(), parts.end()};
}

// The i / 251 term shifts the pattern every 251 bytes, so it never repeats at a period of 256:
// byte 0 is 0, but byte 256 is (1792 + 1) mod 256 = 1. A read that comes back shifted by a whole
// block therefore does not match.
std::vector<std::uint8_t> counting(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Expected messages for relative paths are built on this folder, since the code under test makes
// them absolute from it.
std::string workingFolder()
{
    return std::filesystem::current_path().string();
}

// The bytes of an opened file up to the size it had when it was opened, as the bitmap reader reads them.
std::vector<std::uint8_t> bytesOf(const OpenedFile &file)
{
    // The buffer is sized from the size recorded in the identity when the file was opened, not
    // from the file's current size.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.identity.size));
    // The count readAt returns becomes the length, so a short read gives fewer bytes rather than
    // trailing zeros.
    bytes.resize(readAt(file.fd.get(), 0, bytes.data(), bytes.size()));
    return bytes;
}

TEST(OpenRegularFile, ReadsEveryByteWhateverTheSize)
{
    TempDir dir;
    // The sizes cover an empty file, a single byte, an exact power of two and a large uneven size.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{300001}}) {
        const std::string path = dir.file("f" + std::to_string(size));
        writeBytes(path, counting(size));
        // Each size has its own file name, so no size's file replaces another's before it is read.
        EXPECT_EQ(bytesOf(openRegularFile(path)), counting(size)) << size;
    }
}

TEST(OpenRegularFile, ReadsNothingBeyondTheSizeTheFileHadWhenItWasOpened)
{
    // /proc files claim a size of 0 whatever they hold: read as they claim, they are empty.
    EXPECT_TRUE(bytesOf(openRegularFile("/proc/self/status")).empty());
}

TEST(OpenRegularFile, RefusesAtOnceWhatIsNotARegularFile)
{
    TempDir dir;
    const std::string fifo = dir.file("p.bmp");
    // ASSERT stops the test if the FIFO cannot be made, so the loop never tests a missing name
    // instead of a FIFO.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const std::string link = dir.file("zero.bmp");
    // The link leads to a character device, so the check must look at what the link reaches, while
    // the message still names the link's own path.
    ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
    // A FIFO without a writer would block an ordinary open for ever; /dev/zero never ends.
    for (const std::string &path : {fifo, link, std::string("/dev/null")}) {
        try {
            // Each of the three paths must throw; reaching the next line means the open succeeded.
            openRegularFile(path);
            ADD_FAILURE() << path << " was opened";
        } catch (const EFOpenError &error) {
            EXPECT_EQ(error.message(), "Cannot open file \"" + path + "\". Not a regular file");
        }
    }
}

TEST(OpenRegularFile, KnowsTheFileItOpenedAndSeesEveryChangeToIt)
{
    TempDir dir;
    const std::string path = dir.file("a.bmp");
    writeBytes(path, counting(100));
    const OpenedFile opened = openRegularFile(path);
    EXPECT_EQ(bytesOf(opened), counting(100));
    // Identity taken from the path, following links, must equal the identity recorded by the open,
    // so both describe one file in the same terms.
    EXPECT_EQ(identityOf(path, Links::Follow), opened.identity);

    struct Change {
        const char *what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"appended to", [&] { writeBytes(path, counting(101)); }},
        {"replaced by a copy",
         [&] {
             writeBytes(dir.file("new"), counting(100));
             std::filesystem::rename(dir.file("new"), path);
         }},
        {"touched",
         [&] {
             // The first entry sets the access time to now, the second sets the modification time
             // to 12345 seconds and 0 nanoseconds; size, bytes and inode stay, so the identity
             // must change on a change of times alone.
             const timespec times[2] = {{0, UTIME_NOW}, {12345, 0}};
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        // The identity is taken afresh before each change, so each change is judged against the
        // state the previous one left.
        const FileIdentity before = openRegularFile(path).identity;
        change.make();
        // Appending changes the size; the copy has the same 100 bytes but is a new file at the
        // name; touching changes only the times.
        EXPECT_NE(identityOf(path, Links::Follow), before);
    }
}

TEST(OpenRegularFile, MissingFileOrFolderFailsWithTheFullPathAndTheReason)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    struct Case {
        std::string path;
        std::string message;
    };
    // The second case shows that sub/.. is folded away in the message, and the fourth that a
    // relative path is made absolute from the working folder.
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
            openRegularFile(c.path);
            ADD_FAILURE() << c.path << " was opened";
        } catch (const EFOpenError &error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(OpenRegularFile, UnreadableFileFailsWithPermissionDeniedAlsoWhenTheTestsRunAsRoot)
{
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755); // so that only the file's own permissions stand in the way
    const std::string path = dir.file("locked.bmp");
    writeBytes(path, {1, 2, 3});
    ::chmod(path.c_str(), 0);
    // A readable file beside the locked one proves in the child that opening still works after
    // rights are dropped, so Permission denied can only come from the locked file's own mode.
    writeBytes(dir.file("open.bmp"), {4, 5, 6});
    // Root opens every file: the attempt runs as an unprivileged user, nobody (65534), in a child.
    const int status = exitStatusOfChild([&] {
        // Rights are dropped only when running as root; groups are cleared and the group set
        // before the user, since once the user is unprivileged setgid would be refused.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 4;
        try {
            // A readable file of 3 bytes must open with size 3; anything else returns 5.
            if (openRegularFile(dir.file("open.bmp")).identity.size != 3) return 5;
        } catch (...) {
            return 5;
        }
        try {
            openRegularFile(path);
            return 1;
        } catch (const EFOpenError &error) {
            // Only an EFOpenError with exactly this message counts as success.
            return error.message() == "Cannot open file \"" + path + "\". Permission denied" ? 0 : 2;
        } catch (...) {
            return 3;
        }
    });
    // Each exit status maps to one way the child failed, as listed in the message.
    EXPECT_EQ(status, 0) << "1: opened, 2: wrong message, 3: other failure, 4: rights not dropped, 5: the "
                            "readable file not opened";
}

// Every name in the folder: a write leaves nothing beside the file it was asked for.
std::set<std::string> namesIn(const std::string &folder)
{
    // directory_iterator lists every entry except . and .., hidden names included, so a temporary
    // whose name starts with a dot still shows.
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(WriteWholeFile, WritesThePiecesAsOneStreamInPlaceOfAnExistingFile)
{
    TempDir dir;
    const std::string path = dir.file("out.jpg");
    writeBytes(path, counting(5000));
    ::chmod(path.c_str(), 0640);

    // An empty part in the middle must add no bytes, and a part of 70000 bytes is larger than the
    // 5000-byte file being replaced.
    const std::vector<std::vector<std::uint8_t>> parts = {counting(10), {}, counting(70000), {0xFF, 0xD9}};
    writeWholeFile(path, piecesOf(parts));
    std::vector<std::uint8_t> expected;
    for (const auto &part : parts)
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(readBytes(path), expected);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u); // a replaced file keeps its permissions

    // Writing no pieces still leaves a file at the name, now empty, and no other entry in the
    // folder.
    writeWholeFile(path, {});
    EXPECT_TRUE(fileExists(path));
    EXPECT_TRUE(readBytes(path).empty());
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"out.jpg"});
}

TEST(WriteWholeFile, WritesMorePiecesThanOneCallTakes)
{
    TempDir dir;
    std::vector<std::vector<std::uint8_t>> parts;
    std::vector<std::uint8_t> expected;
    // Sizes cycle 0, 1, 2, 3, 4, giving 40 rounds of 10 bytes, 400 bytes in all, many of them from
    // empty parts.
    for (int i = 0; i < 200; ++i) {
        parts.push_back(counting(static_cast<std::size_t>(i % 5)));
        expected.insert(expected.end(), parts.back().begin(), parts.back().end());
    }
    writeWholeFile(dir.file("many.jpg"), piecesOf(parts));
    EXPECT_EQ(readBytes(dir.file("many.jpg")), expected);
}

TEST(WriteWholeFile, ReplacesALinkAtTheNameAndNeverWritesThroughIt)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("outside"));
    writeBytes(dir.file("outside/secret.txt"), {7, 7, 7});
    const std::vector<std::vector<std::uint8_t>> parts = {counting(64)};
    struct Case {
        const char *what;
        std::function<void(const std::string &name)> place;
    };
    // Each placement puts a different kind of entry at the name before the write; the write must
    // replace the entry itself and leave what it points to alone.
    const Case cases[] = {
        {"a link to a file",
         [&](const std::string &n) { ::symlink(dir.file("outside/secret.txt").c_str(), n.c_str()); }},
        {"a dangling link",
         [&](const std::string &n) { ::symlink(dir.file("outside/new.txt").c_str(), n.c_str()); }},
        {"a hard link",
         [&](const std::string &n) { ::link(dir.file("outside/secret.txt").c_str(), n.c_str()); }},
        {"a link to a device", [&](const std::string &n) { ::symlink("/dev/full", n.c_str()); }},
        {"a link to a folder",
         [&](const std::string &n) { ::symlink(dir.file("outside").c_str(), n.c_str()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("a.jpg");
        c.place(path);
        writeWholeFile(path, piecesOf(parts));
        struct stat info {};
        // lstat rather than stat, so a link still at the name shows up as a link and fails
        // S_ISREG.
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(readBytes(path), counting(64));
        // The linked file keeps its three bytes, which fails if the write followed the link or,
        // for the hard link, wrote into the shared file.
        EXPECT_EQ(readBytes(dir.file("outside/secret.txt")), (std::vector<std::uint8_t>{7, 7, 7}));
        // No new entry appears in outside, which the dangling link would create if it were
        // followed.
        EXPECT_EQ(namesIn(dir.file("outside")), std::set<std::string>{"secret.txt"});
        // The name is cleared so each case places its own entry on a free name.
        std::filesystem::remove(path);
    }
}

TEST(WriteWholeFile, RefusalsNameTheFileAndLeaveWhatIsThereUnchanged)
{
    TempDir dir;
    // A folder at the target name makes the write refuse with Is a directory.
    std::filesystem::create_directory(dir.file("taken.jpg"));
    writeBytes(dir.file("old.jpg"), {9, 9, 9});
    ::chmod(dir.file("old.jpg").c_str(), 0444); // refused also for root, who could write it
    ASSERT_EQ(::mkfifo(dir.file("fifo.jpg").c_str(), 0666), 0);
    const std::vector<std::vector<std::uint8_t>> parts = {{1}};
    struct Case {
        std::string path;
        std::string reason;
    };
    // The first case has no parent folder; the last is a FIFO, which must be refused without
    // writing to it.
    const Case cases[] = {
        {dir.file("gone/a.jpg"), "No such file or directory"},
        {dir.file("taken.jpg"), "Is a directory"},
        {dir.file("old.jpg"), "Permission denied"},
        {dir.file("fifo.jpg"), "Not a regular file"},
    };
    // Names are taken before the refusals so that any temporary a refused write leaves behind
    // shows up as a difference.
    const std::set<std::string> before = namesIn(dir.path());
    for (const Case &c : cases) {
        try {
            writeWholeFile(c.path, piecesOf(parts));
            ADD_FAILURE() << c.path << " was written";
        } catch (const EFCreateError &error) {
            EXPECT_EQ(error.message(), "Cannot create file \"" + c.path + "\". " + c.reason);
        }
    }
    EXPECT_EQ(namesIn(dir.path()), before);
    EXPECT_EQ(readBytes(dir.file("old.jpg")), (std::vector<std::uint8_t>{9, 9, 9}));
}

// The limit applies to the whole process, so the write runs in a child that reports by exit status.
int writeInChildUnderFileSizeLimit(const std::string &path, rlim_t limitBytes,
                                   const std::vector<std::vector<std::uint8_t>> &parts)
{
    return exitStatusOfChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past this limit fails with EFBIG instead of ending the
        // child by signal.
        const rlimit limit{limitBytes, limitBytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            writeWholeFile(path, piecesOf(parts));
        } catch (const EWriteError &error) {
            // Success means the failure is reported as a write error carrying EFBIG, not as an
            // open or create error.
            return error.message() == "Stream write error" && error.errorCode() == EFBIG ? 0 : 2;
        } catch (...) {
            return 3;
        }
        // Reaching here means the write finished in spite of the limit.
        return 1;
    });
}

TEST(WriteWholeFile, AWriteThatRunsOutOfRoomLeavesThePreviousFileWholeAndNoTemporary)
{
    TempDir dir;
    const std::string path = dir.file("big.jpg");
    // 6000 bytes in all against a 4096-byte limit, so the write fails partway through.
    const std::vector<std::vector<std::uint8_t>> parts = {counting(3000), counting(3000)};
    EXPECT_EQ(writeInChildUnderFileSizeLimit(path, 4096, parts), 0)
        << "1: written, 2: wrong message or reason, 3: other failure";
    // No file existed before, and the failed write must not leave a partial one at the name.
    EXPECT_FALSE(fileExists(path));

    writeBytes(path, counting(10));
    // The second round has a 10-byte file in place, which must survive the failed write unchanged.
    EXPECT_EQ(writeInChildUnderFileSizeLimit(path, 4096, parts), 0);
    EXPECT_EQ(readBytes(path), counting(10));
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"big.jpg"});
}

TEST(WriteWholeFile, AKillAtAnyMomentLeavesTheOldFileOrTheNewOneWhole)
{
    TempDir dir;
    const std::string path = dir.file("a.jpg");
    const std::vector<std::uint8_t> old = counting(1000);
    const std::vector<std::vector<std::uint8_t>> parts(64, counting(256 * 1024)); // 16 MiB
    std::vector<std::uint8_t> whole;
    for (const auto &part : parts)
        whole.insert(whole.end(), part.begin(), part.end());
    // Twelve attempts kill the writer at different moments, each starting from the old 1000-byte
    // file.
    for (int attempt = 0; attempt < 12; ++attempt) {
        writeBytes(path, old);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child only leaves the endless loop by being killed.
        if (child == 0) {
            for (;;)
                writeWholeFile(path, piecesOf(parts));
        }
        ::usleep(static_cast<useconds_t>(2000 + attempt * 7919 % 40000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The delay before the kill was 2000 + (attempt * 7919) % 40000 microseconds, since * and
        // % bind left to right: attempt 1 waits 9919, attempt 6 waits 2000 + 7514 = 9514, so kills
        // land at scattered points of the writes.
        const std::vector<std::uint8_t> now = readBytes(path);
        // Only the old contents or the full 16 MiB are allowed; any other length means a partial
        // file became visible at the name.
        EXPECT_TRUE(now == old || now == whole) << "a file of " << now.size() << " bytes";
        for (const std::string &name : namesIn(dir.path())) {
            if (name == "a.jpg") continue;
            // A killed process cannot clean up: what it leaves is recognisable, and no folder scan lists it.
            EXPECT_EQ(name.rfind(".kelvor-", 0), 0u) << name;
            // Leftovers must also end in .part, so both the prefix and the suffix mark them.
            EXPECT_EQ(name.substr(name.size() - 5), ".part") << name;
            // Leftovers are removed so each attempt checks only what its own kill left.
            std::filesystem::remove(dir.file(name));
        }
    }
}

TEST(ReplacingFile, AnUncommittedFileLeavesNoTraceAndOpenOnesCanBeRemovedAtOnce)
{
    TempDir dir;
    writeBytes(dir.file("a.jpg"), {5});
    const UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY));
    const std::vector<std::vector<std::uint8_t>> parts = {counting(10)};
    {
        // The ReplacingFile writes into a temporary beside a.jpg until committed.
        ReplacingFile file(folder.get(), "a.jpg", dir.file("a.jpg"));
        file.write(piecesOf(parts));
        // Two entries: the original a.jpg and the temporary holding the new bytes.
        EXPECT_EQ(namesIn(dir.path()).size(), 2u);
    }
    // Leaving the block without committing removes the temporary and keeps the old a.jpg.
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"a.jpg"});
    // Ending at once ends the process: it runs in a child.
    const int status = exitStatusOfChild([&] {
        ReplacingFile file(folder.get(), "a.jpg", dir.file("a.jpg"));
        file.write(piecesOf(parts));
        // A missing temporary returns 1, which differs from the expected 7.
        if (namesIn(dir.path()).size() != 2) return 1;
        removeOpenTemporariesAndExit(7);
    });
    EXPECT_EQ(status, 7);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"a.jpg"});
    // The exit removes the temporary without committing it, so a.jpg still holds its single old
    // byte.
    EXPECT_EQ(readBytes(dir.file("a.jpg")), std::vector<std::uint8_t>{5});
}

TEST(OutputFolder, MakesFoldersBelowTheRootButFollowsNoLinkThere)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    std::filesystem::create_directory(dir.file("elsewhere"));
    ::symlink(dir.file("elsewhere").c_str(), dir.file("out/linked").c_str());
    ::symlink(dir.file("out").c_str(), dir.file("root-link").c_str());

    // Missing folders below the root are made by default, and a valid fd means the deepest one was
    // opened.
    EXPECT_TRUE(openOutputFolder(dir.file("out"), dir.file("out/new/deeper")).fd);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("out/new/deeper")));
    // The root is the user's own choice, a link or not.
    EXPECT_TRUE(openOutputFolder(dir.file("root-link"), dir.file("root-link")).fd);

    // A link inside the root is refused even though it leads to a real folder.
    const OutputFolder linked = openOutputFolder(dir.file("out"), dir.file("out/linked/sub"));
    EXPECT_FALSE(linked.fd);
    EXPECT_EQ(linked.reason,
              "The folder \"" + dir.file("out/linked") + "\" is a symbolic link, not followed");
    // Nothing was made inside the link's target.
    EXPECT_TRUE(namesIn(dir.file("elsewhere")).empty());

    // In Report mode a missing folder yields no fd and error 0, and the folder is not made.
    const OutputFolder planned =
        openOutputFolder(dir.file("out"), dir.file("out/later"), MissingFolders::Report);
    EXPECT_FALSE(planned.fd);
    EXPECT_EQ(planned.error, 0);
    EXPECT_FALSE(fileExists(dir.file("out/later")));
    // A missing root is reported with a nonzero error rather than made.
    EXPECT_NE(openOutputFolder(dir.file("none"), dir.file("none")).error, 0);
}

TEST(RemoveFile, RemovesFilesButNeverFolders)
{
    TempDir dir;
    writeBytes(dir.file("a.bmp"), {1});
    std::filesystem::create_directory(dir.file("sub.bmp"));
    // removeFile returns 0 on success and an errno value on failure, without throwing.
    EXPECT_EQ(removeFile(dir.file("a.bmp")), 0);
    EXPECT_FALSE(fileExists(dir.file("a.bmp")));
    EXPECT_EQ(removeFile(dir.file("a.bmp")), ENOENT);
    // A folder is refused with EISDIR and stays in place.
    EXPECT_EQ(removeFile(dir.file("sub.bmp")), EISDIR);
    EXPECT_TRUE(fileExists(dir.file("sub.bmp")));
}

TEST(FullPath, FoldsDotsAndRepeatedSlashesWithoutResolvingLinks)
{
    const std::string here = workingFolder();
    struct Case {
        std::string path;
        std::string full;
    };
    // An empty path stays empty, a trailing slash is kept, and .. above the root stays at the
    // root.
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
    EXPECT_EQ(EFOpenError("/x/a.bmp", ENOENT).message(),
              "Cannot open file \"/x/a.bmp\". No such file or directory");
    // The path in the message is folded as fullPath folds it, so /x/../a.jpg appears as /a.jpg.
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
    // In ASCII the dot is 0x2E: space, '!', ')' and '-' lie below it and get no dot, while '/',
    // digits and letters lie above and do; the bytes of a UTF-8 encoded character are at least
    // 0x80, so "转换" gets one too.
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
