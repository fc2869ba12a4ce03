// The run of the "转换" button against a recording stand-in for the window's controls.
#include "conversion/ConversionRun.h"

#include "tests/conversion/RunRecorder.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

using Calls = std::vector<std::string>;

namespace {

// Each recorded call is the word "message" and then the text shown, so these two strings match the
// recorder's entries for the only two messages a run shows here.
const std::string kMissing = std::string("message ") + kMissingInputMessage;
const std::string kCompleted = std::string("message ") + kCompletedMessage;

// Sources in one folder, the output folder beside them.
struct RunFolders {
    // TempDir must come first, because members are initialised in declaration order and the paths
    // below are built from it.
    TempDir temp;
    std::string sources = temp.file("src");
    std::string output = temp.file("out");
    // A 16 by 8 picture, so each file holds 128 pixels; the pixel count in the summary is checked
    // against this.
    Picture picture = gradientPicture(16, 8);

    RunFolders()
    {
        ::mkdir(sources.c_str(), 0777);
        ::mkdir(output.c_str(), 0777);
    }
    // Writes the shared picture as a bitmap into the source folder and returns its full path,
    // ready to go into the list.
    std::string bmp(const std::string &name)
    {
        const std::string path = sources + "/" + name;
        writeBmpFile(path, picture);
        return path;
    }
    // Only builds the path where the run is expected to put a JPEG; it writes nothing.
    std::string jpg(const std::string &name) const { return output + "/" + name; }
};

} // namespace

TEST(ConversionRun, ShowsTheMissingInputMessageAndTouchesNothingElse)
{
    struct Case {
        const char *what;
        int entries;
        bool folder;
    };
    // Input can be missing in three ways: no list entries, no output folder, or both. Each way
    // must give the same single message.
    for (const Case &c : {Case{"no entries, a folder", 0, true}, Case{"no entries, no folder", 0, false},
                          Case{"entries, no folder", 2, false}}) {
        SCOPED_TRACE(c.what);
        RunFolders folders;
        RunRecorder controls;
        for (int i = 0; i < c.entries; ++i)
            controls.list.push_back(folders.bmp("f" + std::to_string(i) + ".bmp"));
        controls.folder = c.folder ? folders.output : "";
        // Che is ticked and the bar is set to 10 and 7 beforehand, so the checks below show that
        // an early stop deletes no source and leaves the bar alone.
        controls.che = true;
        controls.bar.setMax(10);
        controls.bar.setPosition(7);

        const RunSummary summary = runConversion(controls);

        EXPECT_EQ(summary.end, RunSummary::End::MissingInput);
        // The message is the only call made: no max, no position, no empty and no open.
        EXPECT_EQ(controls.calls, Calls{kMissing});
        EXPECT_EQ(controls.bar.max(), 10);
        EXPECT_EQ(controls.bar.position(), 7);
        EXPECT_EQ(controls.list.size(), static_cast<std::size_t>(c.entries));
        for (const std::string &source : controls.list)
            EXPECT_TRUE(fileExists(source));
        EXPECT_EQ(controls.jpegsInFolder(), 0);
    }
}

TEST(ConversionRun, AdvancesBeforeEachWriteThenReportsEmptiesAndOpensTheFolder)
{
    RunFolders folders;
    RunRecorder controls;
    controls.list = {folders.bmp("a.bmp"), folders.bmp("b.bmp")};
    controls.folder = folders.output;
    bool sourcesListedAtMessage = false;
    // The callback fires when the completion message shows. Recording the list size at that moment
    // proves the list is emptied only after the message.
    controls.onCompleted = [&] { sourcesListedAtMessage = controls.list.size() == 2; };

    const RunSummary summary = runConversion(controls);

    EXPECT_EQ(summary.end, RunSummary::End::Completed);
    // Max is set to the file count, and each position step comes before that file's write. So
    // "position 1" is recorded while no JPEG exists yet, and the message, the emptying and the
    // open follow in that order.
    EXPECT_EQ(controls.calls, (Calls{"max 2", "position 1 (0 written)", "position 2 (1 written)", kCompleted,
                                     "empty", "open " + folders.output}));
    EXPECT_TRUE(sourcesListedAtMessage);
    EXPECT_TRUE(controls.list.empty());
    // Both JPEGs must equal, byte for byte, cjpeg's output for the same picture at quality 100.
    const std::vector<std::uint8_t> expected = cjpegOfPicture(folders.picture, 100);
    EXPECT_EQ(readBytes(folders.jpg("a.jpg")), expected);
    EXPECT_EQ(readBytes(folders.jpg("b.jpg")), expected);
    EXPECT_TRUE(fileExists(folders.sources + "/a.bmp")); // Che not ticked
    EXPECT_EQ(summary.converted, 2);
    // 2 files of 16 by 8 pixels give 256 pixels.
    EXPECT_EQ(summary.pixels, 2u * 16 * 8);
    EXPECT_EQ(summary.bytesWritten, 2 * expected.size());
}

TEST(ConversionRun, HandsTheResolvedQualityToEveryFileUnchanged)
{
    struct Case {
        const char *what;
        bool rad1;
        std::int32_t custom;
        int encodedAt;
    };
    // With rad1 set, 100 is used whatever custom holds. Otherwise custom is cut to its low 8 bits:
    // 300 becomes 44 (300 − 256) and −206 becomes 50 (−206 + 256). 0 and 250 pass through
    // unchanged. Their expected files are cjpeg's at 1 and 100, because libjpeg's quality scaling
    // raises 0 to 1 and lowers anything above 100 to 100.
    const Case cases[] = {
        {"recommended wins over the custom value", true, 50, 100},
        {"neither chosen takes CustomQuality", false, 100, 100},
        {"CustomQuality 0 reaches the encoder as 0", false, 0, 1},
        {"CustomQuality 250 reaches the encoder as 250", false, 250, 100},
        {"CustomQuality 300 keeps its low 8 bits", false, 300, 44},
        {"a negative CustomQuality keeps its low 8 bits", false, -206, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunFolders folders;
        RunRecorder controls;
        controls.list = {folders.bmp("a.bmp"), folders.bmp("b.bmp")};
        controls.folder = folders.output;
        controls.rad1 = c.rad1;
        controls.custom = c.custom;

        runConversion(controls);

        const std::vector<std::uint8_t> expected = cjpegOfPicture(folders.picture, c.encodedAt);
        EXPECT_EQ(readBytes(folders.jpg("a.jpg")), expected);
        EXPECT_EQ(readBytes(folders.jpg("b.jpg")), expected);
        // The run reads the custom value but never writes it back.
        EXPECT_EQ(controls.custom, c.custom);
    }
}

TEST(ConversionRun, FailingEntryEndsTheRunWithItsExceptionAndKeepsEverything)
{
    // Entry 2 of 3 fails in loading (no advance) or in writing (after its advance).
    struct Case {
        const char *what;
        bool che;
        bool failsInWriting;
    };
    // Che is ticked in two of the cases, to show that a failure deletes no source even when
    // deletion was asked for.
    for (const Case &c : {Case{"load failure", false, false}, Case{"load failure, Che ticked", true, false},
                          Case{"write failure, Che ticked", true, true}}) {
        SCOPED_TRACE(c.what);
        RunFolders folders;
        RunRecorder controls;
        const std::string missing = folders.sources + "/missing.bmp";
        // By default entry 2 names a file that does not exist, so it fails while loading, before
        // its advance.
        std::string second = missing;
        // For a write failure, entry 2 is a real bitmap and a directory holds its JPEG's name, so
        // creating the output fails after the advance.
        if (c.failsInWriting) {
            second = folders.bmp("b.bmp");
            ::mkdir(folders.jpg("b.jpg").c_str(), 0777); // a folder where its JPEG should go
        }
        controls.list = {folders.bmp("a.bmp"), second, folders.bmp("c.bmp")};
        controls.folder = folders.output;
        controls.che = c.che;

        std::string message;
        try {
            // runRethrowing lets the exception escape, so its type and text can be checked here.
            runRethrowing(controls);
            ADD_FAILURE() << "the run did not fail";
        } catch (const Exception &e) {
            message = e.message();
        }

        if (c.failsInWriting) {
            EXPECT_EQ(message, "Cannot create file \"" + folders.jpg("b.jpg") + "\". Is a directory");
            // The write failure reaches position 2 before failing, while the load failure stops
            // after position 1. In both, no message, empty or open follows.
            EXPECT_EQ(controls.calls, (Calls{"max 3", "position 1 (0 written)", "position 2 (1 written)"}));
        } else {
            EXPECT_EQ(message, "Cannot open file \"" + missing + "\". No such file or directory");
            EXPECT_EQ(controls.calls, (Calls{"max 3", "position 1 (0 written)"}));
        }
        // The list keeps all three entries, entry 1's JPEG stays, entry 3 is never reached, and
        // its source survives along with entry 1's.
        EXPECT_EQ(controls.list.size(), 3u);
        EXPECT_TRUE(fileExists(folders.jpg("a.jpg")));
        EXPECT_FALSE(fileExists(folders.jpg("c.jpg")));
        EXPECT_TRUE(fileExists(controls.list[0]));
        EXPECT_TRUE(fileExists(controls.list[2]));
    }
}

TEST(ConversionRun, MissingOutputFolderFailsTheFirstFileAfterItsAdvance)
{
    RunFolders folders;
    RunRecorder controls;
    controls.list = {folders.bmp("a.bmp"), folders.bmp("b.bmp")};
    // This path is never created, so the first create fails.
    controls.folder = folders.temp.file("gone");
    controls.che = true;

    EXPECT_THROW(runRethrowing(controls), EFCreateError);

    // Position 1 shows that the first file's advance came before its create failed.
    EXPECT_EQ(controls.bar.position(), 1);
    EXPECT_FALSE(fileExists(controls.folder)); // the run never makes its output folder
    EXPECT_TRUE(fileExists(controls.list[0]));
    EXPECT_TRUE(fileExists(controls.list[1]));
}

TEST(ConversionRun, CarriesThePositionOverFromRunToRun)
{
    RunFolders folders;
    RunRecorder controls;
    controls.folder = folders.output;
    // Each call clears the recorded calls and appends files named f0, f1, and so on, so later runs
    // rewrite JPEGs that earlier runs made. The list itself is not cleared, because a completed
    // run empties it.
    auto runOf = [&](int files) {
        controls.calls.clear();
        for (int i = 0; i < files; ++i)
            controls.list.push_back(folders.bmp("f" + std::to_string(i) + ".bmp"));
        runConversion(controls);
    };

    runOf(3);
    EXPECT_EQ(controls.bar.position(), 3);
    // The run starts from the carried position of 3. With max 2 the bar shows 2, and further steps
    // stay at 2.
    runOf(2); // full from the start
    EXPECT_EQ(controls.calls[1], "position 2 (3 written)");
    EXPECT_EQ(controls.calls[2], "position 2 (3 written)");
    // The last run left the bar at 2, so the steps go 3, 4, 5 and stop at the new max.
    runOf(5); // 3 of 5 at the start, full after the second file
    EXPECT_EQ(controls.calls[1], "position 3 (3 written)");
    EXPECT_EQ(controls.calls[2], "position 4 (3 written)");
    EXPECT_EQ(controls.calls[3], "position 5 (3 written)");
}

TEST(ConversionRun, StartsFromThePositionAFailedRunLeft)
{
    RunFolders folders;
    RunRecorder controls;
    controls.folder = folders.output;
    // Entry 2 is missing, so the run stops after the first advance, leaving position 1.
    controls.list = {folders.bmp("a.bmp"), folders.sources + "/missing.bmp", folders.bmp("c.bmp")};
    EXPECT_THROW(runRethrowing(controls), EFOpenError);
    EXPECT_EQ(controls.bar.position(), 1);

    controls.calls.clear();
    controls.list = {folders.bmp("a.bmp"), folders.bmp("b.bmp"), folders.bmp("c.bmp")};
    runConversion(controls);
    // Starting from 1, the steps go to 2 and 3, and the third step stays at max 3.
    EXPECT_EQ(controls.calls[1], "position 2 (1 written)");
    EXPECT_EQ(controls.calls[2], "position 3 (1 written)");
    EXPECT_EQ(controls.calls[3], "position 3 (2 written)");
}

TEST(ConversionRun, OpensTheFolderWithItsTextExactlyAsOneArgument)
{
    TempDir temp;
    // The two inner spaces and the trailing space would be lost or split apart if the text were
    // trimmed or broken into words.
    const std::string folder = temp.file("out  dir with spaces ");
    ::mkdir(folder.c_str(), 0777);
    const std::string source = temp.file("a.bmp");
    writeBmpFile(source, gradientPicture(4, 4));
    RunRecorder controls;
    controls.list = {source};
    controls.folder = folder;

    runConversion(controls);

    // The open call is the last call, and it carries the folder text unchanged.
    EXPECT_EQ(controls.calls.back(), "open " + folder);
    EXPECT_TRUE(fileExists(folder + "/a.jpg"));
}
