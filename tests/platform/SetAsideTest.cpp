// The set-aside folder: only one of this user's alone is taken, and no move replaces what is at a name.
#include "platform/SetAside.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

TEST(SetAside, TakesOnlyAFolderOfThisUsersAloneNeverThroughALink)
{
    struct Case {
        const char *what;
        std::function<void(const TempDir &)> lay;
        bool taken;
    };
    // Each case lays out kSetAsideFolder in a fresh directory: absent, a 0700 folder, a folder
    // opened to everyone by 0777, a symbolic link to a 0700 folder, or a regular file; only the
    // first two may be taken.
    const Case cases[] = {
        {"none yet: it is made", [](const TempDir &) {}, true},
        {"one of this user's", [](const TempDir &t) { ::mkdir(t.file(kSetAsideFolder).c_str(), 0700); },
         true},
        {"one that others may enter",
         [](const TempDir &t) {
             ::mkdir(t.file(kSetAsideFolder).c_str(), 0700);
             ::chmod(t.file(kSetAsideFolder).c_str(), 0777);
         },
         false},
        {"a link to a folder of this user's",
         [](const TempDir &t) {
             ::mkdir(t.file("elsewhere").c_str(), 0700);
             ::symlink("elsewhere", t.file(kSetAsideFolder).c_str());
         },
         false},
        {"a file", [](const TempDir &t) { writeBytes(t.file(kSetAsideFolder), {1}); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        c.lay(temp);
        // The folder is looked up relative to this descriptor, which is closed right after, so the
        // returned descriptor must stand on its own.
        const int folder = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const SetAsideFolder aside = openSetAsideFolder(folder);
        ::close(folder);
        // A taken folder has a valid fd and a zero error; a refused one has no fd and a nonzero
        // error, and its reason is printed on mismatch.
        EXPECT_EQ(static_cast<bool>(aside.fd), c.taken) << aside.reason;
        EXPECT_EQ(aside.error != 0, !c.taken);
    }
}

TEST(SetAside, AMoveNeverReplacesWhatIsAtTheName)
{
    TempDir temp;
    ::mkdir(temp.file("to").c_str(), 0700);
    writeBytes(temp.file("a"), {'1'});
    writeBytes(temp.file("to/a"), {'2'});
    const int from = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int to = ::open(temp.file("to").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    // With to/a present the move reports EEXIST and to/a keeps '2'; once it is removed the same
    // move returns 0, brings '1' across and leaves nothing at a.
    EXPECT_EQ(moveWithoutReplacing(from, "a", to), EEXIST);
    EXPECT_EQ(readBytes(temp.file("to/a")), std::vector<std::uint8_t>{'2'});
    ::unlink(temp.file("to/a").c_str());
    EXPECT_EQ(moveWithoutReplacing(from, "a", to), 0);
    EXPECT_EQ(readBytes(temp.file("to/a")), std::vector<std::uint8_t>{'1'});
    EXPECT_FALSE(fileExists(temp.file("a")));
    ::close(from);
    ::close(to);
}
