// What kelvor-convert tells about a run, end to end: the progress line on a pseudo-terminal, plain
// output elsewhere, -v, the log checked line by line, file lists, and folders that cannot be read.
#include "tests/cli/DeepTree.h"
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/Oracle.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string makeFolder(const std::string &path)
{
    std::filesystem::create_directories(path);
    return path;
}

std::vector<std::string> split(const std::string &text, const std::string &separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
         start = end + separator.size())
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

// Display columns of text made of ASCII and three-byte CJK characters (two columns each), counted apart
// from the program's own rule.
int columnsOfAsciiAndCjk(const std::string &text)
{
    int columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        columns += byte < 0x80 ? 1 : 2;
        at += byte < 0x80 ? 1 : 3;
    }
    return columns;
}

// A folder of `count` distinct bitmaps, listed in name order.
struct Collection {
    TempDir temp;
    std::string src;
    std::string out = makeFolder(temp.file("out"));
    std::vector<std::string> sources;

    explicit Collection(int count, const std::string &folder = "src", int width = 40)
        : src(makeFolder(temp.file(folder)))
    {
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/f%02d.bmp", i);
            sources.push_back(src + name);
            writeBmpFile(sources.back(), gradientPicture(width + i, 30));
        }
    }
};

// The tool's own runs as an unprivileged user would see them: root reads any folder, so when the tests run
// as root the tool runs without the capabilities that override permissions.
ToolSetup withoutOverride()
{
    ToolSetup setup;
    if (::geteuid() == 0) setup.wrapper = {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
    return setup;
}

// Runs python3 on `script` with `arguments`; its standard output.
std::string python(const std::string &script, const std::string &argument)
{
    TempDir temp;
    writeBytes(temp.file("check.py"), std::vector<std::uint8_t>(script.begin(), script.end()));
    const std::string command =
        "python3 " + temp.file("check.py") + " " + argument + " > " + temp.file("out");
    if (std::system(command.c_str()) != 0) return "(python3 failed)";
    const std::vector<std::uint8_t> out = readBytes(temp.file("out"));
    return std::string(out.begin(), out.end());
}

std::string hex(const std::string &bytes)
{
    std::string text;
    char pair[3];
    for (const char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        text += pair;
    }
    return text;
}

} // namespace

TEST(KelvorConvertProgress, FitsTheLineToThePseudoTerminalsWidth)
{
    struct Case {
        unsigned short columns;
        const char *columnsVariable;
        int width;
    };
    for (const Case &c : {Case{64, "", 64}, Case{150, "", 150}, Case{0, "48", 48}}) {
        SCOPED_TRACE(c.width);
        // A long folder name of wide characters: 扫描 is four columns in six bytes.
        std::string folder;
        for (int i = 0; i < 12; ++i)
            folder += "\xE6\x89\xAB\xE6\x8F\x8F";
        Collection collection(24, folder, 500);
        ToolSetup terminal;
        terminal.errors = ErrorStream::Terminal;
        terminal.columns = c.columns;
        terminal.environment = {{"COLUMNS", c.columnsVariable}};
        const ToolResult result = runTool({"-j", "1", "-o", collection.out, collection.src}, terminal);
        ASSERT_EQ(result.status, 0) << result.err;

        const std::string summary = summaryOf(result.err);
        EXPECT_EQ(summary.rfind("kelvor-convert: 24 converted, 0 skipped, 0 failed in ", 0), 0u)
            << result.err;
        const std::vector<std::string> draws = split(beforeSummary(result.err), "\r\033[K");
        ASSERT_GE(draws.size(), 3u) << result.err; // at least one line drawn, and cleared at the end
        EXPECT_EQ(draws.front(), "");
        EXPECT_EQ(draws.back(), "");
        for (std::size_t i = 1; i + 1 < draws.size(); ++i) {
            const std::string &line = draws[i];
            if (line.empty()) continue; // cleared, then the summary
            EXPECT_LE(columnsOfAsciiAndCjk(line), c.width - 1) << line;
            EXPECT_EQ(line.find_first_of("\r\n\033"), std::string::npos) << line;
            EXPECT_NE(line.find("/24"), std::string::npos) << line;
            EXPECT_NE(line.find("%"), std::string::npos) << line;
            // The folder's name is cut from its start, never through a character; the file name stays.
            EXPECT_NE(line.find(".bmp"), std::string::npos) << line;
            const std::size_t cut = line.find("...");
            if (cut != std::string::npos) {
                const std::string tail = line.substr(cut + 3);
                EXPECT_TRUE(tail[0] == '/' || static_cast<unsigned char>(tail[0]) == 0xE6) << line;
            }
        }
        const std::string &first = draws[1];
        if (c.width >= 150) {
            EXPECT_EQ(first.rfind("kelvor-convert:   0% 0/24, 0:00 elapsed: ", 0), 0u) << first;
        } else {
            EXPECT_NE(first.find(": ..."), std::string::npos) << first; // the name did not fit whole
        }
    }
}

TEST(KelvorConvertProgress, SendsNoEscapeCodeToADumbTerminalOrToAFile)
{
    struct Case {
        const char *name;
        ErrorStream errors;
        const char *term;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"TERM=dumb", ErrorStream::Terminal, "dumb", {}},
        {"TERM=dumb --progress", ErrorStream::Terminal, "dumb", {"--progress"}},
        {"TERM unset", ErrorStream::Terminal, "", {}},
        {"a file", ErrorStream::File, "xterm", {}},
        {"a file --progress", ErrorStream::File, "xterm", {"--progress"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Collection collection(3);
        ToolSetup setup;
        setup.errors = c.errors;
        setup.columns = 80;
        setup.environment = {{"TERM", c.term}};
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"-o", collection.out, collection.src});
        const ToolResult result = runTool(arguments, setup);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err.find('\033'), std::string::npos) << result.err;
        const std::string end = c.errors == ErrorStream::Terminal ? "\r\n" : "\n";
        // A quick run prints no plain progress line (the first comes after 5 seconds): the summary alone.
        EXPECT_EQ(result.err, summaryOf(result.err) + end) << result.err;
        EXPECT_EQ(summaryOf(result.err).rfind("kelvor-convert: 3 converted, 0 skipped, 0 failed in ", 0), 0u);
    }
}

TEST(KelvorConvertReport, NamesEachSourceAndItsJpegWithVerbose)
{
    Collection collection(3);
    writeBytes(collection.out + "/f01.jpg", {1, 2, 3});
    writeBytes(collection.sources[2], {'B', 'M', 0, 0});
    const ToolResult result = runTool({"-v", "-n", "--keep-going", "-j", "2", "-o", collection.out,
                                       collection.sources[0], collection.sources[1], collection.sources[2]});
    EXPECT_EQ(result.status, 1);
    const std::string &o = collection.out;
    EXPECT_EQ(beforeSummary(result.err),
              "kelvor-convert: " + collection.sources[0] + " -> " + o + "/f00.jpg\n" + //
                  "kelvor-convert: " + collection.sources[1] + " -> " + o + "/f01.jpg (skipped: exists)\n" +
                  "kelvor-convert: " + collection.sources[2] + ": Stream read error.\n");
    EXPECT_EQ(summaryOf(result.err).rfind("kelvor-convert: 1 converted, 1 skipped, 1 failed in ", 0), 0u);
}

namespace {

// Prints each log line as tab-separated fields, the strings as the hex of the bytes they stand for; fails
// on anything that is not one JSON object with exactly the log's fields and their types.
const char *const kLogChecker = R"(
import json, sys
expected = {"source": str, "output": str, "status": str, "bytes": int, "pixels": int, "message": str,
            "deleted": bool, "reason": str}
raw = open(sys.argv[1], "rb").read()
assert raw.endswith(b"\n"), "the last line is not ended"
for line in raw.split(b"\n")[:-1]:
    record = json.loads(line.decode("utf-8"))  # strict UTF-8: escapes carry every other byte
    assert list(record) == list(expected), list(record)
    for key, kind in expected.items():
        assert type(record[key]) is kind, (key, record[key])
    assert record["status"] in ("converted", "skipped", "failed")
    def b(key):
        return record[key].encode("utf-8", "surrogateescape").hex()
    print("\t".join([record["status"], b("source"), b("output"), str(record["bytes"]), str(record["pixels"]),
                     b("message"), str(record["deleted"]).lower(), b("reason")]))
)";

} // namespace

TEST(KelvorConvertReport, LogsOneTrueJsonObjectPerSourceWhateverItsName)
{
    TempDir temp;
    const std::string src = makeFolder(temp.file("src"));
    const std::string out = makeFolder(temp.file("out"));
    struct Source {
        std::string name;
        std::string jpeg;
        std::int32_t width; // 0: not a bitmap
    };
    const std::vector<Source> sources = {
        {"plain.bmp", "plain.jpg", 8},
        {"with space.bmp", "with space.jpg", 9},
        {"quote\"and\\back.bmp", "quote\"and\\back.jpg", 10},
        {"new\nline\ttab.bmp", "new\nline\ttab.jpg", 11},
        {"latin\xE9\xFF.bmp", "latin\xE9\xFF.jpg", 12}, // not UTF-8
        {"\xE6\x89\xAB\xE6\x8F\x8F.bmp", "\xE6\x89\xAB\xE6\x8F\x8F.jpg", 13},
        {"broken.bmp", "", 0},
        {"kept.bmp", "kept.jpg", 14},
    };
    std::string list;
    for (const Source &source : sources) {
        const std::string path = src + "/" + source.name;
        if (source.width > 0)
            writeBmpFile(path, gradientPicture(source.width, 7));
        else
            writeBytes(path, {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        list += path + '\0';
    }
    writeBytes(out + "/kept.jpg", {9, 9, 9});
    writeBytes(temp.file("list"), std::vector<std::uint8_t>(list.begin(), list.end()));

    const std::string logPath = temp.file("audit.log");
    ToolSetup setup;
    setup.input = temp.file("list");
    const ToolResult result =
        runTool({"--log", logPath, "-n", "--keep-going", "-o", out, "--files-from", "-", "-0"}, setup);
    EXPECT_EQ(result.status, 1) << result.err;

    std::string expected;
    for (const Source &source : sources) {
        const std::string path = src + "/" + source.name;
        const std::string jpeg = source.jpeg.empty() ? "" : out + "/" + source.jpeg;
        if (source.width == 0) {
            expected += "failed\t" + hex(path) + "\t\t0\t0\t" +
                        hex("Bitmap image is not valid (the file does not begin with \"BM\").") +
                        "\tfalse\t\n";
        } else if (source.name == "kept.bmp") {
            expected += "skipped\t" + hex(path) + "\t" + hex(jpeg) + "\t0\t0\t\tfalse\t\n";
        } else {
            expected += "converted\t" + hex(path) + "\t" + hex(jpeg) + "\t" +
                        std::to_string(readBytes(jpeg).size()) + "\t" + std::to_string(source.width * 7) +
                        "\t\tfalse\t\n";
        }
    }
    EXPECT_EQ(python(kLogChecker, logPath), expected);
}

TEST(KelvorConvertReport, SaysWhichSourcesWentAndWhyTheOthersStayed)
{
    TempDir temp;
    const std::string src = makeFolder(temp.file("src"));
    const std::string other = makeFolder(temp.file("other"));
    const std::string out = makeFolder(temp.file("out"));
    const std::vector<std::string> sources = {src + "/a.bmp", src + "/b.bmp", other + "/a.bmp"};
    for (std::size_t i = 0; i < sources.size(); ++i)
        writeBmpFile(sources[i], gradientPicture(8 + static_cast<std::int32_t>(i), 5));
    const std::string logPath = temp.file("audit.log");

    const ToolResult result =
        runTool({"--log", logPath, "--delete-sources", "-o", out, sources[0], sources[1], sources[2]});

    // Every file converted, yet not every source went: a status of its own.
    EXPECT_EQ(result.status, 3) << result.err;
    const std::string reason = "its JPEG was overwritten by a later source, \"" + sources[2] + "\"";
    EXPECT_EQ(beforeSummary(result.err), "kelvor-convert: " + sources[2] + ": its JPEG " + out +
                                             "/a.jpg replaced that of " + sources[0] + ".\n" +
                                             "kelvor-convert: " + sources[0] + ": kept, " + reason + ".\n");
    EXPECT_NE(result.err.find("; 2 sources deleted, 1 kept\n"), std::string::npos) << result.err;
    const auto line = [&](std::size_t i, const std::string &jpeg, bool deleted, const std::string &why) {
        const auto width = static_cast<std::int32_t>(8 + i);
        return "converted\t" + hex(sources[i]) + "\t" + hex(out + "/" + jpeg) + "\t" +
               std::to_string(cjpegOfPicture(gradientPicture(width, 5), 100).size()) + "\t" +
               std::to_string(width * 5) + "\t\t" + (deleted ? "true" : "false") + "\t" + hex(why) + "\n";
    };
    // Each line goes out once the source's fate is known, in list order.
    EXPECT_EQ(python(kLogChecker, logPath),
              line(0, "a.jpg", false, reason) + line(1, "b.jpg", true, "") + line(2, "a.jpg", true, ""));
    EXPECT_TRUE(fileExists(sources[0]));
    EXPECT_FALSE(fileExists(sources[1]));
    EXPECT_FALSE(fileExists(sources[2]));
}

TEST(KelvorConvertReport, AFullDiskSaysWhyBesideTheExactMessage)
{
    SmallFileSystem disk(32 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir temp;
    writeBmpFile(temp.file("big.bmp"), gradientPicture(700, 700));

    const ToolResult result = runTool({"-o", disk.path(), temp.file("big.bmp")});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(beforeSummary(result.err), "kelvor-convert: " + temp.file("big.bmp") +
                                             ": Stream write error (No space left on device).\n");
    EXPECT_TRUE(std::filesystem::is_empty(disk.path()));
}

TEST(KelvorConvertFileList, TakesSourcesFromAFileOrStandardInputAfterTheArguments)
{
    Collection collection(5);
    const std::vector<std::string> &s = collection.sources;
    struct Case {
        const char *name;
        std::string list;
        std::vector<std::string> options; // before -o; the list's name is appended
        std::vector<std::string> converted;
    };
    const Case cases[] = {
        {"lines", s[3] + "\n\n" + s[1] + "\n", {}, {s[3], s[1]}},
        {"last line unended", s[4] + "\n" + s[0], {}, {s[4], s[0]}},
        {"NUL", s[2] + '\0' + s[0] + '\0', {"-0"}, {s[2], s[0]}},
        {"arguments first", s[1] + "\n", {s[4]}, {s[4], s[1]}},
        {"empty", "", {}, {}},
    };
    for (const bool fromStandardInput : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fromStandardInput ? " on standard input" : ""));
            TempDir temp;
            writeBytes(temp.file("list"), std::vector<std::uint8_t>(c.list.begin(), c.list.end()));
            const std::string out = makeFolder(temp.file("out"));
            ToolSetup setup;
            if (fromStandardInput) setup.input = temp.file("list");
            std::vector<std::string> arguments{
                "-v", "-j", "1", "-o", out, "--files-from", fromStandardInput ? "-" : temp.file("list")};
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            const ToolResult result = runTool(arguments, setup);
            EXPECT_EQ(result.status, 0) << result.err;
            std::string named;
            for (const std::string &source : c.converted)
                named += "kelvor-convert: " + source + " -> " + out + source.substr(source.rfind('/'), 4) +
                         ".jpg\n";
            EXPECT_EQ(beforeSummary(result.err), named);
            EXPECT_EQ(summaryOf(result.err)
                          .rfind("kelvor-convert: " + std::to_string(c.converted.size()) +
                                     " converted, 0 skipped, 0 failed in ",
                                 0),
                      0u);
        }
    }

    TempDir temp;
    const ToolResult missing = runTool({"-o", temp.path(), "--files-from", temp.file("none")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "kelvor-convert: Cannot open file \"" + temp.file("none") + "\". No such file or directory.\n");
    EXPECT_EQ(runTool({"-o", temp.path(), "-0", "a.bmp"}).err,
              "kelvor-convert: -0 needs --files-from.\nTry 'kelvor-convert --help' for more information.\n");
}

TEST(KelvorConvertFolders, FailsASourceFolderThatCannotBeReadAndConvertsNothing)
{
    Collection collection(2);
    const std::string locked = makeFolder(collection.temp.file("locked"));
    writeBmpFile(locked + "/hidden.bmp", gradientPicture(5, 5));
    ::chmod(locked.c_str(), 0);
    const std::string lockedError =
        "kelvor-convert: " + locked + ": Cannot open folder \"" + locked + "\". Permission denied.\n";
    const std::string logPath = collection.temp.file("audit.log");

    const ToolResult stopped = runTool({"--log", logPath, "--delete-sources", "-o", collection.out,
                                        collection.sources[0], locked, collection.sources[1]},
                                       withoutOverride());
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(beforeSummary(stopped.err), lockedError);
    EXPECT_EQ(summaryOf(stopped.err).rfind("kelvor-convert: 0 converted, 0 skipped, 1 failed in ", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(collection.out)); // stopped before converting
    const std::string logged = python(kLogChecker, logPath);
    EXPECT_EQ(logged, "failed\t" + hex(locked) + "\t\t0\t0\t" +
                          hex("Cannot open folder \"" + locked + "\". Permission denied.") + "\tfalse\t\n");

    const ToolResult keptGoing = runTool({"--keep-going", "--delete-sources", "-o", collection.out,
                                          collection.sources[0], locked, collection.sources[1]},
                                         withoutOverride());
    EXPECT_EQ(keptGoing.status, 1);
    EXPECT_EQ(beforeSummary(keptGoing.err), lockedError);
    EXPECT_EQ(summaryOf(keptGoing.err).rfind("kelvor-convert: 2 converted, 0 skipped, 1 failed in ", 0), 0u);
    EXPECT_TRUE(fileExists(collection.out + "/f00.jpg") && fileExists(collection.out + "/f01.jpg"));
    for (const std::string &source : collection.sources)
        EXPECT_TRUE(fileExists(source)) << "a run with a failure deletes nothing";

    // The dry run says it too, and plans nothing unless asked to go on.
    const ToolResult dry =
        runTool({"--dry-run", "-o", collection.out, locked, collection.sources[0]}, withoutOverride());
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.err, lockedError);
    EXPECT_EQ(dry.out, "");
    const ToolResult dryGoing =
        runTool({"--dry-run", "--keep-going", "-o", collection.out, locked, collection.sources[0]},
                withoutOverride());
    EXPECT_EQ(dryGoing.status, 1);
    EXPECT_EQ(dryGoing.out, collection.sources[0] + " -> " + collection.out + "/f00.jpg\n");
    ::chmod(locked.c_str(), 0755);
}

TEST(KelvorConvertFolders, FailsASubFolderThatCannotBeReadUnderRecursive)
{
    TempDir temp;
    const std::string src = makeFolder(temp.file("src"));
    const std::string out = makeFolder(temp.file("out"));
    writeBmpFile(src + "/top.bmp", gradientPicture(6, 4));
    const std::string locked = makeFolder(src + "/a/locked");
    writeBmpFile(src + "/a/mid.bmp", gradientPicture(5, 4));
    writeBmpFile(locked + "/deep.bmp", gradientPicture(4, 4));
    ::chmod(locked.c_str(), 0);

    const ToolResult result = runTool({"-r", "--keep-going", "-o", out, src}, withoutOverride());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(beforeSummary(result.err),
              "kelvor-convert: " + locked + ": Cannot open folder \"" + locked + "\". Permission denied.\n");
    EXPECT_EQ(summaryOf(result.err).rfind("kelvor-convert: 2 converted, 0 skipped, 1 failed in ", 0), 0u);
    EXPECT_TRUE(fileExists(out + "/top.jpg") && fileExists(out + "/a/mid.jpg"));
    ::chmod(locked.c_str(), 0755);
}

TEST(KelvorConvertFolders, ListsEveryBitmapOfATreeDeeperThanTheLongestPath)
{
    // 20 levels of 255-byte names: the deepest paths pass the system's longest.
    TempDir temp;
    const std::string out = makeFolder(temp.file("out"));
    std::vector<std::uint8_t> bitmap;
    {
        TempDir picture;
        writeBmpFile(picture.file("p.bmp"), gradientPicture(3, 3));
        bitmap = readBytes(picture.file("p.bmp"));
    }
    buildDeepTree(makeFolder(temp.file("src")), 20, 255, bitmap);

    const ToolResult plan = runTool({"--dry-run", "-r", "-o", out, temp.file("src")});
    EXPECT_EQ(plan.status, 0) << plan.err;
    EXPECT_EQ(split(plan.out, "\n").size(), 21u); // 20 lines and the empty rest
    // The run names every file it cannot convert: none is left out without a word.
    const ToolResult run = runTool({"-r", "--keep-going", "-o", out, temp.file("src")});
    const std::vector<std::string> lines = split(beforeSummary(run.err), "\n");
    const int failed = static_cast<int>(lines.size()) - 1;
    EXPECT_EQ(summaryOf(run.err).rfind("kelvor-convert: " + std::to_string(20 - failed) +
                                           " converted, 0 skipped, " + std::to_string(failed) + " failed in ",
                                       0),
              0u)
        << run.err.substr(0, 2000);
    EXPECT_EQ(run.status, failed > 0 ? 1 : 0);
    removeDeepTree(temp.file("src"));
    removeDeepTree(out);
}

TEST(KelvorConvertFileList, StopsOnASignalWhileTheListIsStillComing)
{
    TempDir temp;
    const std::string fifo = temp.file("list");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing and never written: the list never ends.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ToolSetup setup;
    setup.input = fifo;
    ToolRun run({"-o", temp.path(), "--files-from", "-"}, setup);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // past the start, into the reading
    run.signal(SIGINT);
    // A tool that does not stop is killed after a while, and the test fails instead of hanging.
    const ToolResult result = run.wait(std::chrono::seconds(10));
    ::close(writer);
    EXPECT_EQ(result.killedBy, 0);
    EXPECT_EQ(result.status, 130);
}
