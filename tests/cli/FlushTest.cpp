// Deleting sources costs one flush of each file system, not one per file, and comes after it.
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The traced calls that reach the disk or remove a file, in order, by name ("syncfs", "unlink", ...).
std::vector<std::string> tracedCalls(const std::string &log)
{
    const std::vector<std::uint8_t> bytes = readBytes(log);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);) {
        // "1234  syncfs(3) = 0": the pid, then the call's name up to its parenthesis.
        const std::size_t name = line.find_first_not_of("0123456789 ");
        const std::size_t open = line.find('(', name);
        if (name == std::string::npos || open == std::string::npos) continue;
        if (line.find("= -1") != std::string::npos) continue; // a call that failed did nothing
        calls.push_back(line.substr(name, open - name));
    }
    return calls;
}

} // namespace

TEST(KelvorConvertFlush, FlushesEachFileSystemOnceAndOnlyThenDeletesTheSources)
{
    if (std::system("strace -o /dev/null true 2> /dev/null") != 0) GTEST_SKIP() << "strace cannot trace here";
    TempDir temp;
    const std::string out = temp.file("out");
    const int count = 40;

    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const std::string log = temp.file(std::string("trace-") + jobs);
        ToolSetup traced;
        // LeakSanitizer cannot work under ptrace; the sanitizer build's other checks still run.
        traced.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
        traced.wrapper = {
            "strace", "-f", "-qq", "-o", log, "-e", "trace=fsync,fdatasync,syncfs,sync,unlink,unlinkat"};
        const std::string tree = out + "/" + jobs;
        std::filesystem::create_directories(tree);
        for (int i = 0; i < count; ++i)
            writeBmpFile(tree + "-src-f" + std::to_string(i) + ".bmp", gradientPicture(3 + i % 5, 2));
        std::vector<std::string> arguments = {"-j", jobs, "--delete-sources", "-o", tree};
        for (int i = 0; i < count; ++i)
            arguments.push_back(tree + "-src-f" + std::to_string(i) + ".bmp");

        const ToolResult result = runTool(arguments, traced);

        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<std::string> calls = tracedCalls(log);
        std::size_t flushes = 0, deletions = 0, firstDeletion = calls.size(), lastFlush = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == "unlink" || calls[i] == "unlinkat") {
                ++deletions;
                firstDeletion = std::min(firstDeletion, i);
            } else {
                ++flushes;
                lastFlush = i;
            }
        }
        EXPECT_EQ(flushes, 1u) << "one file system, one flush";
        EXPECT_EQ(deletions, static_cast<std::size_t>(count));
        EXPECT_LT(lastFlush, firstDeletion);
    }
}
