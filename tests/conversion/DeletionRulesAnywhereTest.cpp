// The checksum, read-back and flush rules of a deleting run on any machine: a record whose checksum is not
// that of the bytes, and a disk taken for FUSE, stand in for the disks of the FUSE tests beside them.
#include "conversion/ConversionRun.h"
#include "conversion/RunSeams.h"
#include "conversion/SourceDeletion.h"

#include "tests/conversion/DeletingScene.h"
#include "tests/conversion/RunRecorder.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string pathOfDescriptor(int fd)
{
    // readlink does not add a terminator; the buffer is zeroed, and one byte is kept back.
    char target[PATH_MAX] = {};
    const ssize_t size =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    // Returns an empty string when the descriptor's link cannot be read.
    return size < 0 ? std::string() : std::string(target, static_cast<std::size_t>(size));
}

} // namespace

TEST(DeletionRulesAnywhere, ASourceIsKeptWhereAChecksumIsNotThatOfTheBytes)
{
    struct Case {
        const char *what;
        void (*spoil)(EntryRecord &);
        KeptReason reason;
    };
    // Flipping the lowest bit makes the recorded checksum differ from the bytes on disk without
    // touching the file.
    const Case cases[] = {
        {"the source's", [](EntryRecord &r) { r.sourceHash ^= 1; }, KeptReason::ChangedSinceRead},
        {"its JPEG's", [](EntryRecord &r) { r.jpegHash ^= 1; }, KeptReason::JpegNotAsWritten},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DeletingScene scene;
        // Only the record whose source is entry 1's is spoiled, so entries 0 and 2 go.
        scene.seams.recorded = [&](EntryRecord &record) {
            if (record.entry->source() == scene.listed[1]) c.spoil(record);
        };

        scene.run();

        scene.expectOnlyEntry1Kept(c.reason);
        // The kept source is left byte for byte as written.
        EXPECT_EQ(readBytes(scene.listed[1]), bmpBytes(gradientPicture(8, 6)));
    }
}

TEST(DeletionRulesAnywhere, OnADiskTakenForFuseEachJpegAndItsFolderAreFlushedBeforeTheFirstSourceGoes)
{
    for (const DiskKind kind : {DiskKind::Fuse, DiskKind::Other}) {
        SCOPED_TRACE(diskKindName(kind) ? diskKindName(kind) : "a local disk");
        DeletingScene scene;
        scene.seams.diskKind = kind;
        std::vector<std::string> flushed;
        // Once a deletion is recorded, the suffix makes any later flush fail the comparison below.
        scene.seams.flushedOne = [&](int fd) {
            flushed.push_back(pathOfDescriptor(fd) +
                              (scene.recorder.deleted.empty() ? "" : " after a deletion"));
        };

        scene.run();

        EXPECT_EQ(scene.recorder.deleted, (std::vector<int>{0, 1, 2}));
        // Resolved with canonical to match the resolved path that /proc/self/fd reports.
        const std::string out = std::filesystem::canonical(scene.out).string();
        const std::vector<std::string> expected = {out + "/f0.jpg", out + "/f1.jpg", out + "/f2.jpg", out};
        // Only a disk taken for FUSE flushes: the three JPEGs in order, then their folder; any
        // other kind flushes nothing.
        EXPECT_EQ(flushed, kind == DiskKind::Fuse ? expected : std::vector<std::string>{});
    }
}
