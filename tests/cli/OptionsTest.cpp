// The batch command's command line, parsed on its own: every spelling of an option gives the same Options,
// and every wrong command line gives its UsageError.
#include "cli/Options.h"
#include "cli/OptionTable.h"
#include "tests/cli/ToolRun.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A fixed processor count, so every default -j in the cases below reads 8 on whatever machine runs
// them.
constexpr int kProcessors = 8;

// The Options in one line, every field shown, so that a case states the whole outcome.
std::string described(const Options &o)
{
    // The action, output folder, quality and jobs always appear. Each flag appears only when on,
    // in the fixed order of the list below, so two command lines that give the same Options in any
    // order describe alike.
    std::string text = o.action == Options::Action::Help      ? "help"
                       : o.action == Options::Action::Version ? "version"
                                                              : "convert";
    text += " -o '" + o.outputFolder + "'";
    // An unset quality shows as "none", which differs from any number the parser accepts.
    text += o.quality ? " -q " + std::to_string(*o.quality) : " -q none";
    text += " -j " + std::to_string(o.jobs);
    for (const auto &[on, name] : {std::pair{o.recursive, " -r"},
                                   {o.noClobber, " -n"},
                                   {o.deleteSources, " --delete-sources"},
                                   {o.trash, " --trash"},
                                   {o.replaceExisting, " --replace-existing"},
                                   {o.keepGoing, " --keep-going"},
                                   {o.dryRun, " --dry-run"},
                                   {o.verbose, " -v"},
                                   {o.output.keepDensity, " --keep-density"},
                                   {o.output.keepIcc, " --keep-icc"},
                                   {o.output.optimizeCoding, " --optimize"},
                                   {o.output.progressive, " --progressive"},
                                   {o.output.keepDates, " --keep-dates"}})
        if (on) text += name;
    // Only these two samplings are named; any other value of sampling adds nothing to the text.
    if (o.output.sampling == LumaSampling::TwoByOne) text += " --sample 2x1";
    if (o.output.sampling == LumaSampling::OneByOne) text += " --sample 1x1";
    text += " [";
    // Sources keep their order, each in single quotes, joined by ", "; with no sources the text
    // ends in "[]".
    for (std::size_t i = 0; i < o.sources.size(); ++i)
        text += (i == 0 ? "'" : ", '") + o.sources[i] + "'";
    return text + "]";
}

// What parseOptions makes of the arguments: the described Options, or "error: " and the UsageError's text.
std::string parsed(const std::vector<std::string> &arguments)
{
    // Only a UsageError becomes an outcome string; any other exception leaves the function and
    // fails the test.
    try {
        return described(parseOptions(arguments, kProcessors));
    } catch (const UsageError &e) {
        return std::string("error: ") + e.what();
    }
}

// One command line and the described outcome it must give; the case's name is shown on failure.
struct Case {
    const char *name;
    std::vector<std::string> arguments;
    std::string outcome;
};

// Outcomes worth noting: --archive turns on --keep-density, --keep-icc, --optimize and
// --keep-dates together. After a value's letter the rest of the bundle is the value, so -qrn asks
// for quality 'rn' and -output is -o with 'utput'. A separate value is taken even when it begins
// with -. --help wins over --version in either order and needs no output folder or source. "$5A"
// is hexadecimal: 5 × 16 + 10 = 90. 2147483648 is one above the largest 32-bit int.
const Case kCases[] = {
    // Each option alone, and the defaults: -j is the number of processors, -q is not given.
    {"defaults", {"-o", "out", "a.bmp"}, "convert -o 'out' -q none -j 8 ['a.bmp']"},
    {"every flag, spelled long",
     {"--recursive", "--no-clobber", "--delete-sources", "--keep-going", "--dry-run", "--verbose", "--output",
      "out", "a.bmp"},
     "convert -o 'out' -q none -j 8 -r -n --delete-sources --keep-going --dry-run -v ['a.bmp']"},
    {"--trash, alone and beside --delete-sources",
     {"--trash", "-o", "out", "a.bmp", "--delete-sources", "--trash"},
     "convert -o 'out' -q none -j 8 --delete-sources --trash ['a.bmp']"},
    {"--replace-existing, with --trash or --delete-sources",
     {"--replace-existing", "--trash", "-o", "out", "a.bmp"},
     "convert -o 'out' -q none -j 8 --trash --replace-existing ['a.bmp']"},
    {"--replace-existing, where no source goes",
     {"--replace-existing", "-o", "out", "a.bmp"},
     "error: --replace-existing needs --delete-sources or --trash"},
    {"--trash takes no value",
     {"--trash=yes", "-o", "out", "a.bmp"},
     "error: option '--trash' takes no value"},
    {"every flag, spelled short",
     {"-r", "-n", "-v", "-o", "out", "a.bmp"},
     "convert -o 'out' -q none -j 8 -r -n -v ['a.bmp']"},

    // Bundled short options: flags together, and a value attached to its letter or following the bundle.
    {"-rn", {"-rn", "-o", "out", "a.bmp"}, "convert -o 'out' -q none -j 8 -r -n ['a.bmp']"},
    {"-nrv", {"-nrv", "-o", "out", "a.bmp"}, "convert -o 'out' -q none -j 8 -r -n -v ['a.bmp']"},
    {"-j4", {"-j4", "-o", "out", "a.bmp"}, "convert -o 'out' -q none -j 4 ['a.bmp']"},
    {"-q90", {"-q90", "-o", "out", "a.bmp"}, "convert -o 'out' -q 90 -j 8 ['a.bmp']"},
    {"-oout", {"-oout", "a.bmp"}, "convert -o 'out' -q none -j 8 ['a.bmp']"},
    {"bundles among long options",
     {"-rn", "--archive", "-j4", "--sample", "1x1", "-oout", "a.bmp"},
     "convert -o 'out' -q none -j 4 -r -n --keep-density --keep-icc --optimize --keep-dates --sample 1x1 "
     "['a.bmp']"},
    {"flags then an attached value",
     {"-rnq90", "-o", "out", "a.bmp"},
     "convert -o 'out' -q 90 -j 8 -r -n ['a.bmp']"},
    {"flags then a value in the next argument",
     {"-rno", "out", "a.bmp"},
     "convert -o 'out' -q none -j 8 -r -n ['a.bmp']"},
    {"the rest of a bundle after a value's letter is the value",
     {"-qrn", "-o", "out", "a.bmp"},
     "error: -q takes a quality from 1 to 100, decimal or hexadecimal, not 'rn'"},

    // "=" and separate values, for long and short options.
    {"--output=", {"--output=out", "a.bmp"}, "convert -o 'out' -q none -j 8 ['a.bmp']"},
    {"--output apart", {"--output", "out", "a.bmp"}, "convert -o 'out' -q none -j 8 ['a.bmp']"},
    {"--quality=", {"--quality=90", "-o", "out", "a.bmp"}, "convert -o 'out' -q 90 -j 8 ['a.bmp']"},
    {"--quality apart", {"--quality", "90", "-o", "out", "a.bmp"}, "convert -o 'out' -q 90 -j 8 ['a.bmp']"},
    {"--jobs=", {"--jobs=3", "-o", "out", "a.bmp"}, "convert -o 'out' -q none -j 3 ['a.bmp']"},
    {"-q apart, hexadecimal", {"-q", "$5A", "-o", "out", "a.bmp"}, "convert -o 'out' -q 90 -j 8 ['a.bmp']"},
    {"a value after = may hold =", {"--output=a=b", "x.bmp"}, "convert -o 'a=b' -q none -j 8 ['x.bmp']"},
    {"a separate value is taken as it is, even when it begins with -",
     {"-o", "-r", "a.bmp"},
     "convert -o '-r' -q none -j 8 ['a.bmp']"},
    {"--output= with nothing after it", {"--output=", "a.bmp"}, "error: the output folder (-o) is empty"},
    {"--quality= with nothing after it",
     {"--quality=", "-o", "out", "a.bmp"},
     "error: -q takes a quality from 1 to 100, decimal or hexadecimal, not ''"},
    {"a flag given a value",
     {"--dry-run=yes", "-o", "out", "a.bmp"},
     "error: option '--dry-run' takes no value"},

    // "--" ends the options: what follows is a source, also "--" itself and what begins with "-".
    {"--", {"-o", "out", "--", "-r", "--", "--help"}, "convert -o 'out' -q none -j 8 ['-r', '--', '--help']"},
    {"-- first", {"--", "-o", "out"}, "error: no output folder given (-o OUTDIR)"},
    {"a lone - is a source", {"-o", "out", "-"}, "convert -o 'out' -q none -j 8 ['-']"},
    {"sources and options mixed",
     {"a.bmp", "-o", "out", "b.bmp", "-r", "c"},
     "convert -o 'out' -q none -j 8 -r ['a.bmp', 'b.bmp', 'c']"},

    // Repeated options: the last value counts; a repeated flag stays on.
    {"-q twice", {"-q", "50", "-q60", "-o", "out", "a.bmp"}, "convert -o 'out' -q 60 -j 8 ['a.bmp']"},
    {"-o twice", {"-o", "first", "--output=second", "a.bmp"}, "convert -o 'second' -q none -j 8 ['a.bmp']"},
    {"-j twice", {"-j2", "--jobs", "5", "-o", "out", "a.bmp"}, "convert -o 'out' -q none -j 5 ['a.bmp']"},
    {"-r twice", {"-rr", "-r", "-o", "out", "a.bmp"}, "convert -o 'out' -q none -j 8 -r ['a.bmp']"},
    {"--help wins over --version", {"--version", "--help"}, "help -o '' -q none -j 8 []"},
    {"--version after --help", {"-h", "--version"}, "help -o '' -q none -j 8 []"},
    {"--version alone", {"--version"}, "version -o '' -q none -j 8 []"},
    {"help needs no output folder or source", {"-rh"}, "help -o '' -q none -j 8 -r []"},

    // A missing value.
    {"-q at the end", {"-o", "out", "a.bmp", "-q"}, "error: option '-q' needs a value"},
    {"-o at the end", {"a.bmp", "-o"}, "error: option '-o' needs a value"},
    {"a bundle that ends with a value's letter",
     {"-o", "out", "a.bmp", "-rj"},
     "error: option '-j' needs a value"},
    {"--output at the end", {"a.bmp", "--output"}, "error: option '--output' needs a value"},
    {"--jobs at the end", {"-o", "out", "a.bmp", "--jobs"}, "error: option '--jobs' needs a value"},

    // Unknown options, and values out of range.
    {"-x", {"-o", "out", "-x", "a.bmp"}, "error: unknown option '-x'"},
    {"-x inside a bundle", {"-o", "out", "-rxn", "a.bmp"}, "error: unknown option '-x'"},
    {"--frobnicate", {"-o", "out", "--frobnicate", "a.bmp"}, "error: unknown option '--frobnicate'"},
    {"--frobnicate=1", {"-o", "out", "--frobnicate=1", "a.bmp"}, "error: unknown option '--frobnicate'"},
    {"one dash makes letters short options: -output is -o utput",
     {"-output", "out", "a.bmp"},
     "convert -o 'utput' -q none -j 8 ['out', 'a.bmp']"},
    {"---", {"---", "-o", "out", "a.bmp"}, "error: unknown option '---'"},
    {"-j0", {"-j0", "-o", "out", "a.bmp"}, "error: -j needs at least 1 job, not 0"},
    {"-q beyond 32 bits",
     {"-q", "2147483648", "-o", "out", "a.bmp"},
     "error: -q takes a quality from 1 to 100, decimal or hexadecimal, not '2147483648'"},
    {"-j not a number", {"-j", "abc", "-o", "out", "a.bmp"}, "error: -j: 'abc' is not a valid integer value"},
    {"--log= with nothing after it",
     {"--log=", "-o", "out", "a.bmp"},
     "error: the log file's name (--log) is empty"},

    // What a conversion needs.
    {"no output folder", {"a.bmp"}, "error: no output folder given (-o OUTDIR)"},
    {"no source", {"-o", "out"}, "error: no source given"},
    {"nothing", {}, "error: no output folder given (-o OUTDIR)"},
};

TEST(ParseOptions, GivesTheSameOptionsForEverySpellingAndAUsageErrorForEveryWrongCommandLine)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // The whole outcome is compared, so a case fails on any field that differs, not only on
        // the one its name is about.
        EXPECT_EQ(parsed(c.arguments), c.outcome);
    }
}

// A long name may be shortened to any beginning that no other long name shares; the whole name wins over
// a longer one that it begins (--progress, --progressive).
const Case kShortenedCases[] = {
    {"a unique beginning",
     {"--dry", "-o", "out", "a.bmp"},
     "convert -o 'out' -q none -j 8 --dry-run ['a.bmp']"},
    {"a unique beginning of one letter",
     {"--q", "90", "--rec", "-o", "out", "a.bmp"},
     "convert -o 'out' -q 90 -j 8 -r ['a.bmp']"},
    {"a beginning that takes its value apart",
     {"--out", "out", "a.bmp"},
     "convert -o 'out' -q none -j 8 ['a.bmp']"},
    {"a beginning with =value",
     {"--qual=90", "--sa=2x1", "--out=out", "a.bmp"},
     "convert -o 'out' -q 90 -j 8 --sample 2x1 ['a.bmp']"},
    {"a whole name that begins another",
     {"--progress", "-o", "out", "a.bmp"},
     "convert -o 'out' -q none -j 8 ['a.bmp']"},
    {"one letter more than the shorter name",
     {"--progressi", "-o", "out", "a.bmp"},
     "convert -o 'out' -q none -j 8 --progressive ['a.bmp']"},
    {"the options' own errors name the whole option",
     {"--dry=yes", "-o", "out", "a.bmp"},
     "error: option '--dry-run' takes no value"},
    {"a missing value", {"-o", "out", "a.bmp", "--jo"}, "error: option '--jobs' needs a value"},
    {"a refused value", {"--jo=0", "-o", "out", "a.bmp"}, "error: -j needs at least 1 job, not 0"},
    {"ambiguous",
     {"--d", "-o", "out", "a.bmp"},
     "error: option '--d' is ambiguous; possibilities: '--delete-sources' '--dry-run'"},
    {"ambiguous among three, with a value",
     {"--keep=1", "-o", "out", "a.bmp"},
     "error: option '--keep' is ambiguous; possibilities: '--keep-going' '--keep-density' '--keep-icc' "
     "'--keep-dates'"},
    {"ambiguous by one letter more",
     {"--keep-d", "-o", "out", "a.bmp"},
     "error: option '--keep-d' is ambiguous; possibilities: '--keep-density' '--keep-dates'"},
    {"unique two letters further",
     {"--keep-da", "--keep-de", "-o", "out", "a.bmp"},
     "convert -o 'out' -q none -j 8 --keep-density --keep-dates ['a.bmp']"},
    {"ambiguous between a name and a longer one",
     {"--progr", "-o", "out", "a.bmp"},
     "error: option '--progr' is ambiguous; possibilities: '--progress' '--progressive'"},
    {"unknown", {"--x", "-o", "out", "a.bmp"}, "error: unknown option '--x'"},
    {"longer than a name", {"--outputs", "out", "a.bmp"}, "error: unknown option '--outputs'"},
    {"no name before =", {"--=out", "a.bmp"}, "error: unknown option '--'"},
};

// -q takes 1 to 100 as the custom ratio writes them; anything else, which the window would wrap into its low
// 8 bits, is refused naming -q and the value.
TEST(ParseOptions, TakesAQualityFromOneToAHundredAndRefusesAnyOther)
{
    struct QualityCase {
        const char *value;
        int quality; // 0: refused
    };
    // Decimal and "$", "0x" or "X" hexadecimal are taken, with a leading space or a "+": "$64" is
    // 6 × 16 + 4 = 100 and "X63" is 99. A trailing space, a fraction or an empty value is refused.
    // So are 256, whose low 8 bits are 0, and -206, whose low 8 bits would be 50.
    const QualityCase cases[] = {
        {"1", 1},         {"100", 100}, {"$64", 100}, {"0x1", 1}, {"X63", 99}, {" 90", 90}, {"+7", 7},
        {"0", 0},         {"101", 0},   {"256", 0},   {"300", 0}, {"-1", 0},   {"-206", 0}, {"$65", 0},
        {"$FFFFFFFF", 0}, {"abc", 0},   {"1.5", 0},   {"90 ", 0}, {"", 0},
    };
    for (const QualityCase &c : cases) {
        SCOPED_TRACE(c.value);
        // The value travels as its own argument, so even an empty string reaches the quality check
        // instead of a missing-value error.
        const std::string outcome = parsed({"--quality", c.value, "-o", "out", "a.bmp"});
        // The refusal quotes the value exactly as given, spaces included.
        EXPECT_EQ(outcome, c.quality > 0
                               ? "convert -o 'out' -q " + std::to_string(c.quality) + " -j 8 ['a.bmp']"
                               : "error: -q takes a quality from 1 to 100, decimal or hexadecimal, not '" +
                                     std::string(c.value) + "'");
    }
}

// A whole name wins over a longer one it begins, so --progress stays that option while --progr is
// ambiguous. Errors name the whole option, as '--jobs' for --jo. A name longer than any option, or
// an empty name before =, is unknown.
TEST(ParseOptions, TakesALongNameShortenedToABeginningThatNamesOneOptionAlone)
{
    for (const Case &c : kShortenedCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsed(c.arguments), c.outcome);
    }
}

TEST(KelvorConvert, RefusesAnAmbiguousLongNameAsAWrongCommandLine)
{
    // Run through the whole program, an ambiguous name is a wrong command line. The result is
    // status 2, the parser's message after the program's name, then a line pointing to --help,
    // with nothing on standard output.
    const ToolResult result = runTool({"--pro", "-o", "/tmp", "a.bmp"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "kelvor-convert: option '--pro' is ambiguous; possibilities: '--progress' "
                          "'--progressive'\nTry 'kelvor-convert --help' for more information.\n");
    EXPECT_EQ(result.out, "");
}

// Rows the parser cannot tell apart, or whose value the completion would offer wrongly.
TEST(OptionTable, NamesEachOptionOnceAndOffersOnlyValuesTheParserTakes)
{
    // A short name of 0 means the row has none, so only real letters must be unique; every long
    // name must be unique.
    std::set<char> shortNames;
    std::set<std::string_view> longNames;
    for (const OptionGroup &group : optionGroups()) {
        for (const OptionRow &row : group.rows) {
            SCOPED_TRACE(row.longName);
            EXPECT_TRUE(row.shortName == 0 || shortNames.insert(row.shortName).second);
            EXPECT_TRUE(longNames.insert(row.longName).second);
            // A row names a value exactly when it takes one, and lists choices exactly when its
            // value is a choice.
            EXPECT_EQ(row.valueName.empty(), row.kind == ValueKind::None);
            EXPECT_EQ(row.choices.empty(), row.kind != ValueKind::Choice);
            // Choices are whitespace-separated words. Each is passed as --name=choice with an
            // otherwise valid command line, so only a choice the parser refuses can throw.
            std::istringstream choices{std::string(row.choices)};
            for (std::string choice; choices >> choice;)
                EXPECT_NO_THROW(parseOptions(
                    {"--" + std::string(row.longName) + "=" + choice, "-o", "out", "a.bmp"}, kProcessors))
                    << choice;
        }
    }
    // More than 20 long names, so an empty or cut-down table cannot pass the checks above just by
    // having few rows.
    EXPECT_GT(longNames.size(), 20u);
}

TEST(ParseOptions, TakesOneJobWhenTheProcessorsAreNotKnown)
{
    // With a processor count of 0 or below, the default number of jobs falls back to 1 instead of
    // taking that count.
    EXPECT_EQ(parseOptions({"-o", "out", "a.bmp"}, 0).jobs, 1);
    EXPECT_EQ(parseOptions({"-o", "out", "a.bmp"}, -3).jobs, 1);
}

} // namespace
