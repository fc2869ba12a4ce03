// kelvor-convert on large collections: folder trees, re-runs with -n, dry runs, interrupts, and the manual.
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

std::string makeFolder(const std::string &path)
{
    // create_directories also makes missing parents, and a folder that already exists is no error.
    std::filesystem::create_directories(path);
    return path;
}

// What a tree holds: every entry's kind, bytes (of files), link target and modification time.
using Snapshot = std::map<std::string, std::tuple<std::string, std::vector<std::uint8_t>, std::int64_t>>;

// Keys are paths relative to folder, so snapshots of one tree taken at different times compare as
// wholes.
Snapshot snapshot(const std::string &folder)
{
    Snapshot entries;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        const std::string path = it->path().string();
        // lstat reads the entry itself, so a link's own time is recorded, not its target's.
        struct stat info {};
        ::lstat(path.c_str(), &info);
        // Nanoseconds: 5 s and 7 ns give 5000000007, so even a rewrite within the same second
        // changes the snapshot.
        const std::int64_t mtime =
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        // Lexical, so that a file that goes while the tree is read does not throw.
        const std::string relative = it->path().lexically_relative(folder).string();
        // The link test comes first, because is_directory follows links and would record a link to
        // a folder as a folder.
        if (it->is_symlink(ignored))
            entries[relative] = {
                "link " + std::filesystem::read_symlink(it->path(), ignored).string(), {}, mtime};
        else if (it->is_directory(ignored))
            entries[relative] = {"folder", {}, mtime};
        else
            entries[relative] = {"file", readBytes(path), mtime};
    }
    return entries;
}

// Counts every entry directly in folder, files or not, without going down into subfolders.
std::size_t filesIn(const std::string &folder)
{
    std::error_code ignored;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
        ++count;
    return count;
}

// Every regular file below the folder, by relative path; folders and links are left out.
std::set<std::string> jpegsBelow(const std::string &folder)
{
    std::set<std::string> names;
    for (const auto &[path, entry] : snapshot(folder)) {
        if (std::get<0>(entry) == "file") names.insert(path);
    }
    return names;
}

// src/top.bmp, src/a/mid.BMP, src/a/b/deep.bmp, with links that would loop or leave the tree.
struct Tree {
    TempDir temp;
    std::string src = makeFolder(temp.file("src"));
    std::string out = makeFolder(temp.file("out"));
    std::string outside = makeFolder(temp.file("outside"));
    // The keys are paths relative to src, so the same keys name the files both in src and in the
    // expected output.
    std::map<std::string, Picture> pictures{
        {"top.bmp", gradientPicture(9, 5)},
        {"a/mid.BMP", gradientPicture(6, 7)},
        {"a/b/deep.bmp", gradientPicture(5, 8)},
    };

    Tree()
    {
        // a/b must exist before the pictures are written into it.
        makeFolder(src + "/a/b");
        for (const auto &[name, picture] : pictures)
            writeBmpFile(src + "/" + name, picture);
        // loop points from a/b back to src, so following it would revisit the tree without end;
        // away points into outside, where elsewhere.bmp can be reached only through it.
        writeBmpFile(outside + "/elsewhere.bmp", gradientPicture(4, 4));
        ::symlink("../..", (src + "/a/b/loop").c_str());
        ::symlink(outside.c_str(), (src + "/a/away").c_str());
    }
};

} // namespace

TEST(KelvorConvertTree, KeepsTheTreeBelowTheOutputFolderAndFollowsNoFolderLink)
{
    Tree tree;
    // -r goes down into a and a/b, and two jobs share the tree.
    const ToolResult result = runTool({"-r", "-j", "2", "-o", tree.out, tree.src});

    EXPECT_EQ(result.status, 0) << result.err;
    // Only the three pictures come out, in their relative folders, so neither link was followed.
    EXPECT_EQ(jpegsBelow(tree.out), (std::set<std::string>{"top.jpg", "a/mid.BMP.jpg", "a/b/deep.jpg"}));
    EXPECT_EQ(readBytes(tree.out + "/a/b/deep.jpg"), cjpegOfPicture(tree.pictures.at("a/b/deep.bmp"), 100));
}

TEST(KelvorConvertTree, ScansOnlyTheTopFolderWithoutRecursive)
{
    Tree tree;
    // Without -r only top.bmp is converted, and a and its subfolders are passed over.
    const ToolResult result = runTool({"-o", tree.out, tree.src});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(jpegsBelow(tree.out), (std::set<std::string>{"top.jpg"}));
}

TEST(KelvorConvertTree, SecondRunWithNoClobberConvertsNothingAndDeletesNothing)
{
    Tree tree;
    ASSERT_EQ(runTool({"-r", "-n", "-o", tree.out, tree.src}).status, 0);
    // The snapshot covers src, out and outside, with times, so a rewritten or touched file would
    // show too.
    const Snapshot before = snapshot(tree.temp.path());

    // Every output exists, so -n skips all three, and with nothing converted --delete-sources must
    // remove no source.
    const ToolResult again = runTool({"-r", "-n", "--delete-sources", "-o", tree.out, tree.src});

    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err.rfind("kelvor-convert: 0 converted, 3 skipped, 0 failed in ", 0), 0u) << again.err;
    EXPECT_EQ(snapshot(tree.temp.path()), before);
}

TEST(KelvorConvertTree, DryRunPrintsThePlanAndChangesNothing)
{
    Tree tree;
    writeBytes(tree.out + "/top.jpg", {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9}); // whole: -n keeps it
    const Snapshot before = snapshot(tree.temp.path());

    // src/a is given before src, so its files are planned twice: once into the top of out, once in
    // their tree.
    const ToolResult result =
        runTool({"--dry-run", "-r", "-n", "--delete-sources", "-o", tree.out, tree.src + "/a", tree.src});

    EXPECT_EQ(result.status, 0) << result.err;
    // Nothing in the tree changes, not the existing top.jpg and not a time.
    EXPECT_EQ(snapshot(tree.temp.path()), before);
    const std::string &s = tree.src;
    const std::string &o = tree.out;
    // src/a first, as given, into the top of the output folder; then src with its tree. A source listed
    // twice is to be deleted once.
    const std::string expected = s + "/a/mid.BMP -> " + o + "/mid.BMP.jpg\n" +             //
                                 s + "/a/b/deep.bmp -> " + o + "/b/deep.jpg\n" +           //
                                 s + "/top.bmp -> " + o + "/top.jpg (skipped: exists)\n" + //
                                 s + "/a/mid.BMP -> " + o + "/a/mid.BMP.jpg\n" +           //
                                 s + "/a/b/deep.bmp -> " + o + "/a/b/deep.jpg\n" +         //
                                 "delete " + s + "/a/mid.BMP\n" +                          //
                                 "delete " + s + "/a/b/deep.bmp\n";
    EXPECT_EQ(result.out, expected);
}

TEST(KelvorConvertTree, InterruptLeavesNoPartialJpegAndDeletesNoSource)
{
    // A 1200 by 900 picture takes long enough that a run over 150 copies is still busy when the
    // signal comes.
    const Picture picture = gradientPicture(1200, 900);
    TempDir reference;
    writeBmpFile(reference.file("p.bmp"), picture);
    // An uninterrupted run gives the bytes that every JPEG of the interrupted runs must equal.
    ASSERT_EQ(runTool({"-o", reference.path(), reference.file("p.bmp")}).status, 0);
    const std::vector<std::uint8_t> complete = readBytes(reference.file("p.jpg"));

    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempDir temp;
        const std::string src = makeFolder(temp.file("src"));
        const std::string out = makeFolder(temp.file("out"));
        const int count = 150;
        for (int i = 0; i < count; ++i)
            std::filesystem::copy_file(reference.file("p.bmp"), src + "/p" + std::to_string(i) + ".bmp");

        ToolRun run({"--delete-sources", "-j", "2", "-o", out, src});
        // Wait for the run to be under way, then stop it. The temporaries that streams go into are not
        // counted: only JPEGs at their names are.
        // Names only: the run renames and removes files while they are counted.
        const auto jpegsAtTheirNames = [&out] {
            // Errors are ignored, so an entry renamed or removed during the listing does not
            // throw.
            std::error_code ignored;
            int jpegs = 0;
            for (auto it = std::filesystem::directory_iterator(out, ignored);
                 it != std::filesystem::directory_iterator(); it.increment(ignored))
                jpegs += it->path().extension() == ".jpg" ? 1 : 0;
            return jpegs;
        };
        // The wait is bounded: after 60 seconds the signal is sent whatever has been written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (jpegsAtTheirNames() < 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        run.signal(signal);
        const ToolResult result = run.wait();

        // killedBy 0 with status 128 plus the signal number means the tool caught the signal and
        // exited by itself: 130 for SIGINT, 143 for SIGTERM.
        EXPECT_EQ(result.killedBy, 0);
        EXPECT_EQ(result.status, 128 + signal);
        EXPECT_EQ(beforeSummary(result.err), "kelvor-convert: interrupted; 0 sources deleted, 150 remain\n");
        const std::set<std::string> written = jpegsBelow(out);
        // At least three JPEGs and fewer than 150 show the signal landed in the middle of the run.
        EXPECT_GE(written.size(), 3u);
        EXPECT_LT(written.size(), static_cast<std::size_t>(count)) << "the run ended before the signal came";
        // Every JPEG present is whole: byte for byte the reference output.
        for (const std::string &name : written)
            EXPECT_EQ(readBytes(out + "/" + name), complete) << name;
        // All 150 sources remain, since an interrupted run deletes none.
        EXPECT_EQ(filesIn(src), static_cast<std::size_t>(count));
    }
}

namespace {

// The options a text names: every "-x" and "--long-name" that does not stand inside a word.
std::set<std::string> optionsNamedIn(const std::string &text)
{
    std::set<std::string> names;
    // Only lower-case letters begin or continue a name, so "-O" or "-1" are not taken for options.
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto wordy = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; };
    for (std::size_t at = 0; at + 1 < text.size(); ++at) {
        // A "-" after a letter, a digit or another "-" stands inside a word, like the one in
        // "kelvor-convert", and is skipped.
        if (text[at] != '-' || (at > 0 && wordy(text[at - 1]))) continue;
        // "--" starts a long name and one "-" a short one; the name begins after the dashes.
        const std::size_t name = text[at + 1] == '-' ? at + 2 : at + 1;
        if (name >= text.size() || !lower(text[name])) continue;
        std::size_t end = name;
        // The name runs over lower-case letters and dashes: "--delete-sources" is taken whole,
        // "-j2" gives "-j", and "-o OUTDIR" stops at the blank.
        while (end < text.size() && (lower(text[end]) || text[end] == '-'))
            ++end;
        names.insert(text.substr(at, end - at));
        // Going on from the end keeps the inner dashes of a long name from being read as new
        // options.
        at = end;
    }
    return names;
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every run of white space as one blank.
std::string flattened(const std::string &text)
{
    // Leading white space also becomes one blank; a blank is added only when the last character is
    // not one already.
    std::string flat;
    for (const char c : text) {
        const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (!blank)
            flat += c;
        else if (flat.empty() || flat.back() != ' ')
            flat += ' ';
    }
    return flat;
}

std::string manualText()
{
    // If the file cannot be read the text is empty, which the test's ASSERT_FALSE stops at.
    std::ifstream file(KELVOR_BINARY_DIR "/kelvor-convert.1");
    std::stringstream text;
    text << file.rdbuf();
    // roff escapes: "\-" is a minus, "\fB" and friends change the font.
    std::string manual = replaced(text.str(), "\\-", "-");
    // The font escapes are removed so that phrases broken up by them can still be found.
    for (const char *font : {"\\fB", "\\fI", "\\fR", "\\fP"})
        manual = replaced(manual, font, "");
    return manual;
}

} // namespace

TEST(KelvorConvertManual, NamesTheSameOptionsAndExitStatusesAsTheHelp)
{
    const std::string help = runTool({"--help"}).out;
    const std::string manual = manualText();
    ASSERT_FALSE(manual.empty());

    std::set<std::string> inHelp = optionsNamedIn(help);
    // Text before the OPTIONS section is left out of the comparison.
    std::set<std::string> inManual = optionsNamedIn(manual.substr(manual.find(".SH OPTIONS")));
    // A known option is checked, so that an empty help cannot pass by matching an empty set from
    // the manual.
    EXPECT_TRUE(inHelp.contains("--delete-sources"));
    EXPECT_EQ(inManual, inHelp);

    // The manual is flattened, so a phrase broken over lines still matches.
    for (const char *status : {"130 for SIGINT", "143 for SIGTERM", "SIGHUP", "3 every file was converted"})
        EXPECT_NE(flattened(manual).find(status), std::string::npos) << status;
    // The promises, in the same words in both.
    for (const char *text :
         {"links to folders are not followed", "a link at the name is replaced, never written through",
          "No JPEG replaces a listed source", "a FIFO or a device fails at once",
          "still the very file that was read (device, inode, size and modification time)",
          "its pixel data ended early (it may still be arriving)",
          "the JPEG being written is not left behind", "A second signal ends the command at once",
          "at most 256, the number of sources, and what the open-file limit"}) {
        // Each promise must appear, flattened, in the help and in the manual alike.
        EXPECT_NE(flattened(help).find(text), std::string::npos) << text;
        EXPECT_NE(flattened(manual).find(text), std::string::npos) << text;
    }
}
