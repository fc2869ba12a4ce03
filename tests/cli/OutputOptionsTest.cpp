// The output options on the command line: each one's setting, --archive's four, and a wrong --sample.
#include "cli/Options.h"

#include <gtest/gtest.h>

namespace {

// Appends "-o out a.bmp" after the given arguments, so each case lists only the options it tests.
Options parsed(std::vector<std::string> arguments)
{
    arguments.insert(arguments.end(), {"-o", "out", "a.bmp"});
    return parseOptions(arguments, 2);
}

TEST(OutputOptionsOnTheCommandLine, EachSetsItsOwnSettingAndNoneIsOnByDefault)
{
    // With no output option, every field keeps its default.
    EXPECT_EQ(parsed({}).output, OutputOptions{});

    struct Case {
        std::vector<std::string> arguments;
        OutputOptions expected;
    };
    // Builds a default OutputOptions and applies one setter, so an expected value differs from the
    // defaults only in the fields that setter names.
    const auto with = [](auto set) {
        OutputOptions o;
        set(o);
        return o;
    };
    // Both --sample spellings and an upper-case X are accepted, and a later --sample replaces an
    // earlier one, so "1x1" then "2x2" equals the defaults. --archive turns on keepDensity,
    // keepIcc, optimizeCoding and keepDates, but not progressive or sampling.
    const Case cases[] = {
        {{"--keep-density"}, with([](OutputOptions &o) { o.keepDensity = true; })},
        {{"--keep-icc"}, with([](OutputOptions &o) { o.keepIcc = true; })},
        {{"--optimize"}, with([](OutputOptions &o) { o.optimizeCoding = true; })},
        {{"--progressive"}, with([](OutputOptions &o) { o.progressive = true; })},
        {{"--sample", "2x1"}, with([](OutputOptions &o) { o.sampling = LumaSampling::TwoByOne; })},
        {{"--sample=1x1"}, with([](OutputOptions &o) { o.sampling = LumaSampling::OneByOne; })},
        {{"--sample=1X1"}, with([](OutputOptions &o) { o.sampling = LumaSampling::OneByOne; })},
        {{"--sample=1x1", "--sample", "2x2"}, OutputOptions{}},
        {{"--keep-dates"}, with([](OutputOptions &o) { o.keepDates = true; })},
        {{"--archive"},
         with([](OutputOptions &o) { o.keepDensity = o.keepIcc = o.optimizeCoding = o.keepDates = true; })},
        {{"--archive", "--progressive", "--sample", "1x1"}, with([](OutputOptions &o) {
             // Options given with --archive add to its four rather than replacing them.
             o.keepDensity = o.keepIcc = o.optimizeCoding = o.progressive = o.keepDates = true;
             o.sampling = LumaSampling::OneByOne;
         })},
    };
    for (const Case &c : cases) {
        std::string spelled;
        for (const std::string &a : c.arguments)
            spelled += a + " ";
        SCOPED_TRACE(spelled);
        const Options options = parsed(c.arguments);
        EXPECT_EQ(options.output, c.expected);
        // The sources stay {"a.bmp"}, which shows that no option took the file name as its value.
        EXPECT_EQ(options.sources, std::vector<std::string>{"a.bmp"});
    }
}

TEST(OutputOptionsOnTheCommandLine, RefusesASamplingOtherThanTheThree)
{
    // Each value is refused, and the message quotes it exactly as given, empty included.
    for (const std::string value : {"1x2", "2x2x", "22", "", "4:2:0", "2x2,1x1"}) {
        SCOPED_TRACE(value);
        try {
            parsed({"--sample=" + value});
            // Reached only when parsing did not throw.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError &e) {
            EXPECT_EQ(std::string(e.what()), "--sample takes 2x2, 2x1 or 1x1, not '" + value + "'");
        }
    }
    EXPECT_THROW(parsed({"--sample"}), UsageError); // its value is "-o", which is none of them
    // --archive takes no value, so giving it one is a usage error.
    EXPECT_THROW(parsed({"--archive=yes"}), UsageError);
}

} // namespace
