// The last instant of a deleting run: another program acts at each exact step of a source's last checks
// (writes, opens, renames onto the JPEG), and the source stays with the reason of the check that sees it.
#include "conversion/ConversionRun.h"
#include "conversion/RunSeams.h"

#include "platform/Leases.h"
#include "platform/SetAside.h"
#include "tests/conversion/DeletingScene.h"
#include "tests/conversion/RunRecorder.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether this disk grants the read leases the checks rely on; where it does not, the checks fall back on
// fstat, which a test of the lease cannot tell apart.
bool leasesHere(const std::string &folder)
{
    const std::string probe = folder + "/lease-probe";
    writeBytes(probe, {1});
    const UniqueFd fd(::open(probe.c_str(), O_RDONLY | O_CLOEXEC));
    const bool held = ReadLease(fd.get()).outcome() == LeaseOutcome::Held;
    ::unlink(probe.c_str());
    return held;
}

// Whether /proc/locks shows a lease being broken, as it does once a writer waits for it.
bool leaseBreaking()
{
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos)
            return true;
    return false;
}

void writeSameSizeAtTheStart(int fd)
{
    const std::uint8_t other[8] = {'B', 'M', 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(::pwrite(fd, other, sizeof other, 0), static_cast<ssize_t>(sizeof other));
}

} // namespace

TEST(LastInstant, ASourceOpenForWritingAtItsFullSizeIsKept)
{
    // A writer that set the size first and has not written yet: nothing of the file tells it, but the lease.
    DeletingScene scene;
    if (!leasesHere(scene.src)) GTEST_SKIP() << "no read leases on " << scene.src;
    UniqueFd writer;
    scene.recorder.onCompleted = [&] { writer = UniqueFd(::open(scene.listed[1].c_str(), O_WRONLY)); };

    scene.run();

    scene.expectOnlyEntry1Kept(KeptReason::OpenForWriting);
    EXPECT_EQ(keptReasonText(KeptReason::OpenForWriting, ""), "it is open for writing");
}

TEST(LastInstant, AFileRenamedOntoTheJpegAfterItsReadBackKeepsTheSource)
{
    for (const int jobs : {1, 4})
        for (const bool atSetAside : {false, true}) {
            SCOPED_TRACE(atSetAside ? "once the source is set aside" : "once its JPEG is read back");
            SCOPED_TRACE(jobs);
            DeletingScene scene(jobs);
            const std::string other = scene.temp.file("other.jpg");
            const auto swap = [&] {
                writeBytes(other, {'n', 'o', 't'});
                ASSERT_EQ(::rename(other.c_str(), (scene.out + "/f1.jpg").c_str()), 0);
            };
            scene.at(atSetAside ? LastInstantStep::SetAside : LastInstantStep::ReadBack, swap);

            scene.run();

            scene.expectOnlyEntry1Kept(KeptReason::JpegGone);
            EXPECT_EQ(readBytes(scene.out + "/f1.jpg"), (std::vector<std::uint8_t>{'n', 'o', 't'}));
        }
}

TEST(LastInstant, AWriteIntoTheHashedPartDuringTheLastChecksumKeepsTheSource)
{
    struct Case {
        const char *what;
        bool refuseLeases;
        KeptReason reason;
    };
    const Case cases[] = {
        // Without a lease the writer writes; the fstat after the checksum sees it.
        {"a disk without leases: a same-size write", true, KeptReason::ChangedSinceRead},
        // With one the writer cannot even open it: its attempt breaks the lease, seen after the checksum.
        {"a disk with leases: an open for writing by another name", false, KeptReason::OpenForWriting},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DeletingScene scene;
        if (!c.refuseLeases && !leasesHere(scene.src)) GTEST_SKIP() << "no read leases on " << scene.src;
        scene.seams.refuseLeases = c.refuseLeases;
        const std::string alias = scene.temp.file("alias.bmp");
        ASSERT_EQ(::link(scene.listed[1].c_str(), alias.c_str()), 0);
        UniqueFd writer;
        if (c.refuseLeases) writer = UniqueFd(::open(alias.c_str(), O_WRONLY));
        scene.at(LastInstantStep::Hashed, [&] {
            if (c.refuseLeases) {
                writeSameSizeAtTheStart(writer.get());
            } else {
                EXPECT_LT(::open(alias.c_str(), O_WRONLY | O_NONBLOCK), 0);
                EXPECT_EQ(errno, EWOULDBLOCK);
            }
        });

        scene.run();

        scene.expectOnlyEntry1Kept(c.reason);
    }
}

TEST(LastInstant, AWriterThatWaitsForTheLeaseGoesOnOnceTheSourceIsKept)
{
    // The break is answered at once by keeping the source, not after /proc/sys/fs/lease-break-time; the
    // signal the kernel sends the holder ends nothing.
    DeletingScene scene;
    if (!leasesHere(scene.src)) GTEST_SKIP() << "no read leases on " << scene.src;
    std::thread writer;
    std::chrono::steady_clock::duration waited{};
    scene.at(LastInstantStep::JpegLooked, [&] {
        writer = std::thread([&] {
            const auto start = std::chrono::steady_clock::now();
            const UniqueFd fd(::open((scene.src + "/.kelvor-deleting/f1.bmp").c_str(), O_WRONLY));
            waited = std::chrono::steady_clock::now() - start;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!leaseBreaking() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    });

    scene.run();
    writer.join();

    EXPECT_EQ(scene.recorder.kept,
              (std::vector<std::pair<int, KeptReason>>{{1, KeptReason::OpenForWriting}}));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST(LastInstant, ASourceWhoseNameIsTakenWhileItIsCheckedStaysSetAsideAndIsPutBackByTheNextScan)
{
    DeletingScene scene;
    const std::string aside = scene.src + "/" + kSetAsideFolder + "/f1.bmp";
    scene.at(LastInstantStep::SetAside, [&] {
        writeBytes(scene.listed[1], {'n', 'e', 'w'});
        ::unlink((scene.out + "/f1.jpg").c_str());
    });

    scene.run();

    EXPECT_EQ(scene.recorder.kept, (std::vector<std::pair<int, KeptReason>>{{1, KeptReason::LeftAside}}));
    EXPECT_EQ(scene.recorder.keptDetails, std::vector<std::string>{aside});
    EXPECT_EQ(readBytes(aside), bmpBytes(gradientPicture(8, 6)));
    EXPECT_EQ(readBytes(scene.listed[1]), (std::vector<std::uint8_t>{'n', 'e', 'w'}));

    // Once the name is free again, a scan of the folder puts the source back before it lists the folder.
    ::unlink(scene.listed[1].c_str());
    const UniqueFd folder(::open(scene.src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    putBackWhatWasSetAside(folder.get());
    EXPECT_EQ(readBytes(scene.listed[1]), bmpBytes(gradientPicture(8, 6)));
    EXPECT_FALSE(fileExists(scene.src + "/" + kSetAsideFolder));
}

TEST(LastInstant, AFileRenamedOntoTheSourcesNameDuringItsChecksIsNotWhatGoes)
{
    // What is checked is what goes: the source set aside, never the file that took its name.
    DeletingScene scene;
    const std::string other = scene.temp.file("other.bmp");
    scene.at(LastInstantStep::Hashed, [&] {
        writeBytes(other, {'n', 'e', 'w'});
        ASSERT_EQ(::rename(other.c_str(), scene.listed[1].c_str()), 0);
    });

    scene.run();

    EXPECT_EQ(scene.recorder.deleted, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(readBytes(scene.listed[1]), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    EXPECT_FALSE(fileExists(scene.src + "/" + kSetAsideFolder));
}

TEST(LastInstant, ASourceGoesAfterEveryStepInOrderAndLeavesNothingBehind)
{
    DeletingScene scene;
    std::vector<LastInstantStep> steps;
    scene.seams.step = [&](int entry, LastInstantStep step) {
        if (entry == 1) steps.push_back(step);
    };

    const RunSummary summary = scene.run();

    EXPECT_EQ(summary.end, RunSummary::End::Completed);
    EXPECT_EQ(scene.recorder.deleted, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(steps, (std::vector<LastInstantStep>{LastInstantStep::ReadBack, LastInstantStep::Opened,
                                                   LastInstantStep::Leased, LastInstantStep::SetAside,
                                                   LastInstantStep::JpegLooked, LastInstantStep::Hashed}));
    EXPECT_FALSE(fileExists(scene.src + "/" + kSetAsideFolder));
}

TEST(LastInstant, ASourceTheTrashCannotTakeStaysAtItsNameUntouched)
{
    // Never set aside and put back: a watch would take it for a new arrival at each settle time.
    DeletingScene scene;
    const std::string data = scene.temp.file("data");
    ::mkdir(data.c_str(), 0777);
    writeBytes(data + "/Trash", {'x'}); // no folder: no Trash can be had
    ASSERT_EQ(::setenv("XDG_DATA_HOME", data.c_str(), 1), 0);
    std::vector<LastInstantStep> steps;
    scene.seams.step = [&](int, LastInstantStep step) { steps.push_back(step); };
    struct stat before {};
    ASSERT_EQ(::stat(scene.listed[1].c_str(), &before), 0);
    RunOptions options;
    options.seams = &scene.seams;
    RunRequest request = scene.recorder.request(options);
    request.sources = SourcesAfterRun::Trash;

    runConversion(request, scene.recorder);

    EXPECT_EQ(scene.recorder.kept.size(), 3u);
    for (const auto &[index, reason] : scene.recorder.kept)
        EXPECT_EQ(reason, KeptReason::TrashFailed) << index;
    EXPECT_EQ(std::count(steps.begin(), steps.end(), LastInstantStep::SetAside), 0);
    struct stat after {};
    ASSERT_EQ(::stat(scene.listed[1].c_str(), &after), 0);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
}

TEST(LastInstant, OnTheDeletionsThreadsEachSourceHasItsOwnLastInstantToldInListOrder)
{
    // Forty sources on four threads: entry 1 is rewritten in place once its JPEG is read back, while the
    // other threads take the sources after it.
    DeletingScene scene(4, 40);
    scene.at(LastInstantStep::ReadBack, [&] { writeBmpFile(scene.listed[1], gradientPicture(9, 7)); });

    const RunSummary summary = scene.run();

    EXPECT_EQ(summary.end, RunSummary::End::Completed);
    std::vector<int> others;
    for (int i = 0; i < 40; ++i)
        if (i != 1) others.push_back(i);
    EXPECT_EQ(scene.recorder.deleted, others) << "told in list order";
    EXPECT_EQ(scene.recorder.kept,
              (std::vector<std::pair<int, KeptReason>>{{1, KeptReason::ChangedSinceRead}}));
    EXPECT_EQ(readBytes(scene.listed[1]), bmpBytes(gradientPicture(9, 7)));
    EXPECT_FALSE(fileExists(scene.src + "/" + kSetAsideFolder));
}

TEST(LastInstant, ASourceListedByALinkIsTheLinkThatGoesItsTargetStays)
{
    // The link is set aside for its last checks; what it points to is found from the folder it was listed
    // in, where a relative link's text leads, never from the set-aside folder.
    for (const bool relative : {true, false}) {
        SCOPED_TRACE(relative ? "a relative link" : "an absolute link");
        DeletingScene scene;
        const std::string target = scene.temp.file("target.bmp");
        writeBmpFile(target, gradientPicture(8, 6));
        ::mkdir((scene.src + "/sub").c_str(), 0777);
        const std::string link = scene.src + "/sub/f1.bmp";
        ASSERT_EQ(::symlink(relative ? "../../target.bmp" : target.c_str(), link.c_str()), 0);
        scene.recorder.list[1] = link;

        scene.run();

        EXPECT_EQ(scene.recorder.deleted, (std::vector<int>{0, 1, 2}));
        EXPECT_TRUE(scene.recorder.kept.empty());
        struct stat info {};
        EXPECT_NE(::lstat(link.c_str(), &info), 0) << "the link is gone";
        EXPECT_EQ(readBytes(target), bmpBytes(gradientPicture(8, 6))) << "its target stays";
    }
}
