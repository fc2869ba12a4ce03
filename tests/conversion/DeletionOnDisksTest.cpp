// A deleting run on disks unlike ext4, through the tests' own FUSE file system: one whose times cannot tell
// a quick rewrite, one that does not give back what it was given, and one whose whole-disk flush does not
// reach its server.
#include "conversion/ConversionRun.h"

#include "tests/conversion/RunRecorder.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TestFileSystem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Sources in src/ and JPEGs in out/, both on the mounted file system or only the JPEGs.
struct Disk {
    // OnTheDisk puts src/ on the mounted file system beside out/; Elsewhere puts src/ in a plain
    // temporary folder, so only out/ meets the disk's behaviour.
    enum class Sources { OnTheDisk, Elsewhere };

    Disk(const TestFileSystemOptions &options, Sources where) : fs(options)
    {
        // If the file system did not mount, src, out and the recorder stay empty; each test checks
        // mounted() right after construction and skips.
        if (!fs.mounted()) return;
        src = where == Sources::OnTheDisk ? fs.file("src") : elsewhere.file("src");
        out = fs.file("out");
        ::mkdir(src.c_str(), 0777);
        ::mkdir(out.c_str(), 0777);
        recorder.folder = out;
        recorder.che = true;
        // Three 40×30 sources, the size that otherPicture keeps, so a rewrite leaves the file size
        // unchanged.
        for (int i = 0; i < 3; ++i) {
            recorder.list.push_back(src + "/f" + std::to_string(i) + ".bmp");
            writeBmpFile(recorder.list.back(), gradientPicture(40, 30));
        }
    }

    // Declared before fs, so it is constructed first and destroyed last, after the file system
    // object is gone.
    TempDir elsewhere;
    TestFileSystem fs;
    std::string src;
    std::string out;
    RunRecorder recorder;
};

// The same size as gradientPicture(40, 30) gives, other pixels.
Picture otherPicture()
{
    Picture picture = gradientPicture(40, 30);
    // XOR with the nonzero 0x5A changes every byte while keeping the count, e.g. 0x00 becomes
    // 0x5A.
    for (std::uint8_t &byte : picture.bgr)
        byte = static_cast<std::uint8_t>(byte ^ 0x5A);
    return picture;
}

TestFileSystemOptions coarseTimes()
{
    TestFileSystemOptions options;
    options.coarseTimes = true;
    return options;
}

// Each case sets one of the two offsets and leaves the other empty.
TestFileSystemOptions lyingAboutJpegs(std::optional<std::uint64_t> zerosPast,
                                      std::optional<std::uint64_t> flipByte)
{
    TestFileSystemOptions options;
    options.zerosPast = zerosPast;
    options.flipByte = flipByte;
    options.only = ".jpg";
    return options;
}

// All six fields must match to the nanosecond; equality means stat alone could not tell the
// rewrite happened.
bool sameStat(const struct stat &a, const struct stat &b)
{
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

TEST(DeletionOnDisks, ASourceRewrittenWhereTimesCannotTellIsKeptByItsBytes)
{
    // A rewrite counts only when stat shows nothing of it; one that crosses the disk's two-second step
    // shows in the times, so the run is made again.
    bool conclusive = false;
    // At most five tries, stopping at the first one whose rewrite left stat unchanged.
    for (int attempt = 0; attempt < 5 && !conclusive; ++attempt) {
        Disk disk(coarseTimes(), Disk::Sources::OnTheDisk);
        if (!disk.fs.mounted()) GTEST_SKIP() << disk.fs.skipReason();
        RunRecorder &r = disk.recorder;
        const std::string rewritten = r.list[1];
        // The rewrite runs from onCompleted, so it lands after the source was converted and before
        // the deletion checks decide on it.
        r.onCompleted = [&] {
            struct stat before {
            }, after{};
            ::stat(rewritten.c_str(), &before);
            writeBmpFile(rewritten, otherPicture());
            ::stat(rewritten.c_str(), &after);
            conclusive = sameStat(before, after);
        };

        runConversion(r);

        // The outcome must hold on every attempt, whether or not stat showed the rewrite.
        EXPECT_EQ(r.deleted, (std::vector<int>{0, 2}));
        EXPECT_EQ(r.kept, (std::vector<std::pair<int, KeptReason>>{{1, KeptReason::ChangedSinceRead}}));
        EXPECT_EQ(readBytes(rewritten), bmpBytes(otherPicture()));
    }
    EXPECT_TRUE(conclusive) << "every rewrite crossed a two-second step";
}

TEST(DeletionOnDisks, ASourceStaysWhenItsJpegDoesNotReadBackAsWritten)
{
    struct Case {
        const char *what;
        TestFileSystemOptions options;
    };
    const Case cases[] = {
        {"a stick that gives zeros past what it holds", lyingAboutJpegs(600, std::nullopt)},
        {"a disk that flips a byte", lyingAboutJpegs(std::nullopt, 300)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const int jobs : {1, 2}) {
            // With the sources elsewhere, only reading the JPEGs back can go wrong.
            Disk disk(c.options, Disk::Sources::Elsewhere);
            if (!disk.fs.mounted()) GTEST_SKIP() << disk.fs.skipReason();
            RunRecorder &r = disk.recorder;

            const RunSummary summary = runConversion(r, {.jobs = jobs});

            // No source may go: all three are kept with the read-back reason, whatever the thread
            // count.
            EXPECT_TRUE(r.deleted.empty());
            ASSERT_EQ(r.kept.size(), 3u);
            for (const auto &[index, reason] : r.kept)
                EXPECT_EQ(reason, KeptReason::JpegNotAsWritten) << index;
            for (const std::string &source : r.list)
                EXPECT_TRUE(fileExists(source)) << source;
            EXPECT_EQ(summary.kept, 3);
            // Also pins the wording shown for this reason when its detail is empty.
            EXPECT_EQ(keptReasonText(KeptReason::JpegNotAsWritten, ""),
                      "its JPEG did not read back as written");
        }
    }
}

TEST(DeletionOnDisks, EveryJpegAndItsFolderReachTheServerBeforeTheFirstSourceGoes)
{
    for (const int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        Disk disk({}, Disk::Sources::OnTheDisk);
        if (!disk.fs.mounted()) GTEST_SKIP() << disk.fs.skipReason();

        runConversion(disk.recorder, {.jobs = jobs});

        EXPECT_EQ(disk.recorder.deleted, (std::vector<int>{0, 1, 2}));
        // The file system's log of calls, in the order it received them.
        const std::vector<std::string> calls = disk.fs.recorded();
        // The first unlink under /src/ marks the moment the first source went; rfind at 0 is a
        // prefix test.
        const auto firstUnlink = std::find_if(calls.begin(), calls.end(), [](const std::string &call) {
            return call.rfind("unlink /src/", 0) == 0;
        });
        ASSERT_NE(firstUnlink, calls.end());
        // Each flush must appear strictly before that unlink; std::find over the prefix returns
        // firstUnlink when the call is missing.
        for (const std::string flush :
             {"fsync /out/f0.jpg", "fsync /out/f1.jpg", "fsync /out/f2.jpg", "fsyncdir /out"})
            EXPECT_NE(std::find(calls.begin(), firstUnlink, flush), firstUnlink) << flush;
    }
}
