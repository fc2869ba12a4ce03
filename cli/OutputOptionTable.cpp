// The output options: what each JPEG holds, each off by default.
#include "cli/OptionTable.h"

#include <string>

namespace {

// Lowers only the middle letter, so "2X1" becomes "2x1" and sets TwoByOne. Any other spelling
// throws UsageError. The message quotes the value as it was typed, not the lowered copy.
void setSampling(Options &options, const std::string &value)
{
    // cjpeg spells the factors with either letter case.
    std::string factors = value;
    // Only a value of exactly three characters is touched. So "2X2 " or "x2x2" is left as it is
    // and reaches the error branch.
    if (factors.size() == 3 && factors[1] == 'X') factors[1] = 'x';
    if (factors == "2x2")
        options.output.sampling = LumaSampling::TwoByTwo;
    else if (factors == "2x1")
        options.output.sampling = LumaSampling::TwoByOne;
    else if (factors == "1x1")
        options.output.sampling = LumaSampling::OneByOne;
    else
        throw UsageError("--sample takes 2x2, 2x1 or 1x1, not '" + value + "'");
}

// Each row gives the long name, the plain --help text, the roff text for the manual page and a
// setter. Rows without a valueName ignore the value their setter receives. The intros in
// outputOptionGroup speak of "the first two" options as the ones that act only when the bitmap has
// what they keep. Keep keep-density and keep-icc at the top, or reword both intros.
constexpr OptionRow kRows[] = {

    {
        .longName = "keep-density",
        .help = "write the bitmap's resolution as the JFIF density in\n"
                "dots per centimetre, as cjpeg does; a bitmap without\n"
                "one (or below 1 dot per centimetre) keeps 1:1",
        .manual = R"(Write the bitmap's resolution (its pixels per metre) as the JFIF density in
dots per centimetre, rounded down, as
.BR cjpeg (1)
does when it reads a bitmap; a bitmap without one (or below 1 dot per
centimetre) keeps 1:1.
)",
        .set = [](Options &o, const std::string &) { o.output.keepDensity = true; },
    },
    {
        .longName = "keep-icc",
        .help = "keep the colour profile embedded in a V5 bitmap, in\n"
                "APP2 ICC_PROFILE markers; a linked profile is not\n"
                "followed and one that lies outside the file is not\n"
                "read: either is reported and the JPEG has none",
        .manual = R"(Keep the colour profile embedded in a V5 bitmap, in APP2 ICC_PROFILE markers
(several for a profile above 65,519 bytes).
A linked profile is not followed and one that lies outside the file is not
read: either is reported and the JPEG has none.
)",
        .set = [](Options &o, const std::string &) { o.output.keepIcc = true; },
    },
    {
        .longName = "optimize",
        .help = "Huffman tables made for each picture: a smaller file\n"
                "with the same pixels",
        .manual = R"(Huffman tables made for each picture: a smaller file with the same pixels.
)",
        .set = [](Options &o, const std::string &) { o.output.optimizeCoding = true; },
    },
    {
        .longName = "progressive",
        .help = "progressive JPEG instead of baseline, with the same\n"
                "pixels",
        .manual = R"(Progressive JPEG instead of baseline, with the same pixels.
)",
        .set = [](Options &o, const std::string &) { o.output.progressive = true; },
    },
    {
        .longName = "sample",
        .valueName = "HxV",
        .kind = ValueKind::Choice,
        .choices = "2x2 2x1 1x1",
        .help = "luma sampling 2x2 (4:2:0, the default), 2x1 (4:2:2)\n"
                "or 1x1 (4:4:4): more colour detail, larger files",
        .manual = R"(Luma sampling 2x2 (4:2:0, the default), 2x1 (4:2:2) or 1x1 (4:4:4): more
colour detail, larger files.
)",
        .set = setSampling,
    },
    {
        .longName = "keep-dates",
        .help = "give each JPEG its bitmap's modification and access\n"
                "time (a bitmap has no other date), before it appears\n"
                "at its name; the bytes stay the same",
        .manual = R"(Give each JPEG the modification and access time that its bitmap had when it
was opened, as
.B touch \-r
would, but set on the JPEG before it is renamed onto its name, so that it never
stands there with the time of its writing (a power cut leaves the JPEG without
its name or whole with its times).
A bitmap holds no date of its own: with
.B \-\-delete\-sources
its times are all that is left of when it was made.
The JPEG's bytes stay the same.
A file system that refuses the times fails the file.
)",
        .set = [](Options &o, const std::string &) { o.output.keepDates = true; },
    },
    {
        .longName = "archive",
        .help = "the same as --keep-density --keep-icc --optimize\n"
                "--keep-dates",
        .manual = R"(The same as
.BR "\-\-keep\-density \-\-keep\-icc \-\-optimize \-\-keep\-dates" .
)",
        .set =
            [](Options &o, const std::string &) {
                // Sets exactly the four flags that --archive's help lists, and leaves progressive
                // and sampling alone. Every setter here only turns a flag on, so repeating an
                // option or mixing --archive with the single options gives the same result.
                o.output.keepDensity = o.output.keepIcc = o.output.optimizeCoding = o.output.keepDates = true;
            },
    },
};

} // namespace

// kRows has static storage, so whatever the returned group keeps of it stays valid after this
// returns.
OptionGroup outputOptionGroup()
{
    // helpIntro is plain text and manualIntro is roff, with a .SS heading and .B for bold. They
    // say the same thing and must be edited together.
    return {
        .helpIntro = R"(Output options, each off by default. Without them every JPEG is byte for byte
what the window writes: baseline, JFIF 1:1 with no unit, no colour profile,
the standard Huffman tables, luma sampled 2x2. Each option below but
--keep-dates changes the bytes written, the first two only for a bitmap that
has what they keep:
)",
        .manualIntro = R"(.SS "Output options"
Each is off by default.
Without them every JPEG is byte for byte what the window writes: baseline,
JFIF 1:1 with no unit, no colour profile, the standard Huffman tables, luma
sampled 2x2.
Each option below but
.B \-\-keep\-dates
changes the bytes written, the first two only for a bitmap that has what they
keep.
)",
        .rows = kRows,
    };
}
