// Which disks are told apart by their file system's magic number, and how messages name them.
#include "platform/DiskKind.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

namespace {

TEST(DiskKind, TellsNetworkAndFuseDisksByTheirMagicNumber)
{
    // Each case pairs a raw file-system type value with the kind diskKindOfType must return and
    // the text diskKindName must give for that kind; nullptr marks a kind that has no name.
    struct Case {
        unsigned long type;
        DiskKind kind;
        const char *name;
    };
    const Case cases[] = {
        {0x6969, DiskKind::Nfs, "NFS"},         {0x517B, DiskKind::Smb, "SMB"},
        {0xFF534D42, DiskKind::Smb, "SMB"},     {0xFE534D42, DiskKind::Smb, "SMB"},
        {0x65735546, DiskKind::Fuse, "FUSE"},   {0xEF53, DiskKind::Other, nullptr},     // ext4
        {0x01021994, DiskKind::Other, nullptr}, {0x58465342, DiskKind::Other, nullptr}, // tmpfs, XFS
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type));
        EXPECT_EQ(diskKindOfType(c.type), c.kind);
        const char *name = diskKindName(c.kind);
        // Both sides become strings, with "none" standing for a null pointer, so a missing name
        // and a wrong name both fail showing readable text rather than raw pointers.
        EXPECT_EQ(name ? std::string(name) : std::string("none"), c.name ? c.name : "none");
    }
}

TEST(DiskKind, ADescriptorThatCannotBeExaminedIsNoNetworkDisk)
{
    // -1 is no descriptor, so examining it fails; the expected answer is Other rather than an
    // exception.
    EXPECT_EQ(diskKindOf(-1), DiskKind::Other);
}

} // namespace
