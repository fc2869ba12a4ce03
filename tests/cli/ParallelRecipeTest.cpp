// The README's GNU parallel recipe, run as printed over two local job slots, against one plain run.
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

std::string textOf(const std::string &path)
{
    const std::vector<std::uint8_t> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The one line of the README's batch-command section that runs GNU parallel.
std::string readmeRecipe()
{
    const std::string readme = textOf(KELVOR_SOURCE_DIR "/README.md");
    const std::size_t section = readme.find("## The batch command");
    const std::size_t at = readme.find("\nfind ", section);
    if (section == std::string::npos || at == std::string::npos) return "";
    return readme.substr(at + 1, readme.find('\n', at + 1) - at - 1);
}

std::string flattened(const std::string &text)
{
    std::string flat;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) == 0)
            flat += c;
        else if (!flat.empty() && flat.back() != ' ')
            flat += ' ';
    }
    return flat;
}

// Runs `command` under sh with HOME at `home` and the built kelvor-convert first on PATH; its stderr.
std::string runShell(const std::string &home, const std::string &command, int &status)
{
    const std::string script = home + "/script.sh";
    writeBytes(script, std::vector<std::uint8_t>(command.begin(), command.end()));
    const std::string line = "cd '" + home + "' && HOME='" + home +
                             "' PATH='" KELVOR_BINARY_DIR "':\"$PATH\" sh '" + script + "' < /dev/null > '" +
                             home + "/stdout' 2> '" + home + "/stderr'";
    status = std::system(line.c_str());
    return textOf(home + "/stderr");
}

std::map<std::string, std::vector<std::uint8_t>> filesIn(const std::string &folder)
{
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = readBytes(entry.path().string());
    return files;
}

// The numbers of each summary line in `err`: converted, skipped and failed.
std::vector<std::vector<int>> summaries(const std::string &err)
{
    std::vector<std::vector<int>> found;
    for (std::size_t at = err.find("kelvor-convert: "); at != std::string::npos;
         at = err.find("kelvor-convert: ", at + 1)) {
        int converted = 0, skipped = 0, failed = 0;
        if (std::sscanf(err.c_str() + at, "kelvor-convert: %d converted, %d skipped, %d failed", &converted,
                        &skipped, &failed) == 3)
            found.push_back({converted, skipped, failed});
    }
    return found;
}

// Whether `command` stands on one line of `text` once its lines are joined where the shell joins them, at a
// backslash that ends a line: a command broken without one would run as two.
bool onOneLine(const std::string &text, const std::string &command)
{
    std::string joined;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        else
            joined += text[i];
    }
    std::size_t start = 0;
    for (std::size_t end = joined.find('\n'); start < joined.size(); end = joined.find('\n', start)) {
        if (flattened(joined.substr(start, end - start)).find(flattened(command)) != std::string::npos)
            return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

} // namespace

TEST(KelvorConvertParallel, TwoJobSlotsOfTheReadmeRecipeWriteWhatOneRunWrites)
{
    const std::string recipe = readmeRecipe();
    ASSERT_NE(recipe.find("parallel"), std::string::npos) << recipe;
    // The manual page and the help show the same line.
    std::string manual = textOf(KELVOR_BINARY_DIR "/kelvor-convert.1");
    for (const auto &[roff, text] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\e", "\\"}}) {
        for (std::size_t at = manual.find(roff); at != std::string::npos;
             at = manual.find(roff, at + text.size()))
            manual.replace(at, roff.size(), text);
    }
    EXPECT_TRUE(onOneLine(manual, recipe)) << recipe;
    EXPECT_TRUE(onOneLine(runTool({"--help"}).out, recipe)) << recipe;

    TempDir home;
    const std::string scans = home.file("scans");
    std::filesystem::create_directories(scans + "/2019");
    // More names than one block of the recipe, so that both slots get a share; some odd ones among them.
    std::vector<std::string> names;
    for (int i = 0; i < 230; ++i)
        names.push_back("p" + std::to_string(i) + ".bmp");
    for (const char *odd : {"with space.bmp", "new\nline.bmp", "latin\xE9.bmp", "UPPER.BMP", "2019/deep.bmp"})
        names.emplace_back(odd);
    for (std::size_t i = 0; i < names.size(); ++i)
        writeBmpFile(scans + "/" + names[i],
                     gradientPicture(4 + static_cast<int>(i % 17), 3 + static_cast<int>(i % 5)));
    writeBytes(scans + "/notes.txt", {'n'});
    std::filesystem::create_directories(home.file("jpeg"));
    std::filesystem::create_directories(home.file("single"));

    int status = -1;
    const std::string oneRun =
        "find ~/scans -iname '*.bmp' -print0 | kelvor-convert -n -0 --files-from - -o ~/single";
    runShell(home.path(), oneRun, status);
    ASSERT_EQ(status, 0);
    const auto single = filesIn(home.file("single"));
    EXPECT_EQ(single.size(), names.size());

    const std::string err = runShell(home.path(), recipe, status);
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(filesIn(home.file("jpeg")), single);
    const std::vector<std::vector<int>> slots = summaries(err);
    ASSERT_EQ(slots.size(), 2u) << err; // one run per slot
    EXPECT_GT(slots[0][0], 0) << err;
    EXPECT_GT(slots[1][0], 0) << err;
    EXPECT_EQ(slots[0][0] + slots[1][0], static_cast<int>(names.size())) << err;

    // A rerun does only what is missing: here nothing.
    std::filesystem::remove(home.file("jpeg/p7.jpg"));
    const std::string again = runShell(home.path(), recipe, status);
    EXPECT_EQ(status, 0) << again;
    EXPECT_EQ(filesIn(home.file("jpeg")), single);
    int converted = 0, skipped = 0;
    for (const std::vector<int> &slot : summaries(again))
        converted += slot[0], skipped += slot[1];
    EXPECT_EQ(converted, 1) << again;
    EXPECT_EQ(skipped, static_cast<int>(names.size()) - 1) << again;
}
