// The folder scan on real folders: what is listed, how it is spelt, and in which order.
#include "sourcelist/FindBmpFiles.h"

#include "platform/UniqueFd.h"
#include "tests/sourcelist/ChildLines.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The names of the folder in the order readdir yields them, to check that the scan keeps that order.
std::vector<std::string> readdirOrder(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent *entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// The exit status of a child whose chroot was refused (not root).
constexpr int kChrootRefused = 77;

std::size_t openDescriptorCount()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

class MixedFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : {"a.bmp", "b.BMP", "c.bmpx", ".hidden.bmp", "f.Bmp", "target.txt", "bmp"})
            writeBytes(dir.file(name), {'B', 'M'});
        writeBytes(dir.file("locked.bmp"), {'B', 'M'});
        fs::permissions(dir.file("locked.bmp"), fs::perms::none);
        fs::create_directory(dir.file("d.bmp"));
        writeBytes(dir.file("d.bmp/inner.bmp"), {'B', 'M'});
        fs::create_directory(dir.file("sub"));
        fs::create_directory_symlink(dir.file("sub"), dir.file("e.bmp"));
        fs::create_symlink(dir.file("target.txt"), dir.file("link.bmp"));
        fs::create_symlink(dir.file("nowhere"), dir.file("dangling.bmp"));
        folderText = dir.path() + "/";
    }

    TempDir dir;
    std::string folderText;
};

} // namespace

TEST_F(MixedFolder, ListsEveryNonFolderEndingInBmpInAnyCaseAsFolderTextPlusName)
{
    VectorSourceList list;
    FindBmpFiles(folderText, list);

    // Folders, links to folders and names that only contain "bmp" stay out; hidden files, links to files,
    // dangling links and files nobody may read are listed, since the scan opens nothing.
    std::vector<std::string> expected;
    for (const char *name :
         {"a.bmp", "b.BMP", ".hidden.bmp", "f.Bmp", "locked.bmp", "link.bmp", "dangling.bmp"})
        expected.push_back(folderText + name);
    EXPECT_EQ(sorted(list.entries()), sorted(expected));
}

TEST_F(MixedFolder, KeepsTheOrderTheDirectoryYields)
{
    VectorSourceList list;
    FindBmpFiles(folderText, list);

    std::vector<std::string> inReaddirOrder;
    for (const std::string &name : readdirOrder(dir.path()))
        if (std::find(list.entries().begin(), list.entries().end(), folderText + name) !=
            list.entries().end())
            inReaddirOrder.push_back(folderText + name);
    EXPECT_EQ(list.entries(), inReaddirOrder);
}

TEST_F(MixedFolder, ScanningTwiceListsEveryFileTwiceBehindWhatWasThere)
{
    VectorSourceList list;
    list.append("/dropped/earlier.bmp");
    FindBmpFiles(folderText, list);
    const std::vector<std::string> firstScan(list.entries().begin() + 1, list.entries().end());
    FindBmpFiles(folderText, list);

    ASSERT_EQ(list.count(), static_cast<int>(1 + 2 * firstScan.size()));
    EXPECT_EQ(list.at(0), "/dropped/earlier.bmp");
    const std::vector<std::string> secondScan(
        list.entries().begin() + 1 + static_cast<long>(firstScan.size()), list.entries().end());
    EXPECT_EQ(secondScan, firstScan);
}

TEST_F(MixedFolder, OneReadingOfAnOpenFolderGivesItsBitmapsAndItsOwnSubFolders)
{
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    VectorSourceList byText;
    FindBmpFiles(folderText, byText);
    VectorSourceList list;
    std::vector<std::string> subFolders;
    EXPECT_EQ(FindBmpFilesIn(folder.get(), folderText, list, &subFolders), 0);

    EXPECT_EQ(list.entries(), byText.entries());
    // A folder is one whatever its name; the link to a folder (e.bmp), "." and ".." are none.
    std::vector<std::string> expected;
    for (const std::string &name : readdirOrder(dir.path()))
        if (name == "d.bmp" || name == "sub") expected.push_back(name);
    EXPECT_EQ(subFolders, expected);
    // The descriptor was only lent: a second reading starts from the top again.
    VectorSourceList again;
    EXPECT_EQ(FindBmpFilesIn(folder.get(), folderText, again), 0);
    EXPECT_EQ(again.entries(), byText.entries());
}

TEST_F(MixedFolder, ClosesTheFolderWhenAnAppendFails)
{
    class FullList final : public SourceList {
    public:
        int count() const override { return 0; }
        void append(const std::string &) override { throw EOutOfResources("Unable to insert a line"); }
        int selectedIndex() const override { return -1; }
        void removeSelected() override {}
        void clear() override {}

    protected:
        std::string entryAt(int) const override { return {}; }
    };

    const std::size_t before = openDescriptorCount();
    FullList list;
    EXPECT_THROW(FindBmpFiles(folderText, list), EOutOfResources);
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(FindBmpFiles, AddsNothingForAMissingOrEmptyFolder)
{
    TempDir dir;
    VectorSourceList list;
    list.append("kept.bmp");
    FindBmpFiles(dir.path() + "/", list);
    FindBmpFiles(dir.file("missing") + "/", list);
    FindBmpFiles(dir.file("missing/deeper") + "/", list);
    EXPECT_EQ(list.entries(), std::vector<std::string>{"kept.bmp"});
}

TEST(FindBmpFiles, AddsNothingForAFolderThatCannotBeRead)
{
    // Root reads every folder, so the scan runs as nobody there, who may read the test's folder.
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    writeBytes(dir.file("open.bmp"), {'B', 'M'});
    fs::create_directory(dir.file("closed"));
    writeBytes(dir.file("closed/a.bmp"), {'B', 'M'});
    fs::permissions(dir.file("closed"), fs::perms::none);
    const auto scanAsNobody = [](const std::string &folderText) {
        return linesOfChild(Privileges::Dropped, [&](std::vector<std::string> &lines) {
            VectorSourceList list;
            FindBmpFiles(folderText, list);
            lines = list.entries();
            return 0;
        });
    };

    const ChildLines closed = scanAsNobody(dir.file("closed") + "/");
    ASSERT_EQ(closed.status, 0);
    EXPECT_TRUE(closed.lines.empty());
    // Nobody's scan does list what it may read, so the empty list is the closed folder's own.
    const ChildLines around = scanAsNobody(dir.path() + "/");
    ASSERT_EQ(around.status, 0);
    EXPECT_EQ(around.lines, std::vector<std::string>{dir.file("open.bmp")});
}

TEST(FindBmpFiles, TheRootGivesTwoSlashesBeforeEachName)
{
    // The root scanned is a folder of the test's, made the root of a child, so that it holds bitmaps
    // wherever the test runs.
    TempDir dir;
    for (const char *name : {"a.bmp", "B.BMP", "notes.txt"})
        writeBytes(dir.file(name), {'B', 'M'});
    fs::create_directory(dir.file("x.bmp"));
    const auto scanAsRoot = [&dir](const std::string &folderText) {
        return linesOfChild(Privileges::Kept, [&](std::vector<std::string> &lines) {
            if (::chroot(dir.path().c_str()) != 0 || ::chdir("/") != 0) return kChrootRefused;
            VectorSourceList list;
            FindBmpFiles(folderText, list);
            lines = list.entries();
            return 0;
        });
    };
    const ChildLines scannedOnce = scanAsRoot("/");
    if (scannedOnce.status == kChrootRefused) GTEST_SKIP() << "chroot is refused: the test needs root";
    ASSERT_EQ(scannedOnce.status, 0);
    const ChildLines scanned = scanAsRoot("//");
    ASSERT_EQ(scanned.status, 0);
    EXPECT_EQ(sorted(scanned.lines), (std::vector<std::string>{"//B.BMP", "//a.bmp"}));

    // The folder text of the root is "/" and the caller appends another, as it does for every folder.
    const std::vector<std::string> &once = scannedOnce.lines;
    const std::vector<std::string> &list = scanned.lines;
    ASSERT_EQ(list.size(), once.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i], "/" + once[i]);
    for (const std::string &path : list) {
        EXPECT_EQ(path.substr(0, 2), "//") << path;
        EXPECT_EQ(path.find('/', 2), std::string::npos) << path;
        std::string tail = path.substr(path.size() - 4);
        std::transform(tail.begin(), tail.end(), tail.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(tail, ".bmp") << path;
    }
}
