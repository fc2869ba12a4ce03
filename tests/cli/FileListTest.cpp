// Sources taken from --files-from: a file or standard input, lines or NUL-separated, after the arguments;
// and a list that never ends does not keep a signal from stopping the run.
#include "cli/FileList.h"
#include "platform/Exceptions.h"
#include "tests/cli/ReportFixtures.h"
#include "tests/cli/ToolRun.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

TEST(KelvorConvertFileList, TakesSourcesFromAFileOrStandardInputAfterTheArguments)
{
    // Five sources, picked by index in each case's own order; all five appear across the cases.
    Collection collection(5);
    const std::vector<std::string> &s = collection.sources;
    struct Case {
        const char *name;
        std::string list;
        std::vector<std::string> options; // before -o; the list's name is appended
        std::vector<std::string> converted;
    };
    // A blank line is skipped, a last line without its newline still counts, -0 splits on NUL
    // bytes instead, a source given as an argument comes before the list's, and an empty list
    // converts nothing yet exits 0.
    const Case cases[] = {
        {"lines", s[3] + "\n\n" + s[1] + "\n", {}, {s[3], s[1]}},
        {"last line unended", s[4] + "\n" + s[0], {}, {s[4], s[0]}},
        {"NUL", s[2] + '\0' + s[0] + '\0', {"-0"}, {s[2], s[0]}},
        {"arguments first", s[1] + "\n", {s[4]}, {s[4], s[1]}},
        {"empty", "", {}, {}},
    };
    // Each case runs twice: first with the list named by its path, then as "-" with the same file
    // on standard input.
    for (const bool fromStandardInput : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fromStandardInput ? " on standard input" : ""));
            TempDir temp;
            // The list is written as bytes, so the NULs that operator+ kept in the std::string
            // reach the file.
            writeBytes(temp.file("list"), std::vector<std::uint8_t>(c.list.begin(), c.list.end()));
            const std::string out = makeFolder(temp.file("out"));
            ToolSetup setup;
            if (fromStandardInput) setup.input = temp.file("list");
            std::vector<std::string> arguments{
                "-v", "-j", "1", "-o", out, "--files-from", fromStandardInput ? "-" : temp.file("list")};
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            const ToolResult result = runTool(arguments, setup);
            EXPECT_EQ(result.status, 0) << result.err;
            std::string named;
            for (const std::string &source : c.converted)
                named += "kelvor-convert: " + source + " -> " + out + source.substr(source.rfind('/'), 4) +
                         ".jpg\n";
            EXPECT_EQ(beforeSummary(result.err), named);
            // rfind at position 0 is a prefix test: the summary's time varies, so only its counts
            // are compared.
            EXPECT_EQ(summaryOf(result.err)
                          .rfind("kelvor-convert: " + std::to_string(c.converted.size()) +
                                     " converted, 0 skipped, 0 failed in ",
                                 0),
                      0u);
        }
    }

    TempDir temp;
    const ToolResult missing = runTool({"-o", temp.path(), "--files-from", temp.file("none")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "kelvor-convert: Cannot open file \"" + temp.file("none") + "\". No such file or directory.\n");
    EXPECT_EQ(runTool({"-o", temp.path(), "-0", "a.bmp"}).err,
              "kelvor-convert: -0 needs --files-from.\nTry 'kelvor-convert --help' for more information.\n");
}

TEST(KelvorConvertFileList, StopsOnASignalWhileTheListIsStillComing)
{
    TempDir temp;
    const std::string fifo = temp.file("list");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing and never written: the list never ends.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ToolSetup setup;
    setup.input = fifo;
    ToolRun run({"-o", temp.path(), "--files-from", "-"}, setup);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // past the start, into the reading
    run.signal(SIGINT);
    // A tool that does not stop is killed after a while, and the test fails instead of hanging.
    const ToolResult result = run.wait(std::chrono::seconds(10));
    ::close(writer);
    // A killedBy of 0 shows the tool exited by itself within the ten seconds, and 130 is 128 plus
    // SIGINT's number 2.
    EXPECT_EQ(result.killedBy, 0);
    EXPECT_EQ(result.status, 130);
}

TEST(KelvorConvertFileList, AListThatCannotBeReadKeepsTheSystemsReasonAndItsName)
{
    TempDir temp;
    // The saved copy puts the test's own standard input back once the cases are done.
    const int stdinCopy = ::dup(STDIN_FILENO);
    const int folder = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    struct Case {
        std::string path;
        std::string message;
    };
    // Standard input is the folder here, so that its read fails as a folder's does.
    ASSERT_EQ(::dup2(folder, STDIN_FILENO), STDIN_FILENO);
    const Case cases[] = {
        {temp.path(), "Cannot read file \"" + temp.path() + "\". Is a directory"},
        {"-", "Cannot read standard input. Is a directory"},
    };
    for (const Case &c : cases) {
        try {
            // For "-" the read goes to descriptor 0, which is now the folder, so both paths fail
            // with EISDIR.
            readFileList(c.path, ListSeparator::Newline);
            ADD_FAILURE() << c.path << " read as a list";
        } catch (const EFReadError &e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.errorCode(), EISDIR);
            // The path stays as it was given, "-" included.
            EXPECT_EQ(e.path(), c.path);
        }
    }
    ::dup2(stdinCopy, STDIN_FILENO);
    ::close(stdinCopy);
    ::close(folder);
}
