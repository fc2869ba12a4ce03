// The extension rule and which dropped paths it lets into the list.
#include "sourcelist/DropRule.h"

#include <gtest/gtest.h>

namespace {

struct DropCase {
    const char *path;
    const char *extension;
    bool listed;
};

const DropCase kDropCases[] = {
    {"/home/u/x.bmp", ".bmp", true},
    {"/home/u/x.tar.bmp", ".bmp", true},
    {"/home/u/x.BMP", ".BMP", false},
    {"/home/u/x.Bmp", ".Bmp", false},
    {"/home/u/x.bmp.txt", ".txt", false},
    {"/home/u/z.jpg", ".jpg", false},
    {"/home/u/pics", "", false},
    {"/home/u/pics.bmp", ".bmp", true}, // a folder is not told apart from a file
    {"/home/u/dir.bmp/x", "", false},   // the last "." lies in a folder's name
    {"/home/u/x.", ".", false},
    {"/home/u/.bmp", ".bmp", true}, // a dot-file named only by its extension
    {"x.bmp", ".bmp", true},        // no folder at all
    {"/home/u/dir.d/", "", false},
    {"", "", false},
    {"/home/u/图片.bmp", ".bmp", true}, // multi-byte names need no rule of their own
    {"/home/u/a.bmp ", ".bmp ", false},
};

} // namespace

TEST(DropRule, TakesTheExtensionFromTheLastDotAfterTheLastSlashAndListsOnlyExactBmp)
{
    for (const DropCase &c : kDropCases) {
        EXPECT_EQ(fileExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(isDroppedBitmap(c.path), c.listed) << c.path;
    }
}
