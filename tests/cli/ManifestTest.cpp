// --manifest: a line for every JPEG written that sha256sum -c checks, whatever the JPEG's name.
#include "cli/AppendedFile.h"

#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// sha256sum's own line for a file, to compare the manifest's form with.
std::string sha256sumLine(const std::string &path)
{
    const std::string listing = path + ".sum";
    const std::string command = "sha256sum -- '" + path + "' > '" + listing + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<std::uint8_t> bytes = readBytes(listing);
    std::remove(listing.c_str());
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(Manifest, EscapesANameAsSha256sumDoes)
{
    const std::string digest(64, 'a');
    struct Case {
        std::string path;
        std::string line;
    };
    const Case cases[] = {
        {"/o/a.jpg", digest + "  /o/a.jpg\n"},
        {"/o/with space.jpg", digest + "  /o/with space.jpg\n"},
        {"/o/back\\slash.jpg", "\\" + digest + "  /o/back\\\\slash.jpg\n"},
        {"/o/new\nline.jpg", "\\" + digest + "  /o/new\\nline.jpg\n"},
        {"/o/caf\xC3\xA9\xFF.jpg", digest + "  /o/caf\xC3\xA9\xFF.jpg\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(manifestLine(digest, c.path), c.line) << c.path;
    // The form is sha256sum's own, escape included.
    TempDir dir;
    const std::string odd = dir.file("new\nline \\ name.jpg");
    writeBytes(odd, {1, 2, 3});
    const std::string own = sha256sumLine(odd);
    EXPECT_EQ(manifestLine(own.substr(1, 64), odd), own);
}

TEST(Manifest, ListsEveryJpegWrittenSoThatSha256sumChecksThem)
{
    TempDir dir;
    const std::string src = dir.file("src");
    const std::string out = dir.file("out");
    ::mkdir(src.c_str(), 0777);
    ::mkdir(out.c_str(), 0777);
    const std::vector<std::string> names = {"plain.bmp", "with space.bmp", "back\\slash.bmp", "new\nline.bmp",
                                            "caf\xC3\xA9\xFF.bmp"};
    std::vector<std::string> arguments = {"-j", "2", "--manifest", dir.file("manifest"), "-o", out};
    for (std::size_t i = 0; i < names.size(); ++i) {
        writeBmpFile(src + "/" + names[i], gradientPicture(7 + static_cast<std::int32_t>(i), 5));
        arguments.push_back(src + "/" + names[i]);
    }
    writeBytes(src + "/broken.bmp", {'B', 'M'});
    arguments.push_back(src + "/broken.bmp");

    const ToolResult result = runTool(arguments);

    EXPECT_EQ(result.status, 1) << result.err; // broken.bmp fails and gets no line
    const std::vector<std::uint8_t> bytes = readBytes(dir.file("manifest"));
    const std::string manifest(bytes.begin(), bytes.end());
    std::string expected;
    for (const std::string &name : names) {
        const std::string jpeg = out + "/" + name.substr(0, name.size() - 4) + ".jpg";
        expected += sha256sumLine(jpeg);
    }
    EXPECT_EQ(manifest, expected);
    const std::string check = "sha256sum --quiet -c '" + dir.file("manifest") + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
    // A JPEG changed later no longer checks.
    writeBytes(out + "/plain.jpg", {0xFF, 0xD8, 0xFF, 0xD9});
    EXPECT_NE(std::system((check + " 2> /dev/null > /dev/null").c_str()), 0);
}
