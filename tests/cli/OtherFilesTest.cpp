// A run that deletes or trashes its sources puts no JPEG over a file it did not write: an earlier run's JPEG
// whose source is gone (two folders with the same names, a scanner's counter that starts again, x.bmp and
// then x.bmp.bmp), a file cut short, a link. The file stays, its source is kept, and the run ends with 3.
#include "tests/cli/ToolRun.h"
#include "tests/cli/WatchFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// A bitmap of picture `number`; each number is a picture of its own, all of the same size.
std::vector<std::uint8_t> picture(int number)
{
    return watchBitmap(24, 16, number);
}

// What is at a name, as far as a run could change it: the entry itself (a link is not followed) and the
// bytes it gives.
struct AtName {
    ino_t inode = 0;
    mode_t mode = 0;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const AtName &, const AtName &) = default;
};

AtName atName(const std::string &path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    return {info.st_ino, info.st_mode, readBytes(path)};
}

class Scene {
public:
    Scene()
    {
        for (const char *folder : {"in1", "in2", "src", "out", "home"})
            std::filesystem::create_directory(m_temp.file(folder));
    }

    std::string at(const std::string &relative) const { return m_temp.file(relative); }
    void write(const std::string &relative, int number) const { writeBytes(at(relative), picture(number)); }

    // kelvor-convert OPTIONS -o out FOLDERS..., the folders relative; the Trash is the scene's own.
    ToolResult run(std::vector<std::string> options, const std::vector<std::string> &folders) const
    {
        options.insert(options.end(), {"-o", at("out")});
        for (const std::string &folder : folders)
            options.push_back(at(folder));
        ToolSetup setup;
        setup.environment = {{"HOME", at("home")}, {"XDG_DATA_HOME", at("home/data")}};
        return runTool(options, setup);
    }

    // An earlier run over the source's folder that converts picture `number` at `source`, and deletes it
    // with SourcesAfterRun::Delete.
    void earlierRun(const std::string &source, int number, const std::vector<std::string> &options) const
    {
        write(source, number);
        const ToolResult result = run(options, {std::filesystem::path(source).parent_path().string()});
        ASSERT_EQ(result.status, 0) << result.err;
    }

private:
    TempDir m_temp;
};

const std::vector<std::string> kDeleting = {"--delete-sources"};
const std::vector<std::string> kKeeping = {};

enum class Jpeg { Untouched, New };

struct Case {
    const char *what;
    std::function<void(const Scene &)> before; // the output folder as earlier runs or the user left it
    const char *source;                        // written with picture 2, unless `samePicture`
    const char *jpeg;                          // its JPEG's name in out
    std::vector<std::string> options;          // of the run under test
    std::vector<std::string> folders;          // the run's SOURCE folders
    int status;
    bool sourceStays;
    Jpeg jpegAfter;
    std::string said; // what stderr says of a kept source, or "" for no word of one
    bool samePicture = false;
};

std::string otherFile(const std::string &source)
{
    return source + ": kept, another file is at its JPEG's name.";
}

const Case kCases[] = {
    {.what = "two folders into one output, one run after the other",
     .before = [](const Scene &s) { s.earlierRun("in1/a.bmp", 1, kDeleting); },
     .source = "in2/a.bmp",
     .jpeg = "a.jpg",
     .options = kDeleting,
     .folders = {"in2"},
     .status = 3,
     .sourceStays = true,
     .jpegAfter = Jpeg::Untouched,
     .said = otherFile("in2/a.bmp")},
    {.what = "a scanner's counter that starts again, over two runs",
     .before = [](const Scene &s) { s.earlierRun("src/scan0001.bmp", 1, kDeleting); },
     .source = "src/scan0001.bmp",
     .jpeg = "scan0001.jpg",
     .options = kDeleting,
     .folders = {"src"},
     .status = 3,
     .sourceStays = true,
     .jpegAfter = Jpeg::Untouched,
     .said = otherFile("src/scan0001.bmp")},
    {.what = "x.bmp, then x.bmp.bmp of the same JPEG name",
     .before = [](const Scene &s) { s.earlierRun("src/x.bmp", 1, kDeleting); },
     .source = "src/x.bmp.bmp",
     .jpeg = "x.jpg",
     .options = kDeleting,
     .folders = {"src"},
     .status = 3,
     .sourceStays = true,
     .jpegAfter = Jpeg::Untouched,
     .said = otherFile("src/x.bmp.bmp")},
    {.what = "moved to the Trash as well",
     .before = [](const Scene &s) { s.earlierRun("in1/a.bmp", 1, {"--trash"}); },
     .source = "in2/a.bmp",
     .jpeg = "a.jpg",
     .options = {"--trash"},
     .folders = {"in2"},
     .status = 3,
     .sourceStays = true,
     .jpegAfter = Jpeg::Untouched,
     .said = otherFile("in2/a.bmp")},
    {.what = "a file there that holds the very JPEG stays, and the source goes",
     .before = [](const Scene &s) { s.earlierRun("in1/a.bmp", 1, kKeeping); },
     .source = "in2/a.bmp",
     .jpeg = "a.jpg",
     .options = kDeleting,
     .folders = {"in2"},
     .status = 0,
     .sourceStays = false,
     .jpegAfter = Jpeg::Untouched,
     .said = "",
     .samePicture = true},
    {.what = "a file there of the JPEG's very size, one byte apart",
     .before =
         [](const Scene &s) {
             std::vector<std::uint8_t> bytes = jpegOfOneRun(picture(2));
             bytes[bytes.size() / 2] ^= 1;
             writeBytes(s.at("out/a.jpg"), bytes);
         },
     .source = "in2/a.bmp",
     .jpeg = "a.jpg",
     .options = kDeleting,
     .folders = {"in2"},
     .status = 3,
     .sourceStays = true,
     .jpegAfter = Jpeg::Untouched,
     .said = otherFile("in2/a.bmp")},
    {.what = "--replace-existing writes over it",
     .before = [](const Scene &s) { s.earlierRun("in1/a.bmp", 1, kDeleting); },
     .source = "in2/a.bmp",
     .jpeg = "a.jpg",
     .options = {"--delete-sources", "--replace-existing"},
     .folders = {"in2"},
     .status = 0,
     .sourceStays = false,
     .jpegAfter = Jpeg::New,
     .said = ""},
    {.what = "-n skips a whole JPEG there and keeps its source without a word",
     .before = [](const Scene &s) { s.earlierRun("in1/a.bmp", 1, kDeleting); },
     .source = "in2/a.bmp",
     .jpeg = "a.jpg",
     .options = {"-n", "--delete-sources"},
     .folders = {"in2"},
     .status = 0,
     .sourceStays = true,
     .jpegAfter = Jpeg::Untouched,
     .said = ""},
    {.what = "-n takes a file cut short there for another file",
     .before =
         [](const Scene &s) {
             writeBytes(s.at("out/a.jpg"), {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
         },
     .source = "in2/a.bmp",
     .jpeg = "a.jpg",
     .options = {"-n", "--delete-sources"},
     .folders = {"in2"},
     .status = 3,
     .sourceStays = true,
     .jpegAfter = Jpeg::Untouched,
     .said = otherFile("in2/a.bmp")},
    {.what = "a link there, even to the very JPEG",
     .before =
         [](const Scene &s) {
             s.earlierRun("in1/a.bmp", 1, kKeeping);
             std::filesystem::rename(s.at("out/a.jpg"), s.at("out/elsewhere.jpg"));
             std::filesystem::create_symlink("elsewhere.jpg", s.at("out/a.jpg"));
         },
     .source = "in2/a.bmp",
     .jpeg = "a.jpg",
     .options = kDeleting,
     .folders = {"in2"},
     .status = 3,
     .sourceStays = true,
     .jpegAfter = Jpeg::Untouched,
     .said = otherFile("in2/a.bmp"),
     .samePicture = true},
    {.what = "a run that keeps its sources writes over it, as before",
     .before = [](const Scene &s) { s.earlierRun("in1/a.bmp", 1, kDeleting); },
     .source = "in2/a.bmp",
     .jpeg = "a.jpg",
     .options = kKeeping,
     .folders = {"in2"},
     .status = 0,
     .sourceStays = true,
     .jpegAfter = Jpeg::New,
     .said = ""},
    {.what = "in one run, the later source's JPEG replaces the earlier one's, whose source is kept",
     .before = [](const Scene &s) { s.write("in1/a.bmp", 1); },
     .source = "in2/a.bmp",
     .jpeg = "a.jpg",
     .options = kDeleting,
     .folders = {"in1", "in2"},
     .status = 3,
     .sourceStays = false,
     .jpegAfter = Jpeg::New,
     .said = "in1/a.bmp: kept, its JPEG was overwritten by a later source"},
};

TEST(OtherFiles, ADeletingRunWritesNoJpegOverAFileItDidNotWriteAndKeepsItsSource)
{
    for (const char *jobs : {"1", "3"}) {
        for (const Case &c : kCases) {
            SCOPED_TRACE(std::string(c.what) + ", -j " + jobs);
            const Scene scene;
            c.before(scene);
            const std::string jpeg = scene.at(std::string("out/") + c.jpeg);
            const AtName before = atName(jpeg);
            scene.write(c.source, c.samePicture ? 1 : 2);
            // Another source of the run, so that -j 3 encodes ahead of the turns.
            scene.write(c.folders.back() + "/extra.bmp", 3);
            std::vector<std::string> options = {"-j", jobs};
            options.insert(options.end(), c.options.begin(), c.options.end());

            options.insert(options.end(), {"--log", scene.at("log")});
            const ToolResult result = scene.run(options, c.folders);
            EXPECT_EQ(result.status, c.status) << result.err;
            EXPECT_EQ(fileExists(scene.at(c.source)), c.sourceStays) << result.err;
            if (c.jpegAfter == Jpeg::Untouched)
                EXPECT_TRUE(atName(jpeg) == before) << result.err;
            else
                EXPECT_TRUE(readBytes(jpeg) == jpegOfOneRun(picture(2))) << result.err;
            if (c.said.empty())
                EXPECT_EQ(result.err.find(": kept, "), std::string::npos) << result.err;
            else
                EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
            // The log says why such a source stayed, once the run has decided it.
            const std::vector<std::uint8_t> log = readBytes(scene.at("log"));
            const bool logged =
                std::string(log.begin(), log.end())
                    .find(R"("status":"skipped","bytes":0,"pixels":0,"message":"","deleted":false,)"
                          R"("reason":"another file is at its JPEG's name"})") != std::string::npos;
            EXPECT_EQ(logged, c.said == otherFile(c.source)) << result.err;
            for (const auto &file : std::filesystem::directory_iterator(scene.at("out")))
                EXPECT_FALSE(file.path().filename().string().starts_with(".kelvor-")) << file.path();
        }
    }
}

// The dry run takes the same write decision: it cannot tell a file that holds the very JPEG, which only the
// encoding would give, so it shows the source kept.
TEST(OtherFiles, TheDryRunShowsTheSourceKeptForAnotherFileAtItsJpegsName)
{
    const struct {
        const char *what;
        std::vector<std::string> options;
        std::string note;   // behind the entry's line
        const char *verb;   // of the plan's line for the source
        std::string reason; // behind it
    } cases[] = {
        {"by default",
         {"--dry-run", "--delete-sources"},
         " (not written: another file is at its JPEG's name)",
         "keep",
         " (another file is at its JPEG's name)"},
        {"with --replace-existing", {"--dry-run", "--trash", "--replace-existing"}, "", "trash", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Scene scene;
        scene.earlierRun("in1/a.bmp", 1, kDeleting);
        const AtName before = atName(scene.at("out/a.jpg"));
        scene.write("in2/a.bmp", 2);
        const ToolResult result = scene.run(c.options, {"in2"});
        const std::string source = scene.at("in2/a.bmp");
        EXPECT_EQ(result.out, source + " -> " + scene.at("out/a.jpg") + c.note + "\n" + c.verb + " " +
                                  source + c.reason + "\n");
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(fileExists(source));
        EXPECT_TRUE(atName(scene.at("out/a.jpg")) == before);
    }
}

} // namespace
