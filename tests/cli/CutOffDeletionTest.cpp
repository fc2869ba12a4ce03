// A deleting run killed in the last instant of a source, between setting it aside and its deletion: the
// source lies whole in its folder's .kelvor-deleting, and the next run's scan puts it back.
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

TEST(CutOffDeletion, ASourceKilledWhileSetAsideIsPutBackByTheNextRunsScan)
{
    if (std::system("strace -o /dev/null true 2> /dev/null") != 0) GTEST_SKIP() << "strace cannot trace here";
    TempDir temp;
    const std::string src = temp.file("src");
    const std::string out = temp.file("out");
    ::mkdir(src.c_str(), 0777);
    ::mkdir(out.c_str(), 0777);
    writeBmpFile(src + "/a.bmp", gradientPicture(8, 6));
    ToolSetup killed;
    // The first unlink of the run is that of the set-aside source.
    killed.wrapper = {"strace",
                      "-f",
                      "-qq",
                      "-o",
                      "/dev/null",
                      "-e",
                      "trace=unlinkat",
                      "-e",
                      "inject=unlinkat:signal=SIGKILL:when=1"};

    const ToolResult cut = runTool({"--delete-sources", "-o", out, src}, killed);

    ASSERT_NE(cut.status, 0) << cut.err;
    EXPECT_FALSE(fileExists(src + "/a.bmp"));
    EXPECT_EQ(readBytes(src + "/.kelvor-deleting/a.bmp"), bmpBytes(gradientPicture(8, 6)));

    const ToolResult next = runTool({"-n", "-o", out, src});

    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(readBytes(src + "/a.bmp"), bmpBytes(gradientPicture(8, 6)));
    EXPECT_FALSE(fileExists(src + "/.kelvor-deleting"));
    EXPECT_NE(next.err.find("1 skipped"), std::string::npos) << next.err;
}
