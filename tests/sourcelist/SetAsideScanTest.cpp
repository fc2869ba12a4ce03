// A folder scan after a deleting run was cut off with a source set aside: the source is put back and listed,
// and the set-aside folder is never walked into as a sub-folder.
#include "sourcelist/FindBmpFiles.h"

#include "platform/SetAside.h"
#include "platform/UniqueFd.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

TEST(SetAsideScan, PutsBackWhatACutOffRunSetAsideAndListsItWithoutWalkingIntoItsFolder)
{
    TempDir temp;
    const std::string aside = temp.file(kSetAsideFolder);
    ::mkdir(aside.c_str(), 0700);
    writeBytes(aside + "/a.bmp", {'a'});
    writeBytes(aside + "/b.bmp", {'b'});
    writeBytes(temp.file("b.bmp"), {'B'}); // took b's name meanwhile: b stays set aside

    for (const bool recursive : {false, true}) {
        SCOPED_TRACE(recursive);
        VectorSourceList list;
        std::vector<std::string> subFolders;
        if (recursive) {
            const UniqueFd folder(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            EXPECT_EQ(FindBmpFilesIn(folder.get(), temp.path() + "/", list, &subFolders), 0);
        } else {
            FindBmpFiles(temp.path() + "/", list);
        }

        std::vector<std::string> listed = list.entries();
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string>{temp.file("a.bmp"), temp.file("b.bmp")}));
        EXPECT_TRUE(subFolders.empty());
        EXPECT_EQ(readBytes(temp.file("a.bmp")), std::vector<std::uint8_t>{'a'});
        EXPECT_EQ(readBytes(temp.file("b.bmp")), std::vector<std::uint8_t>{'B'});
        EXPECT_EQ(readBytes(aside + "/b.bmp"), std::vector<std::uint8_t>{'b'});
    }
}
