// The batch command's ways of running: parallel encoding, going on past failures, keeping existing JPEGs,
// stopping on request and output folders below the root.
#include "conversion/ConversionRun.h"
#include "conversion/ParallelRun.h"

#include "tests/conversion/RunBatch.h"
#include "tests/conversion/RunRecorder.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Status = FileOutcome::Status;

// The statuses come back in the order the outcomes were recorded.
std::vector<Status> statuses(const RunRecorder &controls)
{
    std::vector<Status> result;
    for (const FileOutcome &outcome : controls.outcomes)
        result.push_back(outcome.status);
    return result;
}

} // namespace

// One sequential run is the reference; runs with 2, 3 and 8 jobs must match its calls and its JPEG
// bytes.
TEST(RunOptions, ParallelRunWritesTheSameFilesAndMakesTheSameCallsAsTheSequentialOne)
{
    const std::vector<std::string> kinds(9, "good");
    Batch sequential(kinds);
    RunRecorder expected = sequential.controls();
    runConversion(expected);

    for (const int jobs : {2, 3, 8}) {
        SCOPED_TRACE(jobs);
        Batch parallel(kinds);
        RunRecorder controls = parallel.controls();
        const RunSummary summary = runConversion(controls, {.jobs = jobs});

        EXPECT_EQ(summary.end, RunSummary::End::Completed);
        EXPECT_EQ(summary.converted, 9);
        EXPECT_EQ(controls.calls.size(), expected.calls.size());
        // Each Batch has its own temporary folder, so the last call, the launch of that folder,
        // differs between runs and is left out.
        for (std::size_t i = 0; i + 1 < controls.calls.size();
             ++i) // all but the launch, whose folder differs
            EXPECT_EQ(controls.calls[i], expected.calls[i]);
        const auto got = parallel.outputs();
        const auto want = sequential.outputs();
        ASSERT_EQ(got.size(), 9u);
        ASSERT_EQ(want.size(), 9u);
        // Both maps hold f0.jpg through f8.jpg under a single folder each, so their sorted orders
        // line up and the two iterators step through files of the same name together.
        for (auto g = got.begin(), w = want.begin(); g != got.end(); ++g, ++w)
            EXPECT_EQ(g->second, w->second) << g->first;
    }
}

// Missing entry 2 fails in list order before invalid entry 4, so the run must report f2.bmp and
// record outcomes only up to it. It is repeated three times because the timing between workers
// varies.
TEST(RunOptions, ParallelRunStopsAtTheFirstFailureInListOrder)
{
    // The "invalid" entry behind the missing one may well fail first in time.
    const std::vector<std::string> kinds{"good",    "good", "missing", "good",
                                         "invalid", "good", "good",    "good"};
    for (int attempt = 0; attempt < 3; ++attempt) {
        Batch batch(kinds);
        RunRecorder controls = batch.controls(true);
        try {
            // runRethrowing raises the run's failure; a missing source surfaces as EFOpenError.
            runRethrowing(controls, {.jobs = 3});
            ADD_FAILURE() << "the run did not fail";
        } catch (const EFOpenError &e) {
            EXPECT_NE(e.message().find("f2.bmp"), std::string::npos);
        }
        EXPECT_EQ(statuses(controls),
                  (std::vector<Status>{Status::Converted, Status::Converted, Status::Failed}));
        EXPECT_EQ(batch.outputs().size(), 2u);
        // Only the two files before the failure land; the bar stops at 2, and the list and sources
        // stay untouched even with `che` set.
        EXPECT_EQ(controls.bar.position(), 2);
        EXPECT_EQ(controls.list.size(), kinds.size());
        EXPECT_TRUE(fileExists(batch.list[0]));
    }
}

TEST(RunOptions, KeepGoingConvertsEveryOtherFileButCompletesNothing)
{
    const std::vector<std::string> kinds{"good", "missing", "good", "invalid", "good"};
    for (const int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        Batch batch(kinds);
        RunRecorder controls = batch.controls(true);

        // With KeepGoing every good file is converted and each failure is recorded in place, but
        // the summary ends Failed.
        const RunSummary summary = runConversion(controls, {.jobs = jobs, .onFailure = OnFailure::KeepGoing});

        EXPECT_EQ(summary.end, RunSummary::End::Failed);
        EXPECT_EQ(summary.converted, 3);
        EXPECT_EQ(summary.failed, 2);
        EXPECT_EQ(statuses(controls),
                  (std::vector<Status>{Status::Converted, Status::Failed, Status::Converted, Status::Failed,
                                       Status::Converted}));
        // The invalid entry's message is the bitmap loader's.
        EXPECT_EQ(controls.outcomes[3].message, "Bitmap image is not valid");
        EXPECT_EQ(batch.outputs().size(), 3u);
        // A run with a failure shows no completion, deletes nothing and keeps its list.
        EXPECT_EQ(controls.calls.back(), "position 3 (2 written)");
        EXPECT_EQ(controls.list.size(), kinds.size());
        EXPECT_TRUE(fileExists(batch.list[0]));
    }
}

// other/f0.bmp maps to out/f0.jpg, which this run's first entry wrote, so it is skipped like f1.
// That gives 2 converted and 2 skipped. Only converted sources are deleted, and both skipped
// sources stay.
TEST(RunOptions, KeepingExistingJpegsSkipsTheirSourcesAndLeavesThemInPlace)
{
    for (const int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        Batch batch({"good", "good", "good"});
        const std::string existing = batch.out + "/f1.jpg";
        writeBytes(existing, {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9});
        // A second folder with a file of the same name: its JPEG is written by the first entry of this run.
        const std::string other = batch.temp.file("other");
        ::mkdir(other.c_str(), 0777);
        writeBmpFile(other + "/f0.bmp", gradientPicture(5, 5));
        RunRecorder controls = batch.controls(true);
        controls.list.push_back(other + "/f0.bmp");
        const std::vector<std::uint8_t> before = readBytes(existing);

        const RunSummary summary = runConversion(controls, {.jobs = jobs, .existing = ExistingOutput::Keep});

        EXPECT_EQ(summary.end, RunSummary::End::Completed);
        EXPECT_EQ(summary.converted, 2);
        EXPECT_EQ(summary.skipped, 2);
        EXPECT_EQ(statuses(controls), (std::vector<Status>{Status::Converted, Status::Skipped,
                                                           Status::Converted, Status::Skipped}));
        EXPECT_EQ(readBytes(existing), before);
        EXPECT_EQ(controls.bar.position(), 4); // a skipped file counts on the bar
        EXPECT_FALSE(fileExists(batch.list[0]));
        EXPECT_TRUE(fileExists(batch.list[1]));
        EXPECT_FALSE(fileExists(batch.list[2]));
        EXPECT_TRUE(fileExists(other + "/f0.bmp"));
    }
}

// As the cases show, a file at the JPEG's name is kept only when it starts with FF D8 and ends
// with FF D9, so the four bytes of "whole" are the shortest that pass.
TEST(RunOptions, KeepingExistingJpegsConvertsAgainOnlyWhatIsNotAWholeJpeg)
{
    // What a power cut may leave at a JPEG's name renamed just before it: nothing of its data, its start
    // without its end, zeros where its first blocks never came; and the smallest file the rule takes whole.
    struct Case {
        const char *what;
        std::vector<std::uint8_t> atName;
        Status status;
    };
    const std::vector<Case> cases = {
        {"empty", {}, Status::Converted},
        {"shorter than SOI and EOI", {0xFF, 0xD8, 0xFF}, Status::Converted},
        {"no EOI", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46}, Status::Converted},
        {"no SOI", {0x00, 0x00, 0x00, 0x00, 0xFF, 0xD9}, Status::Converted},
        {"whole", {0xFF, 0xD8, 0xFF, 0xD9}, Status::Skipped},
    };
    for (const int jobs : {1, 2}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", -j " + std::to_string(jobs));
            Batch batch({"good"});
            const std::string jpeg = batch.out + "/f0.jpg";
            writeBytes(jpeg, c.atName);
            RunRecorder controls = batch.controls();

            const RunSummary summary =
                runConversion(controls, {.jobs = jobs, .existing = ExistingOutput::Keep});

            EXPECT_EQ(summary.end, RunSummary::End::Completed);
            ASSERT_EQ(statuses(controls), std::vector<Status>{c.status});
            const std::vector<std::uint8_t> now = readBytes(jpeg);
            if (c.status == Status::Skipped) {
                EXPECT_EQ(now, c.atName);
                EXPECT_EQ(controls.outcomes[0].note, "");
                continue;
            }
            // A converted entry is replaced by a real JPEG ending in FF D9 and carries a note; a
            // skipped one keeps its bytes and has no note.
            ASSERT_GT(now.size(), 100u);
            EXPECT_EQ((std::vector<std::uint8_t>(now.end() - 2, now.end())),
                      (std::vector<std::uint8_t>{0xFF, 0xD9}));
            EXPECT_EQ(controls.outcomes[0].note,
                      "the file at its JPEG's name was not a whole JPEG; it is converted again");
        }
    }
}

TEST(RunOptions, StopRequestEndsTheRunBetweenFilesAndDeletesNothing)
{
    for (const int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        Batch batch(std::vector<std::string>(6, "good"));
        RunRecorder controls = batch.controls(true);
        std::atomic<int> stop{0};
        // The stop is raised once entry 1 has finished. With two jobs a worker may already be
        // ahead, yet only two outputs may land and no source is deleted.
        controls.onFinished = [&](int index, const FileOutcome &) {
            if (index == 1) stop = 15;
        };

        const RunSummary summary = runConversion(controls, {.jobs = jobs, .stopRequest = &stop});

        EXPECT_EQ(summary.end, RunSummary::End::Interrupted);
        EXPECT_EQ(summary.converted, 2);
        EXPECT_EQ(batch.outputs().size(), 2u);
        for (const std::string &source : batch.list)
            EXPECT_TRUE(fileExists(source));
        EXPECT_EQ(controls.list.size(), 6u);
        EXPECT_EQ(controls.calls.back().rfind("position", 0), 0u); // no message, no launch
    }
}

TEST(RunOptions, StopRequestedBeforeTheRunWritesNothing)
{
    Batch batch({"good", "good"});
    RunRecorder controls = batch.controls();
    // The stop value is already set before the run, so not even the first entry is written.
    const std::atomic<int> stop{2};
    EXPECT_EQ(runConversion(controls, {.jobs = 2, .stopRequest = &stop}).end, RunSummary::End::Interrupted);
    EXPECT_TRUE(batch.outputs().empty());
}

namespace {

// Entry i goes into the folder the test gives it, below the output folder.
class TreeRecorder : public RunRecorder {
public:
    // `folders` gives one output folder per entry index; it must have at least as many elements as
    // the list.
    std::vector<std::string> folders;
    std::string outputFolderAt(int index) const override { return folders[static_cast<std::size_t>(index)]; }
};

} // namespace

// The folder "deep/er" is created below the output folder, and deleting source 1 shows the flush
// reached it.
TEST(RunOptions, CreatesFoldersBelowTheOutputFolderButNeverTheOutputFolderItself)
{
    Batch batch({"good", "good"});
    TreeRecorder controls;
    controls.list = batch.list;
    controls.folder = batch.out;
    controls.che = true;
    controls.folders = {batch.out, batch.out + "/deep/er"};

    runConversion(controls);

    EXPECT_TRUE(fileExists(batch.out + "/f0.jpg"));
    EXPECT_TRUE(fileExists(batch.out + "/deep/er/f1.jpg"));
    EXPECT_FALSE(fileExists(batch.list[1])); // the flush reached the new folders too

    // When the root is missing, making "none/sub" would need the root itself, so the run throws
    // EFCreateError and leaves the root uncreated.
    TreeRecorder missingRoot;
    missingRoot.list = {batch.temp.file("g.bmp")};
    writeBmpFile(missingRoot.list[0], gradientPicture(4, 4));
    missingRoot.folder = batch.temp.file("none");
    missingRoot.folders = {missingRoot.folder + "/sub"};
    EXPECT_THROW(runRethrowing(missingRoot), EFCreateError);
    EXPECT_FALSE(fileExists(missingRoot.folder));
}

// A stream is written at its turn, ahead of it into its folder, or ahead into memory where its folder is
// still to be made: in each place the turn refuses what a JPEG must not replace, and a replaced file keeps
// its permissions.
TEST(RunOptions, EveryJobCountRefusesAtTheTurnWhatAJpegMustNotReplace)
{
    // `sequential` holds the one-job bytes; jobs 1 runs first, so the comparison at its end checks
    // the two-job run against it.
    std::map<std::string, std::vector<std::uint8_t>> sequential;
    for (const int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        Batch batch({"good", "good", "good", "good"});
        // A read-only f0.jpg must fail with "Permission denied" and keep its bytes. A 0640 f1.jpg
        // is replaced but keeps 0640. A folder named f2.jpg fails with "Is a directory". f3 goes
        // into a folder the run must create.
        writeBytes(batch.out + "/f0.jpg", {1, 2, 3});
        ::chmod((batch.out + "/f0.jpg").c_str(), 0444);
        writeBytes(batch.out + "/f1.jpg", {4, 5, 6});
        ::chmod((batch.out + "/f1.jpg").c_str(), 0640);
        std::filesystem::create_directory(batch.out + "/f2.jpg");
        TreeRecorder controls;
        controls.list = batch.list;
        controls.folder = batch.out;
        controls.folders = {batch.out, batch.out, batch.out, batch.out + "/new"};

        runConversion(controls, {.jobs = jobs, .onFailure = OnFailure::KeepGoing});

        EXPECT_EQ(statuses(controls), (std::vector<Status>{Status::Failed, Status::Converted, Status::Failed,
                                                           Status::Converted}));
        ASSERT_EQ(controls.outcomes.size(), 4u);
        EXPECT_EQ(controls.outcomes[0].message,
                  "Cannot create file \"" + batch.out + "/f0.jpg\". Permission denied");
        EXPECT_EQ(controls.outcomes[2].message,
                  "Cannot create file \"" + batch.out + "/f2.jpg\". Is a directory");
        EXPECT_EQ(readBytes(batch.out + "/f0.jpg"), (std::vector<std::uint8_t>{1, 2, 3}));
        struct stat info {};
        ASSERT_EQ(::stat((batch.out + "/f1.jpg").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u);
        const std::map<std::string, std::vector<std::uint8_t>> written{
            {"f1", readBytes(batch.out + "/f1.jpg")}, {"f3", readBytes(batch.out + "/new/f3.jpg")}};
        if (jobs == 1) sequential = written;
        EXPECT_EQ(written, sequential);
    }
}

TEST(RunOptions, AFullDiskFailsEntriesWithAStreamWriteErrorAndLeavesOnlyWholeJpegs)
{
    // A 3 MB tmpfs holds only two or three of the noise JPEGs; mounting it needs root, so the test
    // skips otherwise.
    SmallFileSystem disk(3 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir sources;
    std::vector<std::string> list;
    std::map<std::string, std::vector<std::uint8_t>> whole; // every JPEG as it is on a disk with room
    for (int i = 0; i < 6; ++i) {
        // Noise makes JPEGs of about 1 MB, so the disk takes two or three of them.
        Picture picture(700, 500 + 20 * i);
        std::uint32_t state = 99u + static_cast<std::uint32_t>(i);
        for (std::uint8_t &byte : picture.bgr) {
            // A linear congruential step gives each picture its own reproducible noise from a seed
            // that differs per index; its top byte fills each sample.
            state = state * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        list.push_back(sources.file("n" + std::to_string(i) + ".bmp"));
        writeBmpFile(list.back(), picture);
    }
    {
        // A run on a folder with room gives the reference bytes every JPEG must have.
        TempDir roomy;
        RunRecorder controls;
        controls.list = list;
        controls.folder = roomy.path();
        ASSERT_EQ(runConversion(controls).end, RunSummary::End::Completed);
        for (const auto &entry : std::filesystem::directory_iterator(roomy.path()))
            whole[entry.path().filename().string()] = readBytes(entry.path().string());
    }
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        // The disk is emptied before each job count, so one run's JPEGs cannot fill it for the
        // next.
        for (const auto &entry : std::filesystem::directory_iterator(disk.path()))
            std::filesystem::remove(entry.path());
        RunRecorder controls;
        controls.list = list;
        controls.folder = disk.path();
        const RunSummary summary = runConversion(controls, {.jobs = jobs, .onFailure = OnFailure::KeepGoing});
        EXPECT_EQ(summary.end, RunSummary::End::Failed);
        EXPECT_GT(summary.converted, 0);
        EXPECT_GT(summary.failed, 0);
        for (const FileOutcome &outcome : controls.outcomes) {
            if (outcome.status == Status::Failed) {
                EXPECT_EQ(outcome.message, "Stream write error");
            }
        }
        // Nothing but whole JPEGs: no temporary, no part of a stream.
        int files = 0;
        for (const auto &entry : std::filesystem::directory_iterator(disk.path())) {
            const std::string name = entry.path().filename().string();
            ++files;
            ASSERT_TRUE(whole.contains(name)) << name;
            EXPECT_TRUE(readBytes(entry.path().string()) == whole[name]) << name;
        }
        // Every file left on the disk is a whole reference JPEG, and their count equals the
        // converted count, so no temporary or partial stream remains.
        EXPECT_EQ(files, summary.converted);
    }
}

TEST(RunOptions, EachEntryIsEncodedOnTheCoresTheEntriesAfterItLeaveIdle)
{
    struct Case {
        int jobs, entries, index, threads;
    };
    const Case cases[] = {
        {1, 1, 0, 1},   {2, 1, 0, 2},  {8, 1, 0, 8},  {2, 20, 0, 1},         {2, 20, 18, 1},
        {2, 20, 19, 2}, {4, 10, 6, 1}, {4, 10, 7, 2}, {4, 10, 8, 2},         {4, 10, 9, 4},
        {3, 2, 0, 2},   {3, 2, 1, 3},  {0, 1, 0, 1},  {300, 1, 0, kMaxJobs},
    };
    // With 4 jobs and 10 entries, entry 6 has three entries after it and gets 1 thread, entries 7
    // and 8 get 2, and the last gets all 4. A job count of 0 still gives 1 thread, and 300 is
    // capped at kMaxJobs.
    for (const Case c : cases)
        EXPECT_EQ(encoderThreads(c.jobs, c.entries, c.index), c.threads)
            << c.jobs << " jobs, entry " << c.index << " of " << c.entries;
}

TEST(RunOptions, OnlyAPictureWhereBandsPayGoesOverThem)
{
    RunRequest request;
    request.entries = {{"a.bmp", "out"}};
    request.options.jobs = 2;
    // One pixel below kBandsFromPixels keeps the picture on one thread and the threshold itself
    // allows two. Setting `bandsFromPixels` to 0 lets even a single pixel go over bands.
    EXPECT_EQ(encoderThreadsFor(request, 0, kBandsFromPixels - 1), 1);
    EXPECT_EQ(encoderThreadsFor(request, 0, kBandsFromPixels), 2);
    request.options.bandsFromPixels = 0;
    EXPECT_EQ(encoderThreadsFor(request, 0, 1), 2);
}

TEST(RunOptions, ARunOfFewerTallPicturesThanJobsWritesTheBytesOfOneJob)
{
    // Tall enough for several bands, so the last entries go over bands on the idle cores.
    TempDir temp;
    const std::string out = temp.file("out");
    ::mkdir(out.c_str(), 0777);
    std::vector<std::string> list;
    for (int i = 0; i < 2; ++i) {
        list.push_back(temp.file("tall" + std::to_string(i) + ".bmp"));
        writeBmpFile(list.back(), gradientPicture(64 + i, 4200));
    }
    // With and without optimized coding, JPEGs encoded over bands on idle cores must equal the
    // bytes of a one-job run.
    for (const bool optimize : {false, true}) {
        std::vector<std::vector<std::uint8_t>> oneJob;
        for (const int jobs : {1, 2, 4}) {
            SCOPED_TRACE(std::to_string(jobs) + " jobs, optimized " + std::to_string(optimize));
            RunRecorder controls; // a complete run empties its list
            controls.list = list;
            controls.folder = out;
            RunOptions options{.jobs = jobs};
            options.output.optimizeCoding = optimize;
            options.bandsFromPixels = 0; // these are small, and must go over bands all the same
            ASSERT_EQ(runConversion(controls, options).converted, 2);
            std::vector<std::vector<std::uint8_t>> written;
            for (int i = 0; i < 2; ++i)
                written.push_back(readBytes(out + "/tall" + std::to_string(i) + ".jpg"));
            // The one-job run comes first, so later job counts are compared with its bytes.
            if (jobs == 1) oneJob = written;
            EXPECT_EQ(written, oneJob);
        }
    }
}
