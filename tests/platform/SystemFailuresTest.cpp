// The system layer's failures keep the errno value and the path beside the exact message, and its folders
// are opened through links only where asked.
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Signals.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

namespace {

TEST(SystemFailures, KeepTheErrnoValueAndThePathAsGivenBesideTheMessage)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    const std::string fifo = dir.file("p.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    struct Case {
        const char *what;
        std::string path;
        std::function<void(const std::string &)> attempt;
        int errorCode; // 0: a reason the system has no code for
    };
    const auto open = [](const std::string &path) { openRegularFile(path); };
    const auto create = [](const std::string &path) { openFolderOf(path); };
    const Case cases[] = {
        {"a missing source, spelt with ..", dir.file("sub/../missing.bmp"), open, ENOENT},
        {"a folder as the source", dir.file("sub"), open, EISDIR},
        {"a FIFO as the source", fifo, open, 0},
        {"a JPEG in a missing folder", dir.file("none/a.jpg"), create, ENOENT},
        {"a JPEG below a file", fifo + "/a.jpg", create, ENOTDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.attempt(c.path);
            ADD_FAILURE() << "no failure";
        } catch (const EFileError &error) {
            EXPECT_EQ(error.errorCode(), c.errorCode);
            EXPECT_EQ(error.path(), c.path);
            if (c.errorCode != 0) {
                EXPECT_TRUE(error.message().ends_with(systemErrorText(c.errorCode))) << error.message();
            }
        }
    }
}

TEST(OpenFolder, FollowsALinkOnlyWhereAskedAndSaysWhyItCannot)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_directory_symlink("sub", dir.file("link"));
    writeBytes(dir.file("file"), {1});
    struct Case {
        const char *name;
        Links links;
        int error;
    };
    // A link not followed is no folder: Linux answers ENOTDIR, not the ELOOP of O_NOFOLLOW alone.
    const Case cases[] = {
        {"sub", Links::DoNotFollow, 0},        {"link", Links::Follow, 0},
        {"link", Links::DoNotFollow, ENOTDIR}, {"file", Links::Follow, ENOTDIR},
        {"missing", Links::Follow, ENOENT},
    };
    const Descriptor parent = openFolder(dir.path(), Links::Follow);
    ASSERT_TRUE(parent.fd);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.links == Links::Follow ? ", followed" : ", not followed"));
        const Descriptor byPath = openFolder(dir.file(c.name), c.links);
        EXPECT_EQ(byPath.error, c.error);
        EXPECT_EQ(static_cast<bool>(byPath.fd), c.error == 0);
        // Inside a folder, a link is never followed.
        if (c.links == Links::DoNotFollow || c.error != 0) {
            EXPECT_EQ(openFolderAt(parent.fd.get(), c.name).error, c.error);
        }
    }
}

TEST(FlushFolder, FlushesAFolderHeldForItsPathOnly)
{
    TempDir dir;
    // The output folders are opened with O_PATH, and fsync of such a descriptor fails with EBADF.
    const UniqueFd pathOnly(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(pathOnly);
    EXPECT_EQ(flushFolder(pathOnly.get()), 0);
    EXPECT_EQ(flushFolder(-1), EBADF);
}

TEST(Signals, ThoseIgnoredWhenTheProgramStartedAreNotTaken)
{
    // In a child: the dispositions belong to the whole test process.
    const int status = exitStatusOfChild([] {
        ::signal(SIGHUP, SIG_IGN);
        const sigset_t set = notIgnored({SIGINT, SIGTERM, SIGHUP});
        return sigismember(&set, SIGINT) == 1 && sigismember(&set, SIGTERM) == 1 &&
                       sigismember(&set, SIGHUP) == 0
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
