// A deleting run over three sources in src/ with their JPEGs in out/, and the seams through which a test
// acts at an exact moment of it.
#pragma once

#include "conversion/ConversionRun.h"
#include "conversion/RunSeams.h"

#include "platform/SetAside.h"
#include "tests/conversion/RunRecorder.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

// Three sources (or as many as asked) in src/, their JPEGs in out/; entry 1 is the one another program
// meddles with.
struct DeletingScene {
    TempDir temp;
    std::string src = temp.file("src");
    std::string out = temp.file("out");
    RunRecorder recorder;
    RunSeams seams;
    std::vector<std::string> listed;
    int jobs; // the run's, and so the deletion's threads

    explicit DeletingScene(int runJobs = 1, int sources = 3) : jobs(runJobs)
    {
        ::mkdir(src.c_str(), 0777);
        ::mkdir(out.c_str(), 0777);
        recorder.folder = out;
        recorder.che = true;
        for (int i = 0; i < sources; ++i) {
            recorder.list.push_back(src + "/f" + std::to_string(i) + ".bmp");
            writeBmpFile(recorder.list.back(), gradientPicture(8, 6));
        }
        listed = recorder.list;
    }
    // Runs `act` once, at `step` of entry 1's last instant.
    void at(LastInstantStep step, std::function<void()> act)
    {
        seams.step = [step, act = std::move(act)](int entry, LastInstantStep now) {
            if (entry == 1 && now == step) act();
        };
    }
    RunSummary run()
    {
        RunOptions options;
        options.seams = &seams;
        options.jobs = jobs;
        return runConversion(recorder, options);
    }
    void expectOnlyEntry1Kept(KeptReason reason)
    {
        EXPECT_EQ(recorder.deleted, (std::vector<int>{0, 2}));
        EXPECT_EQ(recorder.kept, (std::vector<std::pair<int, KeptReason>>{{1, reason}}));
        EXPECT_TRUE(fileExists(listed[1]));
        EXPECT_FALSE(fileExists(src + "/" + kSetAsideFolder)) << "the set-aside folder is left behind";
    }
};
