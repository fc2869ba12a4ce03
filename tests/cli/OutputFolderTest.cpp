// The output folder, looked at once before anything else: one line and exit status 2 where it cannot take a
// JPEG, whatever the sources and the options.
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct OutputCase {
    const char *name;
    std::string output; // relative to the test's folder
    std::string reason;
};

} // namespace

TEST(KelvorConvert, NamesAnOutputFolderThatCannotTakeAJpegOnceAndConvertsNothing)
{
    // Each of the three sources is a valid bitmap, so any refusal can only come from the output
    // path.
    TempDir temp;
    ::mkdir(temp.file("src").c_str(), 0777);
    std::vector<std::string> sources;
    for (const char *name : {"a.bmp", "b.bmp", "c.bmp"}) {
        sources.push_back(temp.file("src/") + name);
        writeBmpFile(sources.back(), gradientPicture(8, 4));
    }
    // "file" is a one-byte regular file, "dangling" is a link to a name that does not exist, and
    // "to-file" is a link to "file", so each output path below it meets a missing name or a
    // non-folder.
    writeBytes(temp.file("file"), {'x'});
    ASSERT_EQ(::symlink("nowhere", temp.file("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("file", temp.file("to-file").c_str()), 0);

    // A trailing slash or a path below a missing name or a file gives the same reason as the bare
    // name.
    const OutputCase cases[] = {
        {"missing", "nosuchdir", "No such file or directory"},
        {"missing, with a slash", "nosuchdir/", "No such file or directory"},
        {"below a missing folder", "no/such/dir", "No such file or directory"},
        {"a file", "file", "Not a directory"},
        {"a file, with a slash", "file/", "Not a directory"},
        {"below a file", "file/sub", "Not a directory"},
        {"a dangling link", "dangling", "No such file or directory"},
        {"a link to a file", "to-file", "Not a directory"},
    };
    // Each option set still refuses the folder before any work, whether it keeps going on errors,
    // deletes sources with two jobs, does a dry run, or recurses and logs; options.front() labels
    // the trace.
    const std::vector<std::vector<std::string>> variants = {
        {"--keep-going"}, {"--delete-sources", "-j", "2"}, {"--dry-run"}, {"-r", "--log", temp.file("log")}};
    for (const OutputCase &c : cases) {
        for (const std::vector<std::string> &options : variants) {
            SCOPED_TRACE(std::string(c.name) + " " + options.front());
            std::vector<std::string> arguments = options;
            arguments.insert(arguments.end(), {"-o", temp.file(c.output)});
            arguments.insert(arguments.end(), sources.begin(), sources.end());
            const ToolResult result = runTool(arguments);
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.err, "kelvor-convert: cannot use the output folder \"" + temp.file(c.output) +
                                      "\": " + c.reason + ".\n");
            EXPECT_EQ(result.out, "");
            // No log file appears, so --log is not acted on before the folder is checked.
            EXPECT_FALSE(fileExists(temp.file("log")));
            // Every source is still there, so even --delete-sources removes nothing.
            for (const std::string &source : sources)
                EXPECT_TRUE(fileExists(source));
        }
    }
    // The file named as an output folder still holds its one byte after all 32 runs.
    EXPECT_EQ(readBytes(temp.file("file")), std::vector<std::uint8_t>{'x'});
}
