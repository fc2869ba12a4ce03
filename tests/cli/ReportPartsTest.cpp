// The batch command's report parts one by one: sizes and times, the progress line and its timing, the
// log's JSON, file lists, the summary, and the folder scan of deep trees.
#include "cli/FileList.h"
#include "cli/ProgressLine.h"
#include "cli/Readable.h"
#include "cli/RunLog.h"
#include "cli/RunReport.h"
#include "cli/Sources.h"
#include "cli/Summary.h"
#include "platform/Exceptions.h"
#include "tests/cli/DeepTree.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A clock that moves only when the test says so.
struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    RateLimiter::Clock clock()
    {
        // The lambda captures this, so a RateLimiter given the clock sees every later change to
        // now, and the FakeClock must outlive that limiter.
        return [this] { return now; };
    }
};

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Unlike split, an ending newline closes the last line without adding an empty one: "a\nb\n"
    // gives "a" and "b", and empty text gives no lines at all.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// What a stream held once the test is done with it.
std::string contentOf(std::FILE *file)
{
    // Flushing first puts buffered writes into the file before it is rewound and read from the
    // start; the stream must be open for reading as well as writing, as tmpfile's is.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

} // namespace

TEST(Readable, GivesSizesInDecimalUnitsWithOneDecimalAndTimesAsAClock)
{
    struct Size {
        std::uint64_t bytes;
        const char *text;
    };
    // 1049 bytes is 1.049 kB, which rounds to 1.0. 999949 stays at 999.9 kB, but 999960 would
    // round to 1000.0 kB and so moves up to 1.0 MB. GB is the largest unit, so 5 TB reads 5000.0
    // GB.
    for (const Size &c :
         {Size{0, "0 bytes"}, Size{999, "999 bytes"}, Size{1000, "1.0 kB"}, Size{1049, "1.0 kB"},
          Size{6257560, "6.3 MB"}, Size{999949, "999.9 kB"}, Size{999960, "1.0 MB"},
          Size{36000000000, "36.0 GB"}, Size{5000000000000, "5000.0 GB"}}) {
        EXPECT_EQ(readableSize(c.bytes), c.text) << c.bytes;
    }
    struct Time {
        double seconds;
        const char *clock;
        const char *duration;
    };
    // Negative seconds show as zero. The clock form drops fractions rather than rounding (59.9 is
    // 0:59, 3599.9 is 59:59), and hours do not wrap at 24. Durations under a minute show tenths of
    // a second instead.
    for (const Time &c :
         {Time{-3, "0:00", "0.0 s"}, Time{0.44, "0:00", "0.4 s"}, Time{59.9, "0:59", "59.9 s"},
          Time{65, "1:05", "1:05"}, Time{3599.9, "59:59", "59:59"}, Time{3723, "1:02:03", "1:02:03"},
          Time{90000, "25:00:00", "25:00:00"}}) {
        EXPECT_EQ(clockTime(c.seconds), c.clock) << c.seconds;
        EXPECT_EQ(readableDuration(c.seconds), c.duration) << c.seconds;
    }
}

TEST(ProgressLine, ShowsNamesSafelyAndCountsDisplayColumnsNotBytes)
{
    struct Case {
        std::string bytes;
        std::string shown;
        int columns;
    };
    // Wide characters count two columns and combining marks none. Each byte that is not valid
    // UTF-8 becomes one "?", while a whole valid character that moves the cursor or changes text
    // direction also becomes a single "?", so the three-byte override and the two-byte C1 CSI give
    // one each.
    const Case cases[] = {
        {"plain.bmp", "plain.bmp", 9},
        {"\xE6\x89\xAB\xE6\x8F\x8F.bmp", "\xE6\x89\xAB\xE6\x8F\x8F.bmp", 8}, // 扫描: two wide characters
        {"e\xCC\x81.bmp", "e\xCC\x81.bmp", 5},                               // e and a combining accent
        {"caf\xC3\xA9.bmp", "caf\xC3\xA9.bmp", 8},
        {"bad\xFF\xFE.bmp", "bad??.bmp", 9},              // not UTF-8 at all
        {"over\xC0\xAF.bmp", "over??.bmp", 10},           // an overlong "/"
        {"sur\xED\xA0\x80.bmp", "sur???.bmp", 10},        // a surrogate
        {"cut\xE6\x89", "cut??", 5},                      // a character cut off at the end
        {"esc\x1B[2Jx\n\r\t.bmp", "esc?[2Jx???.bmp", 15}, // nothing that moves the cursor
        {"rtl\xE2\x80\xAEpmb.exe", "rtl?pmb.exe", 11},    // nor a bidirectional override
        {"del\x7F\xC2\x9B.bmp", "del??.bmp", 9},          // DEL and the C1 CSI
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(displayName(c.bytes), c.shown);
        EXPECT_EQ(displayColumns(displayName(c.bytes)), c.columns);
    }

    const std::string wide = "\xE6\x89\xAB\xE6\x8F\x8F\xE6\x96\x87\xE4\xBB\xB6"; // four wide characters
    // Thirteen columns hold the whole thirteen-byte path; at twelve, the front gives way to "..."
    // followed by the last nine columns, "/deep.bmp".
    EXPECT_EQ(tailInColumns("/a/b/deep.bmp", 13), "/a/b/deep.bmp");
    EXPECT_EQ(tailInColumns("/a/b/deep.bmp", 12), ".../deep.bmp");
    // Three wide characters would need 3 + 6 = 9 columns, over 8, and half a character is never
    // shown, so only two remain.
    EXPECT_EQ(tailInColumns("/x/" + wide, 8), "...\xE6\x96\x87\xE4\xBB\xB6"); // 3 + 4, not half a character
    // With three columns only the ellipsis would fit, and the result is empty instead.
    EXPECT_EQ(tailInColumns("/x/" + wide, 3), "");
}

TEST(ProgressLine, GivesTheFiguresAndFitsTheNameIntoTheWidth)
{
    ProgressFigures figures;
    figures.done = 5;
    figures.total = 20;
    figures.pixels = 24'000'000;
    figures.bytes = 4'100'000;
    figures.seconds = 10;
    // The name is far longer than any width tried, so every limited width must shorten it.
    figures.current = "/collection/2023/scans/" + std::string(40, 'n') + "/page-0006.bmp";

    // Width 0 puts no limit on the line. 5 of 20 is 25%; 24,000,000 pixels in 10 s is 2.4 Mpx/s;
    // 10 s for 5 files leaves 15 files at 2 s each, shown as 0:30 left.
    EXPECT_EQ(progressLine(figures, 0),
              "kelvor-convert:  25% 5/20, 2.4 Mpx/s, 4.1 MB, 0:10 elapsed, 0:30 left: " + figures.current);
    for (const int width : {200, 100, 80, 60, 40, 24, 12, 5, 1}) {
        SCOPED_TRACE(width);
        const std::string line = progressLine(figures, width);
        // Each line stays at least one column short of the width, and fields drop as it narrows:
        // the speed is checked from 80 columns, the estimate from 60, and the count and the name's
        // end from 24.
        EXPECT_LE(displayColumns(line), width - 1) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        if (width >= 24) {
            EXPECT_NE(line.find(" 25% 5/20"), std::string::npos) << line;
            EXPECT_EQ(line.substr(line.size() - 9), "-0006.bmp") << line; // the name's end stays
        }
        if (width >= 80) {
            EXPECT_NE(line.find("2.4 Mpx/s"), std::string::npos) << line;
        }
        if (width >= 60) {
            EXPECT_NE(line.find("0:30 left"), std::string::npos) << line;
        }
    }
    // At 100 columns every figure fits and only the name is cut, beginning with "...".
    EXPECT_EQ(progressLine(figures, 100)
                  .rfind("kelvor-convert:  25% 5/20, 2.4 Mpx/s, 4.1 MB, 0:10 elapsed, "
                         "0:30 left: ...",
                         0),
              0u);

    // Before any pixel is known the rate is in files; before any file is done there is no estimate.
    ProgressFigures skipping{3, 4, 0, 0, 2, "b.bmp"};
    // 3 files in 2 s give 1.5 files/s; the one file left, at two thirds of a second per file,
    // truncates to 0:00. With bytes at 0 no size is shown.
    EXPECT_EQ(progressLine(skipping, 0),
              "kelvor-convert:  75% 3/4, 1.5 files/s, 0:02 elapsed, 0:00 left: b.bmp");
    ProgressFigures starting{0, 4, 0, 0, 0, "a.bmp"};
    // With nothing done there is neither a rate nor a time left.
    EXPECT_EQ(progressLine(starting, 80), "kelvor-convert:   0% 0/4, 0:00 elapsed: a.bmp");
    // The thirty lone 0xE6 bytes become thirty "?" after two wide characters, so both kinds of
    // width meet in one trim.
    ProgressFigures wideName{1, 2, 0, 0, 1, "/\xE6\x89\xAB\xE6\x8F\x8F/" + std::string(30, '\xE6')};
    EXPECT_LE(displayColumns(progressLine(wideName, 40)), 39);
}

TEST(ProgressLine, RedrawsAtMostOncePerIntervalByTheClockGiven)
{
    FakeClock time;
    // AtOnce grants the first call; after that a grant needs a full 100 ms since the last one, so
    // 99 ms is too early.
    RateLimiter often(100ms, RateLimiter::First::AtOnce, time.clock());
    EXPECT_TRUE(often.allow());
    EXPECT_FALSE(often.allow());
    time.now += 99ms;
    EXPECT_FALSE(often.allow());
    time.now += 1ms;
    EXPECT_TRUE(often.allow());
    RateLimiter second(100ms, RateLimiter::First::AtOnce, time.clock());
    int granted = 0;
    // Calls at 0, 1, …, 999 ms are granted at 0, 100, …, 900 ms.
    for (int i = 0; i < 1000; ++i, time.now += 1ms)
        granted += second.allow() ? 1 : 0;
    EXPECT_EQ(granted, 10); // one second of calls, ten redraws

    // AfterInterval refuses until the interval has passed since construction, so the first grant
    // comes at 5000 ms.
    RateLimiter later(5000ms, RateLimiter::First::AfterInterval, time.clock());
    EXPECT_FALSE(later.allow());
    time.now += 4999ms;
    EXPECT_FALSE(later.allow());
    time.now += 1ms;
    EXPECT_TRUE(later.allow());
}

TEST(ProgressLine, SendsEscapeCodesOnlyToATerminalThatTakesThem)
{
    struct Case {
        bool terminal;
        const char *term;
        bool plainAsked;
        ProgressStyle style;
    };
    // Redrawing needs a terminal whose TERM is set, not empty and not "dumb", and then it wins
    // even when plain lines are asked for. Otherwise plain lines come only when asked, and by
    // default nothing is shown.
    for (const Case &c :
         {Case{true, "xterm-256color", false, ProgressStyle::Redrawn},
          Case{true, "xterm", true, ProgressStyle::Redrawn}, Case{true, "dumb", false, ProgressStyle::None},
          Case{true, "dumb", true, ProgressStyle::Plain}, Case{true, "", false, ProgressStyle::None},
          Case{true, nullptr, true, ProgressStyle::Plain}, Case{false, "xterm", false, ProgressStyle::None},
          Case{false, "xterm", true, ProgressStyle::Plain}}) {
        EXPECT_EQ(progressStyleFor(c.terminal, c.term, c.plainAsked), c.style)
            << c.terminal << " " << (c.term ? c.term : "(unset)") << " " << c.plainAsked;
    }
    // A nonzero first argument, the terminal's own width, wins over the second. With 0, the second
    // is read as a whole positive number, and anything unset, empty, zero, negative or with
    // trailing characters gives 80.
    EXPECT_EQ(widthFrom(132, "50"), 132);
    EXPECT_EQ(widthFrom(0, "50"), 50);
    for (const char *columns : {(const char *)nullptr, "", "abc", "0", "-5", "50x"})
        EXPECT_EQ(widthFrom(0, columns), 80) << (columns ? columns : "(unset)");
}

TEST(ProgressLine, TheRunReportDrawsPlainLinesEveryFewSecondsAndRedrawsTenTimesASecond)
{
    RunRequest request;
    request.entries.assign(600, RunEntry{"src/f.bmp", "out"});
    request.outputFolder = "out";
    FileOutcome converted;
    converted.outputPath = "out/f.jpg";
    converted.pixels = 1'000'000;
    const auto finish = [&converted](RunReport &report, RunSummary &soFar, int index) {
        ++soFar.converted;
        soFar.pixels += converted.pixels;
        report.fileFinished(index, converted, soFar);
    };
    {
        FakeClock time;
        std::FILE *errors = std::tmpfile();
        // Plain mode writes nothing at the start, then one full line each time five seconds have
        // passed.
        RunReport report(request, RunReport::ProgressLine::Plain, errors, time.clock());
        RunSummary soFar;
        report.started(600);
        for (int i = 0; i < 600; ++i, time.now += 20ms) // 12 seconds
            finish(report, soFar, i);
        const std::vector<std::string> lines = linesOf(contentOf(errors));
        std::fclose(errors);
        ASSERT_EQ(lines.size(), 2u); // at 5 s and at 10 s, none at the start
        // At 5000 ms the file with index 250 has just finished, making 251 of 600, which truncates
        // to 41%. 251,000,000 pixels over 5 s is 50.2 Mpx/s, and 349 files at 5/251 s each is 6.95
        // s, shown as 0:06. No size appears because no bytes are counted.
        EXPECT_EQ(lines[0], "kelvor-convert:  41% 251/600, 50.2 Mpx/s, 0:05 elapsed, 0:06 left: src/f.bmp");
        // Likewise 501 files are done by 10 s, at 50.1 Mpx/s, and 99 files at 10/501 s each take
        // 1.98 s, shown as 0:01.
        EXPECT_EQ(lines[1], "kelvor-convert:  83% 501/600, 50.1 Mpx/s, 0:10 elapsed, 0:01 left: src/f.bmp");
    }
    {
        FakeClock time;
        std::FILE *errors = std::tmpfile();
        // Shown mode starts each redraw with a carriage return and the ANSI erase-to-end-of-line
        // code, and never ends a line.
        RunReport report(request, RunReport::ProgressLine::Shown, errors, time.clock());
        RunSummary soFar;
        report.started(600);
        for (int i = 0; i < 600; ++i, time.now += 5ms) // 3 seconds, two events a file
        {
            report.advanced();
            finish(report, soFar, i);
        }
        const std::string text = contentOf(errors);
        std::fclose(errors);
        int redraws = 0;
        for (std::size_t at = text.find("\r\033[K"); at != std::string::npos;
             at = text.find("\r\033[K", at + 1))
            ++redraws;
        // Both events of a file fall on the same instant, and over 0 to 2995 ms redraws come at 0,
        // 100, …, 2900 ms, thirty in all.
        EXPECT_EQ(redraws, 30);
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
}

// A deleting run of a million sources holds a log line of each only where there is a log to write it to.
TEST(RunLog, ADeletingRunKeepsLogLinesForTheDeletionsOutcomeOnlyWithALog)
{
    TempDir dir;
    RunRequest request;
    request.entries.assign(3, RunEntry{"src/f.bmp", "out"});
    request.outputFolder = "out";
    request.sources = SourcesAfterRun::Delete;
    FileOutcome converted;
    converted.outputPath = "out/f.jpg";
    for (const bool logged : {false, true}) {
        std::FILE *errors = std::tmpfile();
        // The log file is opened in both rounds, but only the logged round hands it to the report.
        RunLog log(dir.file("log"));
        RunReport report(request, RunReport::ProgressLine::Hidden, errors);
        if (logged) report.writeLogTo(log);
        RunSummary soFar;
        for (int i = 0; i < 3; ++i) {
            ++soFar.converted;
            report.fileFinished(i, converted, soFar);
        }
        // With a log, each finished file's line waits until its source's deletion outcome is
        // known, so the deleted field can be filled; without a log nothing waits.
        EXPECT_EQ(report.logLinesWaiting(), logged ? 3u : 0u);
        // Deleting the first source releases its line, leaving the other two waiting.
        report.sourceDeleted(0);
        EXPECT_EQ(report.logLinesWaiting(), logged ? 2u : 0u);
        std::fclose(errors);
    }
}

TEST(RunLog, EscapesAnyBytesReversiblyAsJsonStrings)
{
    struct Case {
        std::string bytes;
        std::string json;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"a b.bmp", "\"a b.bmp\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\n\r\t\x01\x1F\x7F", "\"\\n\\r\\t\\u0001\\u001f\\u007f\""},
        {"\xE6\x89\xAB caf\xC3\xA9 \xF0\x9F\x98\x80", "\"\xE6\x89\xAB caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"bad\xFF\xE9.bmp", "\"bad\\udcff\\udce9.bmp\""},               // Latin-1, not UTF-8
        {"cut\xE6\x89", "\"cut\\udce6\\udc89\""},                       // a character cut off
        {"over\xC0\xAF", "\"over\\udcc0\\udcaf\""},                     // overlong
        {"sur\xED\xA0\x80", "\"sur\\udced\\udca0\\udc80\""},            // an encoded surrogate
        {"big\xF4\x90\x80\x80", "\"big\\udcf4\\udc90\\udc80\\udc80\""}, // above U+10FFFF
    };
    for (const Case &c : cases)
        EXPECT_EQ(jsonString(c.bytes), c.json);

    // The fields come out as JSON keys in this fixed order, the order kLogChecker requires, and
    // the line ends in a newline.
    LogRecord record{"src/a.bmp", "out/a.jpg", FileOutcome::Status::Skipped, 12, 34, "", true, "why"};
    EXPECT_EQ(logLine(record),
              "{\"source\":\"src/a.bmp\",\"output\":\"out/a.jpg\",\"status\":\"skipped\",\"bytes\":12,"
              "\"pixels\":34,\"message\":\"\",\"deleted\":true,\"reason\":\"why\"}\n");
}

TEST(RunLog, AppendsWholeLinesAndSaysWhyItCannotBeOpenedOrWritten)
{
    TempDir temp;
    const std::string path = temp.file("run.log");
    // This content must survive, because the log appends rather than truncates.
    writeBytes(path, {'o', 'l', 'd', '\n'});
    {
        RunLog log(path);
        // write returns 0 on success and an errno value otherwise, as the /dev/full case below
        // shows.
        EXPECT_EQ(log.write({"a", "b", FileOutcome::Status::Failed, 0, 0, "No.", false, ""}), 0);
        EXPECT_EQ(log.write({"c", "d", FileOutcome::Status::Converted, 1, 2, "", false, ""}), 0);
    }
    const std::vector<std::uint8_t> bytes = readBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "old\n" + logLine({"a", "b", FileOutcome::Status::Failed, 0, 0, "No.", false, ""}) +
                  logLine({"c", "d", FileOutcome::Status::Converted, 1, 2, "", false, ""}));

    try {
        // Opening a log in a folder that does not exist throws, with the system's error text after
        // the quoted path.
        RunLog missing(temp.file("none/run.log"));
        ADD_FAILURE() << "a log in a missing folder opened";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(),
                  "Cannot create file \"" + temp.file("none/run.log") + "\". No such file or directory");
    }
    // Where /dev/full is missing or not writable the check is skipped; writes there fail with
    // ENOSPC.
    if (::access("/dev/full", W_OK) == 0) {
        RunLog full("/dev/full");
        EXPECT_EQ(full.write({"a", "", FileOutcome::Status::Converted, 0, 0, "", false, ""}), ENOSPC);
    }
}

TEST(FileList, SplitsAtNewlinesOrNulsAndSkipsEmptyNames)
{
    using Names = std::vector<std::string>;
    // Newline lists drop only empty names: a leading space and a trailing carriage return stay
    // part of the name, and a last name without an ending newline still counts.
    EXPECT_EQ(namesInList("a.bmp\nb c.bmp\n\n d.bmp\r\nlast", ListSeparator::Newline),
              (Names{"a.bmp", "b c.bmp", " d.bmp\r", "last"}));
    // The length 22 stops before the literal's last NUL, so the final name is unterminated, and
    // the doubled NUL makes an empty name that is skipped. In this form newlines and tabs are
    // ordinary name bytes.
    EXPECT_EQ(namesInList(std::string("new\nline.bmp\0\0tab\t.bmp\0", 22), ListSeparator::Nul),
              (Names{"new\nline.bmp", "tab\t.bmp"}));
    EXPECT_EQ(namesInList("", ListSeparator::Nul), Names{});
    EXPECT_EQ(namesInList("\n\n", ListSeparator::Newline), Names{});

    TempDir temp;
    writeBytes(temp.file("list"), {'x', '\n', 'y'});
    EXPECT_EQ(readFileList(temp.file("list"), ListSeparator::Newline), (Names{"x", "y"}));
    try {
        // Reading a folder fails with the system's "Is a directory" text after the quoted path.
        readFileList(temp.path(), ListSeparator::Newline);
        ADD_FAILURE() << "a folder read as a list";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), "Cannot read file \"" + temp.path() + "\". Is a directory");
    }
    // A missing file throws the more specific EFOpenError.
    EXPECT_THROW(readFileList(temp.file("none"), ListSeparator::Newline), EFOpenError);
}

TEST(Summary, GivesCountsTimeSpeedAndReadableSizesWithTheirRatio)
{
    // The fields in order are converted, skipped, failed, seconds, pixels, bytes read and bytes
    // written. 24,600,000 pixels in 2.44 s is about 10.08, shown as 10.1 megapixels/s; 8,712,000
    // written of 36,000,000 read is 24.2 %.
    EXPECT_EQ(summaryLine({3, 1, 2, 2.44, 24'600'000, 36'000'000, 8'712'000}),
              "kelvor-convert: 3 converted, 1 skipped, 2 failed in 2.4 s (10.1 megapixels/s); 36.0 MB read, "
              "8.7 MB written (24.2 %)");
    // With no pixels the speed is left out, and with nothing read the ratio is too.
    EXPECT_EQ(summaryLine({0, 0, 0, 0.01, 0, 0, 0}),
              "kelvor-convert: 0 converted, 0 skipped, 0 failed in 0.0 s; 0 bytes read, 0 bytes written");
    // 3725 s is past an hour, so the clock form 1:02:05 replaces seconds. 1,000,000,000 pixels
    // over 3725 s is about 0.27, shown as 0.3; 700,000 of 2.5 GB is 0.028 %, shown as 0.0 %.
    EXPECT_EQ(
        summaryLine({1200, 0, 0, 3725, 1'000'000'000, 2'500'000'000, 700'000}),
        "kelvor-convert: 1200 converted, 0 skipped, 0 failed in 1:02:05 (0.3 megapixels/s); 2.5 GB read, "
        "700.0 kB written (0.0 %)");
}

TEST(Counts, TakeTheSingularForOneAloneInEveryReport)
{
    // Only exactly one takes the singular; zero takes the plural.
    EXPECT_EQ(counted(0, "source", "sources"), "0 sources");
    EXPECT_EQ(counted(1, "source", "sources"), "1 source");
    EXPECT_EQ(counted(2, "folder", "folders"), "2 folders");
    EXPECT_EQ(counted(11, "folder", "folders"), "11 folders");
    // The string form decides by its text: only "1" is singular, so "1.5" stays plural.
    EXPECT_EQ(counted(std::string("1"), "second", "seconds"), "1 second");
    EXPECT_EQ(counted(std::string("0.5"), "second", "seconds"), "0.5 seconds");
    EXPECT_EQ(counted(std::string("1.5"), "second", "seconds"), "1.5 seconds");
    EXPECT_EQ(readableSize(1), "1 byte");

    struct Deletion {
        int deleted;
        bool trashed;
        const char *text;
    };
    // Trashing or deleting changes only the verb, and the kept count is printed even at 0.
    for (const Deletion &c : {Deletion{1, true, "; 1 source moved to the Trash, 0 kept"},
                              Deletion{1, false, "; 1 source deleted, 0 kept"},
                              Deletion{2, true, "; 2 sources moved to the Trash, 0 kept"}}) {
        SummaryFigures figures;
        figures.deletionAsked = true;
        figures.trashed = c.trashed;
        figures.deleted = c.deleted;
        const std::string line = summaryLine(figures);
        EXPECT_NE(line.find(c.text), std::string::npos) << line;
    }
}

TEST(ListSources, ListsEveryBitmapOfATreeDeeperThanTheLongestPath)
{
    struct Case {
        int levels;
        std::size_t nameLength;
    };
    // Each tree's paths grow to roughly the number of levels times one more than the name length:
    // about 4 kB, 5 kB and 8 kB.
    for (const Case &c : {Case{20, 200}, Case{20, 255}, Case{40, 200}}) {
        SCOPED_TRACE(std::to_string(c.levels) + " levels of " + std::to_string(c.nameLength));
        TempDir temp;
        ::mkdir(temp.file("src").c_str(), 0755);
        const std::vector<std::string> bitmaps = buildDeepTree(temp.file("src"), c.levels, c.nameLength, {});
        const SourceListing listing = listSources({temp.file("src")}, "out", Scan::Recursive);
        // Every bitmap must be reached with no folder reported unreadable, in the order
        // buildDeepTree returned them.
        EXPECT_TRUE(listing.unreadable.empty());
        std::vector<std::string> listed;
        for (const ListedSource &entry : listing.entries)
            listed.push_back(entry.path);
        ASSERT_EQ(listed.size(), bitmaps.size()); // before the comparison, whose paths run to pages
        EXPECT_EQ(listed, bitmaps);
        // The JPEG of the deepest one goes into the same relative folder.
        const std::string &deepest = listing.entries.back().path;
        // The output folder is "out" followed by the deepest source's folder path relative to src,
        // without its file name.
        EXPECT_EQ(listing.entries.back().outputFolder,
                  "out" +
                      deepest.substr(temp.file("src").size(), deepest.rfind('/') - temp.file("src").size()));
        removeDeepTree(temp.file("src"));
    }
}
