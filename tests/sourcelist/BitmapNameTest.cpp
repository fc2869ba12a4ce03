// Which names are bitmaps' to the folder scans, the watch and the window's start.
#include "sourcelist/BitmapName.h"

#include <gtest/gtest.h>

namespace {

TEST(BitmapName, EndsInDotBmpInAnyLetterCase)
{
    struct Case {
        const char *name;
        bool bitmap;
    };
    const Case cases[] = {
        {"a.bmp", true},         {"SCAN.BMP", true},      {"x.bMp", true}, {".bmp", true}, // a dot-file
        {"/home/u/a.Bmp", true}, {"a.tar.bmp", true},     {"bmp", false},  {"abmp", false},
        {"a.bmpx", false},       {"a.bmp.jpg", false},    {"a.bm", false}, {"", false},
        {"/d.bmp/x", false},     {"a.\xc3\xa9mp", false}, // no letter but A-Z is folded
    };
    for (const Case &c : cases)
        EXPECT_EQ(hasBitmapName(c.name), c.bitmap) << c.name;
}

} // namespace
