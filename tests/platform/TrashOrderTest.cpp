// The Trash's order on a file system without a free inode: the .trashinfo comes first, so where it cannot
// be made the file stays where it was and the Trash holds nothing of it.
#include "platform/Trash.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace {

// A private tmpfs of 16 inodes, so that a test can use them all up. Mounting needs root; where it
// fails, mounted() says so and nothing is unmounted.
class InodeFreeFileSystem {
public:
    InodeFreeFileSystem()
    {
        m_mounted = ::mount("tmpfs", m_folder.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                            "size=1m,nr_inodes=16,mode=0777") == 0;
    }
    ~InodeFreeFileSystem()
    {
        // The unmount is detached, so a descriptor still open does not keep it mounted. The
        // destructor body runs before m_folder's destructor, so the folder is unmounted before it
        // is removed.
        if (m_mounted) ::umount2(m_folder.path().c_str(), MNT_DETACH);
    }
    InodeFreeFileSystem(const InodeFreeFileSystem &) = delete;
    InodeFreeFileSystem &operator=(const InodeFreeFileSystem &) = delete;
    bool mounted() const { return m_mounted; }
    std::string file(const std::string &name) const { return m_folder.file(name); }

    // Takes every inode left.
    void fill() const
    {
        // Creates empty files until the first open fails, which on this tmpfs is when no inode is
        // left.
        for (int i = 0;; ++i) {
            const int fd =
                ::open(file("filler" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0) break;
            ::close(fd);
        }
    }

private:
    TempDir m_folder;
    bool m_mounted = false;
};

} // namespace

TEST(TrashOrder, WithoutAnInodeForTheTrashInfoTheFileStaysAndTheTrashHoldsNothing)
{
    const InodeFreeFileSystem disk;
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (mounting needs root)";
    const std::string trash = disk.file(".Trash-" + std::to_string(::getuid()));
    // The Trash folders and the source are made before fill, which leaves no inode to create the
    // .trashinfo with.
    std::filesystem::create_directories(trash + "/files");
    std::filesystem::create_directories(trash + "/info");
    const std::string source = disk.file("a.bmp");
    writeBytes(source, {'B', 'M', 1, 2, 3});
    disk.fill();

    const TrashOutcome outcome = moveToTrash(source, "");
    EXPECT_EQ(outcome.error, ENOSPC) << outcome.reason;
    // The exact reason names the .trashinfo path, which shows that the failure came before the
    // file was moved.
    EXPECT_EQ(outcome.reason, "cannot write " + trash + "/info/a.bmp.trashinfo: No space left on device");
    EXPECT_EQ(readBytes(source), (std::vector<std::uint8_t>{'B', 'M', 1, 2, 3}));
    EXPECT_TRUE(std::filesystem::is_empty(trash + "/files"));
    EXPECT_TRUE(std::filesystem::is_empty(trash + "/info"));
}
