// --manifest: a line for every JPEG written that sha256sum -c checks, whatever the JPEG's name.
#include "cli/AppendedFile.h"
#include "cli/ManifestPaths.h"
#include "platform/Paths.h"

#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// sha256sum's own line for a file, named as `path` from `folder`, to compare the manifest's form with.
std::string sha256sumLine(const std::string &path, const std::string &folder = "/")
{
    // The listing is written beside the named file with ".sum" added, then read back whole and
    // removed. The returned text is sha256sum's line byte for byte, with its newline and any
    // escape.
    const std::string listing = fullPath(folder + "/" + path) + ".sum";
    // Running from `folder` makes sha256sum print the name just as `path` spells it, so the
    // default "/" with an absolute path gives that absolute path. "--" keeps a name that starts
    // with "-" from being read as an option.
    const std::string command = "cd '" + folder + "' && sha256sum -- '" + path + "' > '" + listing + "'";
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that has a
    // result; a failed command is reported and the test goes on.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<std::uint8_t> bytes = readBytes(listing);
    std::remove(listing.c_str());
    return std::string(bytes.begin(), bytes.end());
}

// Whether `sha256sum -c` of the manifest, run in the manifest's folder, finds every JPEG as it was.
bool checksFrom(const std::string &folder, const std::string &manifest)
{
    // --quiet drops the OK lines and all output is thrown away, so only the exit status counts. It
    // is zero when every file the manifest names exists there and hashes as listed.
    const std::string command =
        "cd '" + folder + "' && sha256sum --quiet -c '" + manifest + "' > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

} // namespace

TEST(Manifest, EscapesANameAsSha256sumDoes)
{
    // 64 hex digits, the length of a SHA-256 digest, so the lines take sha256sum's shape without
    // hashing anything.
    const std::string digest(64, 'a');
    struct Case {
        std::string path;
        std::string line;
    };
    // A backslash or a newline in the name makes the line begin with a backslash; the backslash is
    // doubled and the newline is written as \n. A space or any other byte stays as it is and adds
    // no mark.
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
    // The name holds a newline, a space and a backslash, so sha256sum must escape it; writeBytes
    // gives it content to hash.
    const std::string odd = dir.file("new\nline \\ name.jpg");
    writeBytes(odd, {1, 2, 3});
    const std::string own = sha256sumLine(odd);
    // The escaped line begins with a backslash, so the digest is the 64 characters from index 1.
    // From that digest and the name, manifestLine must rebuild the whole line sha256sum wrote.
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
    // The manifest lies in dir, one folder above out, so its lines name JPEGs as out/…. Two jobs
    // run at once, yet the expected text below lists the lines in the order the sources were
    // given.
    std::vector<std::string> arguments = {"-j", "2", "--manifest", dir.file("manifest"), "-o", out};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Widths 7 to 11 make each picture differ, and so each JPEG's digest differs too.
        writeBmpFile(src + "/" + names[i], gradientPicture(7 + static_cast<std::int32_t>(i), 5));
        arguments.push_back(src + "/" + names[i]);
    }
    // Just the two signature bytes: a bitmap too short to convert, showing that a failed source is
    // left out of the manifest.
    writeBytes(src + "/broken.bmp", {'B', 'M'});
    arguments.push_back(src + "/broken.bmp");

    const ToolResult result = runTool(arguments);

    EXPECT_EQ(result.status, 1) << result.err; // broken.bmp fails and gets no line
    const std::vector<std::uint8_t> bytes = readBytes(dir.file("manifest"));
    const std::string manifest(bytes.begin(), bytes.end());
    std::string expected;
    for (const std::string &name : names)
        expected += sha256sumLine("out/" + name.substr(0, name.size() - 4) + ".jpg", dir.path());
    EXPECT_EQ(manifest, expected);
    EXPECT_TRUE(checksFrom(dir.path(), "manifest"));
    // A JPEG changed later no longer checks.
    writeBytes(out + "/plain.jpg", {0xFF, 0xD8, 0xFF, 0xD9});
    EXPECT_FALSE(checksFrom(dir.path(), "manifest"));
}

// The manifest's lines name each JPEG from the manifest's own folder, whatever spelling the command line
// used for it and for the output folder; a JPEG outside that folder by its absolute path, links resolved.
TEST(ManifestPaths, NameEachJpegBelowTheManifestsFolderFromThereAndAnyOtherByItsAbsolutePath)
{
    TempDir dir;
    const std::string t = dir.path();
    for (const char *folder : {"out", "out/sub", "other", "ou"})
        ::mkdir(dir.file(folder).c_str(), 0777);
    // A relative link, so "link" resolves to the out folder beside it; two cases reach the same
    // files through it.
    ASSERT_EQ(::symlink("out", dir.file("link").c_str()), 0);
    // The temporary folder may itself sit behind a link, so lines given as absolute paths expect
    // its resolved spelling. Only the case whose manifest folder does not exist expects `t` as
    // given.
    const std::string resolved = resolvedPath(t).value();
    struct Case {
        const char *name;
        std::string manifest, output, jpeg, line;
    };
    // "ou" shares its first letters with "out" but is not its parent, so a plain string-prefix
    // test must not take it. With the manifest in "/", the relative line is the resolved path
    // without its leading slash.
    const Case cases[] = {
        {"in the output folder", t + "/out/MANIFEST", t + "/out", t + "/out/a.jpg", "a.jpg"},
        {"below it", t + "/out/MANIFEST", t + "/out", t + "/out/sub/b.jpg", "sub/b.jpg"},
        {"above the output folder", t + "/MANIFEST", t + "/out", t + "/out/sub/b.jpg", "out/sub/b.jpg"},
        {"beside it", t + "/other/MANIFEST", t + "/out", t + "/out/a.jpg", resolved + "/out/a.jpg"},
        {"beside it, its name beginning the same", t + "/ou/MANIFEST", t + "/out", t + "/out/a.jpg",
         resolved + "/out/a.jpg"},
        {"in a folder below the JPEG's", t + "/out/sub/MANIFEST", t + "/out", t + "/out/a.jpg",
         resolved + "/out/a.jpg"},
        {"the manifest through a link", t + "/link/MANIFEST", t + "/out", t + "/out/sub/b.jpg", "sub/b.jpg"},
        {"the output folder through a link", t + "/out/MANIFEST", t + "/link", t + "/link/a.jpg", "a.jpg"},
        {"the output folder with ..", t + "/out/MANIFEST", t + "/other/../out", t + "/other/../out/a.jpg",
         "a.jpg"},
        {"the root's JPEG beside a manifest in the root", "/MANIFEST", "/", "//a.jpg", "a.jpg"},
        {"the root's sub-folder", "/MANIFEST", "/", "/sub/a.jpg", "sub/a.jpg"},
        {"a manifest in the root", "/MANIFEST", t + "/out", t + "/out/a.jpg",
         resolved.substr(1) + "/out/a.jpg"},
        {"a manifest's folder that is not there", t + "/gone/MANIFEST", t + "/out", t + "/out/a.jpg",
         t + "/out/a.jpg"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ManifestPaths(c.manifest, c.output).of(c.jpeg), c.line) << c.name;
}

TEST(Manifest, ChecksFromItsOwnFolderWhereverTheFolderMoves)
{
    TempDir dir;
    const std::string src = dir.file("src"), out = dir.file("archive/jpeg");
    ::mkdir(src.c_str(), 0777);
    ::mkdir((src + "/2024").c_str(), 0777);
    ::mkdir(dir.file("archive").c_str(), 0777);
    ::mkdir(out.c_str(), 0777);
    writeBmpFile(src + "/a.bmp", gradientPicture(9, 5));
    writeBmpFile(src + "/2024/b.bmp", gradientPicture(5, 9));
    // Two runs write the same JPEGs, one with the manifest inside out and one with it in archive
    // above out, so the same files get lines named from two folders.
    for (const std::string &manifest : {out + "/MANIFEST", dir.file("archive/MANIFEST")}) {
        SCOPED_TRACE(manifest);
        const ToolResult result = runTool({"-r", "--manifest", manifest, "-o", out, src});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    const std::vector<std::uint8_t> inside = readBytes(out + "/MANIFEST");
    // -r keeps the sub-folder under out, so src/2024/b.bmp becomes 2024/b.jpg. A folder's own
    // bitmaps come before its sub-folders, hence a.jpg comes first.
    EXPECT_EQ(std::string(inside.begin(), inside.end()),
              sha256sumLine("a.jpg", out) + sha256sumLine("2024/b.jpg", out));
    const std::vector<std::uint8_t> above = readBytes(dir.file("archive/MANIFEST"));
    EXPECT_EQ(std::string(above.begin(), above.end()),
              sha256sumLine("jpeg/a.jpg", dir.file("archive")) +
                  sha256sumLine("jpeg/2024/b.jpg", dir.file("archive")));

    // Moving the whole archive folder keeps every relative line valid from the manifest's new
    // place.
    ASSERT_EQ(std::rename(dir.file("archive").c_str(), dir.file("moved").c_str()), 0);
    EXPECT_TRUE(checksFrom(dir.file("moved/jpeg"), "MANIFEST"));
    EXPECT_TRUE(checksFrom(dir.file("moved"), "MANIFEST"));
    EXPECT_FALSE(checksFrom(dir.path(), "moved/MANIFEST")); // from elsewhere the names mean other files
}
