// The manual page's OPTIONS section and the bash completion's option words, as checked in, are what the
// option table makes of its rows.
#include "cli/OptionPages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

std::string sourceText(const std::string &name)
{
    // KELVOR_SOURCE_DIR names the source tree's folder at build time, and binary mode keeps the
    // line ends as checked in. A file that cannot be opened reads as empty text.
    std::ifstream file(KELVOR_SOURCE_DIR "/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The first line where `made` differs from `checkedIn`, both ways; empty when they are the same.
std::string firstDifference(const std::string &checkedIn, const std::string &made)
{
    std::istringstream in(checkedIn), out(made);
    std::string a, b;
    // Lines are read in step from both texts. Once one text runs out, its side shows "(the end)",
    // so a file one line short names the first missing line.
    for (int line = 1;; ++line) {
        const bool moreIn = static_cast<bool>(std::getline(in, a));
        const bool moreOut = static_cast<bool>(std::getline(out, b));
        if (!moreIn && !moreOut) return {};
        if (moreIn != moreOut || a != b)
            return "line " + std::to_string(line) + " checked in:\n  " + (moreIn ? a : "(the end)") +
                   "\nthe table makes:\n  " + (moreOut ? b : "(the end)") + "\n";
    }
}

const char *const kMakeAgain =
    "a row of cli/OptionTable.cpp changed; write the files again with\n"
    "  cmake --build build --target kelvor-option-pages && build/kelvor-option-pages .";

TEST(OptionPages, TheManualPageAndTheCompletionHoldWhatTheOptionTableMakes)
{
    // Each file is paired with a function that rewrites, within the given text, only the part the
    // option table makes. Comparing that result with the text as read shows whether the part is
    // out of date.
    const struct {
        const char *name;
        std::string (*made)(const std::string &);
    } files[] = {{"cli/kelvor-convert.1", withManualOptions},
                 {"cli/kelvor-convert.bash-completion", withCompletionOptions}};
    for (const auto &[name, made] : files) {
        SCOPED_TRACE(name);
        const std::string text = sourceText(name);
        // Stops here when the file was not read, before an empty text reaches the comparison.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(firstDifference(text, made(text)), "") << kMakeAgain;
    }
}

TEST(OptionPages, NamesEachOptionWithItsValueInTheManualPage)
{
    const std::string section = manualOptionsSection();
    // The needles are troff source with hyphens escaped as \-. They check each row's names, its
    // value and the first word of its text, and one group's heading.
    for (const char *names :
         {".TP\n.BR \\-o \", \" \\-\\-output =\\fIOUTDIR\\fR\nWrite",
          ".TP\n.BR \\-r \", \" \\-\\-recursive\nScan", ".TP\n.B \\-\\-delete\\-sources\nOnce",
          ".TP\n.BI \\-\\-files\\-from= FILE\nRead", ".SS \"Output options\"\n"})
        EXPECT_NE(section.find(names), std::string::npos) << names;
}

TEST(OptionPages, RefusesAFileWithoutThePartTheTableMakes)
{
    // Texts without the manual's OPTIONS section or the completion's option part throw.
    EXPECT_THROW(withManualOptions(".TH X 1\n.SH NAME\nx\n"), std::runtime_error);
    EXPECT_THROW(withCompletionOptions("_kelvor_convert()\n{\n}\n"), std::runtime_error);
}

} // namespace
