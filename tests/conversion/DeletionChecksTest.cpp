// What a deleting run checks before a source goes: its inode and its bytes as they were converted, its
// JPEG reached through the folder it was written into, and a source that is gone already.
#include "conversion/ConversionRun.h"

#include "tests/conversion/ConvertOne.h"
#include "tests/conversion/RunRecorder.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace {

struct Sources {
    TempDir temp;
    std::string out = temp.file("out");
    RunRecorder recorder;

    explicit Sources(int count)
    {
        ::mkdir(out.c_str(), 0777);
        recorder.folder = out;
        recorder.che = true;
        for (int i = 0; i < count; ++i) {
            recorder.list.push_back(temp.file("f" + std::to_string(i) + ".bmp"));
            writeBmpFile(recorder.list.back(), gradientPicture(8, 6));
        }
    }
};

// The same size as gradientPicture(8, 6) gives, other pixels.
Picture otherPicture()
{
    Picture picture = gradientPicture(8, 6);
    for (std::uint8_t &byte : picture.bgr)
        byte = static_cast<std::uint8_t>(255 - byte);
    return picture;
}

// Rewrites the file in place, keeping its size and its modification time, as a program that puts the
// times back would (or as a file system with coarse times shows any quick rewrite).
void rewriteKeepingTimes(const std::string &path)
{
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    writeBmpFile(path, otherPicture());
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_ino, before.st_ino);
}

} // namespace

TEST(DeletionChecks, ASourceRewrittenInPlaceWithItsTimesPutBackIsKept)
{
    for (const int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        Sources sources(3);
        RunRecorder &r = sources.recorder;
        const std::vector<std::string> listed = r.list;
        r.onCompleted = [&] { rewriteKeepingTimes(listed[1]); };

        const RunSummary summary = runConversion(r, {.jobs = jobs});

        EXPECT_EQ(r.deleted, (std::vector<int>{0, 2}));
        EXPECT_EQ(r.kept, (std::vector<std::pair<int, KeptReason>>{{1, KeptReason::ChangedSinceRead}}));
        EXPECT_EQ(readBytes(listed[1]), bmpBytes(otherPicture()));
        EXPECT_EQ(summary.kept, 1);
    }
}

TEST(DeletionChecks, ASourceRewrittenWhileItIsEncodedCountsAsChanged)
{
    // Rewrites the source at the stream's first bytes, after its checksum was taken and while its rows
    // are read.
    class Rewriting final : public JpegSink {
    public:
        explicit Rewriting(std::string source) : m_source(std::move(source)) {}
        void write(std::span<const std::uint8_t>) override
        {
            if (!m_done) rewriteKeepingTimes(m_source);
            m_done = true;
        }

    private:
        std::string m_source;
        bool m_done = false;
    };
    TempDir temp;
    const std::string source = temp.file("a.bmp");
    for (const bool rewrite : {false, true}) {
        SCOPED_TRACE(rewrite);
        writeBmpFile(source, gradientPicture(8, 6));
        Rewriting rewriting(source);
        const EncodedInMemory encoded =
            encodeInMemory(source, 100, {}, rewrite ? &rewriting : nullptr, SourceCheck::Content);
        EXPECT_TRUE(encoded.facts.sourceHash.has_value());
        EXPECT_EQ(encoded.facts.sourceSteady, !rewrite);
    }
}

TEST(DeletionChecks, ASourceGoneBeforeItsTurnIsNeitherDeletedNorKept)
{
    // Another run over the same sources deleted it first.
    Sources sources(3);
    RunRecorder &r = sources.recorder;
    const std::vector<std::string> listed = r.list;
    r.onCompleted = [&] { ::unlink(listed[0].c_str()); };

    const RunSummary summary = runConversion(r);

    EXPECT_EQ(r.gone, std::vector<int>{0});
    EXPECT_EQ(r.deleted, (std::vector<int>{1, 2}));
    EXPECT_TRUE(r.kept.empty());
    EXPECT_EQ(summary.gone, 1);
    EXPECT_EQ(summary.kept, 0);
    EXPECT_EQ(summary.end, RunSummary::End::Completed);
}

TEST(DeletionChecks, AJpegPastTheLongestPathIsFoundThroughItsFolder)
{
    // Entry 0 writes into a folder whose path is longer than any path the system opens whole.
    class DeepRecorder final : public RunRecorder {
    public:
        std::string deep;
        std::string outputFolderAt(int index) const override { return index == 0 ? deep : folder; }
    };
    Sources sources(2);
    DeepRecorder r;
    r.list = sources.recorder.list;
    r.folder = sources.out;
    r.che = true;
    r.deep = sources.out;
    while (r.deep.size() <= PATH_MAX)
        r.deep += "/" + std::string(200, 'd');

    const RunSummary summary = runConversion(r);

    EXPECT_EQ(summary.end, RunSummary::End::Completed);
    EXPECT_EQ(r.deleted, (std::vector<int>{0, 1}));
    EXPECT_TRUE(r.kept.empty()) << keptReasonText(r.kept.front().second, "");
}
