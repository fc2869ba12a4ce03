// The numbers of names in folders: one for every spelling of a name, never one for two names, also where
// every hash collides.
#include "conversion/NameNumbers.h"

#include "platform/Files.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct SpellingCase {
    const char *what;
    const char *first; // relative to the test's folder
    const char *second;
    bool sameName;
};

// The folder holds pics/a.bmp, pics/b.bmp, pics/A.bmp, other/a.bmp, a link `link` -> pics and a hard link
// pics/hard.bmp of pics/a.bmp.
const SpellingCase kSpellings[] = {
    {"one spelling", "pics/a.bmp", "pics/a.bmp", true},
    {"a dot in the folder", "pics/a.bmp", "pics/./a.bmp", true},
    {"a doubled slash", "pics/a.bmp", "pics//a.bmp", true},
    {"up and down again", "pics/a.bmp", "other/../pics/a.bmp", true},
    {"through a link to the folder", "pics/a.bmp", "link/a.bmp", true},
    {"another name in the folder", "pics/a.bmp", "pics/b.bmp", false},
    {"a name in another letter case", "pics/a.bmp", "pics/A.bmp", false},
    {"the name in another folder", "pics/a.bmp", "other/a.bmp", false},
    {"another name of the same file", "pics/a.bmp", "pics/hard.bmp", false},
    {"a missing folder, spelt twice", "missing/x.bmp", "missing/./x.bmp", true},
    {"a missing folder and a real one", "missing/a.bmp", "pics/a.bmp", false},
    {"two missing folders", "missing/a.bmp", "gone/a.bmp", false},
};

std::uint64_t everyHashAlike(NameNumbers::Id, std::string_view)
{
    return 0x1234'5678'0000'0000ull;
}

class NameNumbersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir(m_dir.file("pics").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(m_dir.file("other").c_str(), 0755), 0);
        for (const char *name : {"pics/a.bmp", "pics/b.bmp", "pics/A.bmp", "other/a.bmp"})
            writeBytes(m_dir.file(name), {1});
        ASSERT_EQ(::symlink("pics", m_dir.file("link").c_str()), 0);
        ASSERT_EQ(::link(m_dir.file("pics/a.bmp").c_str(), m_dir.file("pics/hard.bmp").c_str()), 0);
    }

    std::string path(const char *relative) const { return m_dir.file(relative); }

    TempDir m_dir;
};

TEST_F(NameNumbersTest, GivesOneNumberToEverySpellingOfANameAndAnotherToAnyOtherName)
{
    // Each path looked at by itself, and by one NamesInFolders that sees every case's paths one after
    // another, as a run's list has them.
    NamesInFolders names;
    const std::function<NameInFolder(const std::string &)> lookups[] = {
        [](const std::string &name) { return nameInFolderOf(name); },
        [&names](const std::string &name) { return names.of(name); },
    };
    for (const auto &lookup : lookups) {
        for (const NameNumbers::Hash hash : {NameNumbers::Hash(nullptr), &everyHashAlike}) {
            for (const SpellingCase &c : kSpellings) {
                SCOPED_TRACE(c.what);
                NameNumbers numbers(0, hash);
                const NameNumbers::Id first = numbers.add(lookup(path(c.first)));
                const NameNumbers::Id second = numbers.add(lookup(path(c.second)));
                EXPECT_EQ(first == second, c.sameName);
                EXPECT_EQ(numbers.add(lookup(path(c.first))), first);
            }
        }
    }
}

TEST_F(NameNumbersTest, TheNameAtAnOpenFolderHasTheNumberOfItsPath)
{
    NameNumbers numbers;
    const NameNumbers::Id byPath = numbers.add(nameInFolderOf(path("link/b.bmp")));
    const int folder = ::open(path("pics").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(numbers.add(nameInFolderOf(folder, "b.bmp")), byPath);
    EXPECT_NE(numbers.add(nameInFolderOf(folder, "a.bmp")), byPath);
    ::close(folder);
}

// Thousands of names in one folder, with the table growing from its smallest size: with every hash alike,
// each lookup goes through the whole probe sequence and only the names tell them apart.
TEST(NameNumbers, KeepsManyNamesApartByTheirWholeBytesAsTheTableGrows)
{
    for (const NameNumbers::Hash hash : {NameNumbers::Hash(nullptr), &everyHashAlike}) {
        NameNumbers numbers(0, hash);
        const auto nameAt = [](int i) {
            return NameInFolder{true, 1, 2, {}, "s" + std::to_string(i) + ".bmp"};
        };
        const int count = hash ? 2000 : 100000;
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(numbers.add(nameAt(i)), static_cast<NameNumbers::Id>(i));
        for (int i = 0; i < count; i += 7)
            ASSERT_EQ(numbers.add(nameAt(i)), static_cast<NameNumbers::Id>(i));
        EXPECT_EQ(numbers.size(), static_cast<std::size_t>(count));
        // The same name in another folder is another name in a folder.
        EXPECT_EQ(numbers.add({true, 1, 3, {}, "s0.bmp"}), static_cast<NameNumbers::Id>(count));
    }
}

} // namespace
