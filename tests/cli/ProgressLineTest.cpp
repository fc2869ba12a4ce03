// The progress line of kelvor-convert: redrawn in place on a pseudo-terminal and fitted to its width,
// never an escape code where stderr is a dumb terminal or a file.
#include "tests/cli/ReportFixtures.h"
#include "tests/cli/ToolRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Display columns of text made of ASCII and three-byte CJK characters (two columns each), counted apart
// from the program's own rule.
int columnsOfAsciiAndCjk(const std::string &text)
{
    int columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        columns += byte < 0x80 ? 1 : 2;
        at += byte < 0x80 ? 1 : 3;
    }
    return columns;
}

} // namespace

TEST(KelvorConvertProgress, FitsTheLineToThePseudoTerminalsWidth)
{
    struct Case {
        unsigned short columns;
        const char *columnsVariable;
        int width;
    };
    for (const Case &c : {Case{64, "", 64}, Case{150, "", 150}, Case{0, "48", 48}}) {
        SCOPED_TRACE(c.width);
        // A long folder name of wide characters: 扫描 is four columns in six bytes.
        std::string folder;
        for (int i = 0; i < 12; ++i)
            folder += "\xE6\x89\xAB\xE6\x8F\x8F";
        Collection collection(24, folder, 500);
        ToolSetup terminal;
        terminal.errors = ErrorStream::Terminal;
        terminal.columns = c.columns;
        terminal.environment = {{"COLUMNS", c.columnsVariable}};
        const ToolResult result = runTool({"-j", "1", "-o", collection.out, collection.src}, terminal);
        ASSERT_EQ(result.status, 0) << result.err;

        const std::string summary = summaryOf(result.err);
        EXPECT_EQ(summary.rfind("kelvor-convert: 24 converted, 0 skipped, 0 failed in ", 0), 0u)
            << result.err;
        const std::vector<std::string> draws = split(beforeSummary(result.err), "\r\033[K");
        ASSERT_GE(draws.size(), 3u) << result.err; // at least one line drawn, and cleared at the end
        EXPECT_EQ(draws.front(), "");
        EXPECT_EQ(draws.back(), "");
        for (std::size_t i = 1; i + 1 < draws.size(); ++i) {
            const std::string &line = draws[i];
            if (line.empty()) continue; // cleared, then the summary
            EXPECT_LE(columnsOfAsciiAndCjk(line), c.width - 1) << line;
            EXPECT_EQ(line.find_first_of("\r\n\033"), std::string::npos) << line;
            EXPECT_NE(line.find("/24"), std::string::npos) << line;
            EXPECT_NE(line.find("%"), std::string::npos) << line;
            // The folder's name is cut from its start, never through a character; the file name stays.
            EXPECT_NE(line.find(".bmp"), std::string::npos) << line;
            // Where it is cut depends on how many figures the line holds, which depends on the speed.
            const std::size_t cut = line.find("...");
            if (cut != std::string::npos) {
                const std::string tail = line.substr(cut + 3);
                const std::string source = collection.src + "/" + tail.substr(tail.rfind('/') + 1);
                EXPECT_TRUE(source.ends_with(tail)) << line;
                EXPECT_NE(static_cast<unsigned char>(tail[0]) & 0xC0, 0x80) << line;
            }
        }
        const std::string &first = draws[1];
        if (c.width >= 150) {
            EXPECT_EQ(first.rfind("kelvor-convert:   0% 0/24, 0:00 elapsed: ", 0), 0u) << first;
        } else {
            EXPECT_NE(first.find(": ..."), std::string::npos) << first; // the name did not fit whole
        }
    }
}

TEST(KelvorConvertProgress, SendsNoEscapeCodeToADumbTerminalOrToAFile)
{
    struct Case {
        const char *name;
        ErrorStream errors;
        const char *term;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"TERM=dumb", ErrorStream::Terminal, "dumb", {}},
        {"TERM=dumb --progress", ErrorStream::Terminal, "dumb", {"--progress"}},
        {"TERM unset", ErrorStream::Terminal, "", {}},
        {"a file", ErrorStream::File, "xterm", {}},
        {"a file --progress", ErrorStream::File, "xterm", {"--progress"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Collection collection(3);
        ToolSetup setup;
        setup.errors = c.errors;
        setup.columns = 80;
        setup.environment = {{"TERM", c.term}};
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"-o", collection.out, collection.src});
        const ToolResult result = runTool(arguments, setup);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err.find('\033'), std::string::npos) << result.err;
        const std::string end = c.errors == ErrorStream::Terminal ? "\r\n" : "\n";
        // A quick run prints no plain progress line (the first comes after 5 seconds): the summary alone.
        EXPECT_EQ(result.err, summaryOf(result.err) + end) << result.err;
        EXPECT_EQ(summaryOf(result.err).rfind("kelvor-convert: 3 converted, 0 skipped, 0 failed in ", 0), 0u);
    }
}
