// kelvor-convert started with a standard descriptor closed, as cron, a service manager or `2>&-` start it: no
// message goes into a JPEG or the log, and every source goes once its JPEG is whole.
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// A few files are enough where the first file the tool opens, or its log, takes the closed descriptor's
// place; the many give -j 16 the chance to have a JPEG's temporary there while a message is written.
constexpr int kFew = 12;
constexpr int kMany = 120;

Picture pictureNumber(int i)
{
    return gradientPicture(8 + i % 20, 6 + i / 20); // every one of another size, so none stands for another
}

// The bitmaps p0.bmp ... in src/, a folder out/ for their JPEGs and a place for the log.
struct Inbox {
    int files;
    TempDir temp;
    std::string src = temp.file("src");
    std::string out = temp.file("out");
    std::string log = temp.file("audit.log");

    explicit Inbox(int count) : files(count)
    {
        ::mkdir(src.c_str(), 0777);
        ::mkdir(out.c_str(), 0777);
        for (int i = 0; i < files; ++i)
            writeBmpFile(source(i), pictureNumber(i));
    }
    std::string source(int i) const { return src + "/p" + std::to_string(i) + ".bmp"; }
    std::string jpeg(int i) const { return out + "/p" + std::to_string(i) + ".jpg"; }

    std::vector<std::string> arguments(int jobs, bool withLog) const
    {
        std::vector<std::string> arguments = {"-v", "--delete-sources", "-j", std::to_string(jobs), "-o",
                                              out};
        if (withLog) arguments.insert(arguments.end(), {"--log", log});
        for (int i = 0; i < files; ++i)
            arguments.push_back(source(i));
        return arguments;
    }
    // A text the run wrote, with this inbox's folder as "T", to compare with another inbox's.
    std::string relative(const std::string &text) const
    {
        std::string result = text;
        for (std::size_t at; (at = result.find(temp.path())) != std::string::npos;)
            result.replace(at, temp.path().size(), "T");
        return result;
    }
    std::string logText() const
    {
        const std::vector<std::uint8_t> bytes = readBytes(log);
        return relative(std::string(bytes.begin(), bytes.end()));
    }
};

// What is wrong with a JPEG, beside the one a normal run wrote for the same source; empty when nothing.
std::string flawOf(const std::vector<std::uint8_t> &jpeg, const std::vector<std::uint8_t> &expected)
{
    if (jpeg.empty()) return "missing";
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return "does not begin with SOI";
    if (jpeg[jpeg.size() - 2] != 0xFF || jpeg.back() != 0xD9) return "does not end with EOI";
    if (jpeg != expected) return "other bytes than a normal run's";
    return "";
}

struct Closed {
    const char *what;
    std::vector<int> descriptors;
    int jobs;
    bool withLog;
    int files;
};

// A normal run of as many files, the same pictures, for the JPEGs, the log and the messages to compare with.
struct NormalRun {
    Inbox inbox;
    ToolRun run;
    ToolResult result;
    std::vector<std::vector<std::uint8_t>> jpegs;

    explicit NormalRun(int files) : inbox(files), run(inbox.arguments(1, true)) {}
    void finish()
    {
        result = run.wait();
        for (int i = 0; i < inbox.files; ++i)
            jpegs.push_back(readBytes(inbox.jpeg(i)));
    }
};

} // namespace

TEST(StandardDescriptors, NoMessageGoesIntoAJpegOrTheLogWhenTheToolStartsWithADescriptorClosed)
{
    // A run writes to stderr only; with stdin or stdout closed it must still go exactly as a normal one.
    const Closed cases[] = {
        {"stderr, one job", {2}, 1, false, kFew},
        {"stderr, one job, log", {2}, 1, true, kFew},
        {"stderr, 16 jobs", {2}, 16, false, kMany},
        {"stderr, 16 jobs, log", {2}, 16, true, kFew},
        {"stdout, one job", {1}, 1, false, kFew},
        {"stdout, 16 jobs, log", {1}, 16, true, kFew},
        {"stdin, one job, log", {0}, 1, true, kFew},
        {"stdin, 16 jobs", {0}, 16, false, kFew},
        {"all three, 16 jobs, log", {0, 1, 2}, 16, true, kFew},
    };
    // All at once: each run waits mostly for the disk.
    NormalRun few(kFew), many(kMany);
    std::vector<std::unique_ptr<Inbox>> inboxes;
    std::vector<std::unique_ptr<ToolRun>> runs;
    for (const Closed &c : cases) {
        ToolSetup setup;
        setup.closed = c.descriptors;
        inboxes.push_back(std::make_unique<Inbox>(c.files));
        runs.push_back(std::make_unique<ToolRun>(inboxes.back()->arguments(c.jobs, c.withLog), setup));
    }
    for (NormalRun *normal : {&few, &many}) {
        normal->finish();
        ASSERT_EQ(normal->result.status, 0) << normal->result.err;
    }
    ASSERT_EQ(many.jpegs.back(), cjpegOfPicture(pictureNumber(many.inbox.files - 1), 100));

    for (std::size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].what);
        const Inbox &inbox = *inboxes[c];
        const NormalRun &normal = cases[c].files == kFew ? few : many;
        const ToolResult result = runs[c]->wait();
        EXPECT_EQ(result.status, 0);
        std::vector<std::string> flawed;
        for (int i = 0; i < inbox.files; ++i) {
            const std::string flaw =
                flawOf(readBytes(inbox.jpeg(i)), normal.jpegs[static_cast<std::size_t>(i)]);
            if (!flaw.empty()) flawed.push_back("p" + std::to_string(i) + ".jpg " + flaw);
        }
        EXPECT_EQ(flawed, std::vector<std::string>{});
        EXPECT_TRUE(std::filesystem::is_empty(inbox.src)) << "sources kept";
        if (cases[c].withLog) {
            EXPECT_EQ(inbox.logText(), normal.inbox.logText());
        }
        const std::vector<int> &gone = cases[c].descriptors;
        if (std::find(gone.begin(), gone.end(), 2) == gone.end()) { // its messages are there to be seen
            EXPECT_EQ(inbox.relative(beforeSummary(result.err)),
                      normal.inbox.relative(beforeSummary(normal.result.err)));
        }
    }
}

// A closed stdin reads as an empty list, and a closed stdout takes what is written to it: /dev/null in
// their place.
TEST(StandardDescriptors, AClosedStdinOrStdoutIsDevNull)
{
    struct Case {
        const char *what;
        int closed;
        std::vector<std::string> options;
        bool written;
    };
    const Case cases[] = {
        {"stdin as the list", 0, {"--files-from", "-"}, true},
        {"stdout for the plan", 1, {"--dry-run"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        writeBmpFile(temp.file("a.bmp"), pictureNumber(0));
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"-o", temp.path(), temp.file("a.bmp")});
        ToolSetup setup;
        setup.closed = {c.closed};
        const ToolResult result = runTool(arguments, setup);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(fileExists(temp.file("a.jpg")), c.written);
    }
}
