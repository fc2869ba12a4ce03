// Deleting the sources after a completed run: only when the JPEGs are on the disk, never a picture whose
// JPEG another source overwrote.
#include "conversion/ConversionRun.h"

#include "tests/conversion/RunRecorder.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string makeFolder(const TempDir &temp, const std::string &name)
{
    const std::string path = temp.file(name);
    ::mkdir(path.c_str(), 0777);
    return path;
}

std::string writeSource(const std::string &path, const Picture &picture)
{
    writeBmpFile(path, picture);
    return path;
}

} // namespace

TEST(DeleteSourceFiles, DeletesTheSourcesOnlyOnceTheCompletionMessageIsClosed)
{
    TempDir temp;
    const std::string out = makeFolder(temp, "out");
    RunRecorder controls;
    controls.folder = out;
    controls.che = true;
    controls.list = {writeSource(temp.file("a.bmp"), gradientPicture(8, 8)),
                     writeSource(temp.file("b.bmp"), gradientPicture(9, 7))};
    const std::vector<std::string> sources = controls.list;
    bool allThereAtMessage = false;
    controls.onMessage = [&](const std::string &) {
        allThereAtMessage = fileExists(sources[0]) && fileExists(sources[1]) && controls.list.size() == 2;
    };

    runConversion(controls);

    EXPECT_TRUE(allThereAtMessage);
    EXPECT_FALSE(fileExists(sources[0]));
    EXPECT_FALSE(fileExists(sources[1]));
    EXPECT_TRUE(fileExists(out + "/a.jpg"));
    EXPECT_TRUE(fileExists(out + "/b.jpg"));
    EXPECT_EQ(controls.calls.back(), "open " + out);
}

TEST(DeleteSourceFiles, TreatsAPathListedTwiceAsOneSourceThatOwnsItsJpeg)
{
    TempDir temp;
    const std::string out = makeFolder(temp, "out");
    const Picture picture = gradientPicture(8, 8);
    const std::string source = writeSource(temp.file("a.bmp"), picture);
    RunRecorder controls;
    controls.folder = out;
    controls.che = true;
    controls.list = {source, source};

    runConversion(controls);

    EXPECT_EQ(controls.calls.size(), 6u); // max, two advances, message, empty, open: no further message
    EXPECT_EQ(controls.calls[2], "position 2 (1 written)");
    EXPECT_FALSE(fileExists(source));
    EXPECT_EQ(readBytes(out + "/a.jpg"), cjpegOfPicture(picture, 100));
}

TEST(DeleteSourceFiles, KeepsASourceWhoseJpegALaterDifferentSourceOverwrote)
{
    struct Case {
        const char *what;
        std::vector<std::string> names; // sources, relative to the temporary folder
        std::vector<bool> deleted;
        const char *jpeg;        // the one JPEG all entries write
        std::size_t ownerOfJpeg; // whose picture it shows
    };
    const Case cases[] = {
        {"the same name in two folders", {"one/a.bmp", "two/a.bmp"}, {false, true}, "a.jpg", 1},
        {"x.bmp beside x.bmp.bmp", {"one/x.bmp", "one/x.bmp.bmp"}, {false, true}, "x.jpg", 1},
        {"the first source again behind the second",
         {"one/a.bmp", "two/a.bmp", "one/a.bmp"},
         {true, false, true},
         "a.jpg",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        makeFolder(temp, "one");
        makeFolder(temp, "two");
        const std::string out = makeFolder(temp, "out");
        RunRecorder controls;
        controls.folder = out;
        controls.che = true;
        std::vector<Picture> pictures;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            pictures.push_back(gradientPicture(8 + static_cast<std::int32_t>(i), 8));
            const std::string path = temp.file(c.names[i]);
            if (!fileExists(path)) writeSource(path, pictures.back());
            controls.list.push_back(path);
        }
        const std::vector<std::string> sources = controls.list;

        runConversion(controls);

        for (std::size_t i = 0; i < sources.size(); ++i)
            EXPECT_EQ(!fileExists(sources[i]), c.deleted[i]) << sources[i];
        EXPECT_EQ(readBytes(out + "/" + c.jpeg), cjpegOfPicture(pictures[c.ownerOfJpeg], 100));
    }
}

// Regression: a source in the output folder named like a JPEG is overwritten by a later entry's JPEG;
// deleting that source would delete the later entry's only result.
TEST(DeleteSourceFiles, NeverDeletesASourceThatAJpegOfTheRunOverwrote)
{
    TempDir temp;
    const std::string out = makeFolder(temp, "out");
    RunRecorder controls;
    controls.folder = out;
    controls.che = true;
    const Picture later = gradientPicture(9, 9);
    controls.list = {writeSource(out + "/a.jpg", gradientPicture(8, 8)),
                     writeSource(temp.file("a.bmp"), later)};

    runConversion(controls);

    EXPECT_EQ(readBytes(out + "/a.jpg"), cjpegOfPicture(later, 100));
    EXPECT_TRUE(fileExists(out + "/a.jpg.jpg"));
    EXPECT_FALSE(fileExists(temp.file("a.bmp")));
}

TEST(DeleteSourceFiles, DeletesNothingWhenTheJpegsCannotBeFlushedToTheDisk)
{
    TempDir temp;
    const std::string out = makeFolder(temp, "out");
    RunRecorder controls;
    controls.folder = out;
    controls.che = true;
    controls.list = {writeSource(temp.file("a.bmp"), gradientPicture(8, 8))};
    const std::string source = controls.list[0];
    // While the completion message is up the output folder goes away, so it cannot be flushed.
    controls.onMessage = [&](const std::string &) { std::rename(out.c_str(), temp.file("moved").c_str()); };

    const RunSummary summary = runConversion(controls);

    EXPECT_EQ(summary.end, RunSummary::End::Completed);
    EXPECT_TRUE(fileExists(source));
    EXPECT_TRUE(fileExists(temp.file("moved/a.jpg")));
    EXPECT_TRUE(controls.list.empty());
}

TEST(DeleteSourceFiles, DeletesNothingWhenCheIsNotTicked)
{
    TempDir temp;
    const std::string out = makeFolder(temp, "out");
    RunRecorder controls;
    controls.folder = out;
    controls.list = {writeSource(temp.file("a.bmp"), gradientPicture(8, 8))};

    runConversion(controls);

    EXPECT_TRUE(fileExists(temp.file("a.bmp")));
    EXPECT_TRUE(controls.list.empty());
}

TEST(SourcesToDelete, KeepsEverySourceWhosePictureExistsNowhereElse)
{
    using Outputs = std::vector<std::optional<std::string>>;
    struct Case {
        const char *what;
        std::vector<std::string> sources;
        Outputs outputs;
        std::vector<bool> deletable;
    };
    const Case cases[] = {
        {"distinct JPEGs", {"a", "b"}, {"A", "B"}, {true, true}},
        {"a later source overwrote the first JPEG", {"a", "b"}, {"X", "X"}, {false, true}},
        {"the same source twice", {"a", "a"}, {"X", "X"}, {true, true}},
        {"the first source wrote last", {"a", "b", "a"}, {"X", "X", "X"}, {true, false, true}},
        {"a skipped entry", {"a", "b"}, {std::nullopt, "B"}, {false, true}},
        {"a source that became a JPEG of the run", {"X", "b"}, {"Y", "X"}, {false, true}},
        {"nothing written", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sourcesToDelete(c.sources, c.outputs), c.deletable);
    }
}
