// The run's rule for the files at its JPEGs' names that it did not write: kept off where it removes its
// sources and spares other files, as the window's run never does.
#include "conversion/ConversionRun.h"

#include "tests/conversion/RunRecorder.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::vector<std::uint8_t> kOtherProgramsFile = {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'};

struct Scene {
    TempDir temp;
    std::string out = temp.file("out");
    RunRecorder controls;

    Scene()
    {
        for (const char *folder : {"out", "in1", "in2"})
            ::mkdir(temp.file(folder).c_str(), 0777);
        controls.folder = out;
        controls.che = true;
        writeBmpFile(temp.file("in1/a.bmp"), gradientPicture(8, 8));
        writeBmpFile(temp.file("in2/a.bmp"), gradientPicture(9, 7));
        controls.list = {temp.file("in1/a.bmp"), temp.file("in2/a.bmp")};
    }
};

// Another program puts a file of its own at the JPEG's name between two entries that write there: the later
// entry does not write over it, however it was the run's own JPEG before.
TEST(RunOtherFiles, AJpegOfTheRunThatAnotherProgramReplacedIsNotWrittenOverByALaterEntry)
{
    for (const int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        Scene scene;
        const std::string jpeg = scene.out + "/a.jpg";
        scene.controls.onFinished = [&](int index, const FileOutcome &) {
            if (index != 0) return;
            writeBytes(scene.temp.file("theirs"), kOtherProgramsFile);
            std::rename(scene.temp.file("theirs").c_str(), jpeg.c_str());
        };
        RunOptions options;
        options.jobs = jobs;
        options.otherFiles = OtherFiles::Keep;

        const RunSummary summary = runConversion(scene.controls, options);

        EXPECT_EQ(summary.end, RunSummary::End::Completed);
        EXPECT_TRUE(readBytes(jpeg) == kOtherProgramsFile);
        ASSERT_EQ(scene.controls.outcomes.size(), 2u);
        EXPECT_TRUE(scene.controls.outcomes[1].otherFileAtName);
        EXPECT_TRUE(scene.controls.deleted.empty());
        const std::vector<std::pair<int, KeptReason>> kept = {{0, KeptReason::JpegGone},
                                                              {1, KeptReason::OtherFileAtName}};
        EXPECT_EQ(scene.controls.kept, kept);
    }
}

// The window's run deletes its sources with the options' defaults: a file at a JPEG's name is replaced, as
// it always was.
TEST(RunOtherFiles, TheWindowsRunWritesOverAFileAtAJpegsName)
{
    Scene scene;
    scene.controls.list.pop_back();
    writeBytes(scene.out + "/a.jpg", kOtherProgramsFile);

    const RunSummary summary = runConversion(scene.controls);

    EXPECT_EQ(summary.end, RunSummary::End::Completed);
    EXPECT_FALSE(readBytes(scene.out + "/a.jpg") == kOtherProgramsFile);
    EXPECT_EQ(scene.controls.deleted, std::vector<int>{0});
}

} // namespace
