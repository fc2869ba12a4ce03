// The naming rule, over the cases that tell a one-pass removal from the others, and the JPEG path a run
// entry joins of it.
#include "conversion/OutputName.h"
#include "conversion/RunRequest.h"
#include "tests/support/OutputPath.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char *source;
    const char *name;
};

const NameCase kNames[] = {
    {"a.bmp", "a"},
    {"/pics/a.bmp", "a"},
    {"a.BMP", "a.BMP"},
    {"a.Bmp", "a.Bmp"},
    {"x.bmp.bmp", "x"},
    {"my.bmpfile.bmp", "myfile"},
    {"a.b.bmpmp", "a.bmp"}, // the text two removals bring together is not searched again
    {"..bmpbmp", ".bmp"},
    {".bmp", ""},
    {".bmp.bmp", ""},
    {"bmp", "bmp"},
    {"a.bm", "a.bm"},
    {"a.bmpx", "ax"},
    {"/pics.bmp/x.bmp", "x"}, // only the last component counts
    {"/pics/", ""},
    {"plain", "plain"},
    {"照片.bmp", "照片"},
    {"back\\slash.bmp", "back\\slash"}, // "\" is an ordinary byte of a file name here
};

TEST(OutputName, RemovesEveryLowerCaseBmpInOnePass)
{
    for (const NameCase &c : kNames)
        EXPECT_EQ(outputName(c.source), c.name) << "source " << c.source;
}

TEST(OutputName, ARunEntryCarriesItsSourceAndJpegNameThroughCopiesAndMoves)
{
    for (const NameCase &c : kNames) {
        SCOPED_TRACE(c.source);
        const RunEntry made(c.source, "out");
        RunEntry copied = made;
        RunEntry assigned("other.bmp", "elsewhere");
        assigned = copied;
        const RunEntry moved(std::move(copied));
        for (const RunEntry *entry : {&made, static_cast<const RunEntry *>(&assigned), &moved}) {
            EXPECT_EQ(entry->source(), c.source);
            EXPECT_EQ(entry->jpegName(), std::string(c.name) + ".jpg");
            EXPECT_EQ(entry->outputFolder().str(), "out");
        }
        // What a move leaves behind is empty, never a view of freed bytes.
        EXPECT_EQ(copied.source(), "");
        EXPECT_EQ(copied.jpegName(), "");
    }
}

TEST(OutputName, OutputPathJoinsFolderNameAndJpgAsTheyStand)
{
    EXPECT_EQ(outputPath("/out", "/in/a.bmp"), "/out/a.jpg");
    EXPECT_EQ(outputPath("/out", "/in/a.BMP"), "/out/a.BMP.jpg");
    EXPECT_EQ(outputPath("/", "/in/a.bmp"), "//a.jpg");
    EXPECT_EQ(outputPath("/out/", "a.bmp"), "/out//a.jpg");
    EXPECT_EQ(outputPath("/out", "/in/.bmp"), "/out/.jpg");
    EXPECT_EQ(outputPath("", "a.bmp"), "/a.jpg");
    EXPECT_EQ(outputPath("rel/dir", "x.bmp.bmp"), "rel/dir/x.jpg");
}

} // namespace
