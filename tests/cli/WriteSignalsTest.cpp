// Writes that a signal would end by default: a reader of the messages that goes away, a file-size limit.
// The run goes on or fails a file as for any failed write, and leaves no temporary.
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Folders {
    TempDir temp;
    std::string src = temp.file("src");
    std::string out = temp.file("out");
    Folders(int files, std::int32_t side)
    {
        ::mkdir(src.c_str(), 0777);
        ::mkdir(out.c_str(), 0777);
        for (int i = 0; i < files; ++i)
            writeBmpFile(src + "/f" + std::to_string(i) + ".bmp", gradientPicture(side, side));
    }
    int named(const std::string &extension) const
    {
        int count = 0;
        for (const auto &entry : std::filesystem::directory_iterator(out))
            count += entry.path().extension() == extension ? 1 : 0;
        return count;
    }
};

// The exit status of the shell line; the tool's own where the line ends with `exit ${PIPESTATUS[0]}`.
int statusOf(const std::string &line)
{
    const std::string command = "bash -c '" + line + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(WriteSignals, AReaderOfTheMessagesThatGoesAwayEndsOnlyTheMessages)
{
    Folders folders(40, 64);
    const int status = statusOf("\"" + toolPath() + "\" -v -j 2 -o \"" + folders.out + "\" \"" + folders.src +
                                "\" 2>&1 | head -c1 > /dev/null; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(folders.named(".jpg"), 40);
    EXPECT_EQ(folders.named(".part"), 0);
}

TEST(WriteSignals, AFileSizeLimitFailsTheFileWithItsReasonAndLeavesNoTemporary)
{
    Folders folders(1, 400); // a JPEG of far more than 8 KB
    const std::string err = folders.temp.file("err");
    const int status = statusOf("ulimit -f 8; \"" + toolPath() + "\" -o \"" + folders.out + "\" \"" +
                                folders.src + "\" 2> \"" + err + "\"");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(folders.named(".part"), 0);
    EXPECT_EQ(folders.named(".jpg"), 0);
    const std::vector<std::uint8_t> bytes = readBytes(err);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("Stream write error (File too large)."), std::string::npos) << text;
}

TEST(WriteSignals, WhatCannotBePrintedOnStandardOutputFailsTheCommand)
{
    Folders folders(3, 8);
    for (const std::string &arguments : {std::string("--help"), std::string("--version"),
                                         "--dry-run -o \"" + folders.out + "\" \"" + folders.src + "\""})
        EXPECT_EQ(statusOf("\"" + toolPath() + "\" " + arguments + " > /dev/full 2> /dev/null"), 1)
            << arguments;
}
