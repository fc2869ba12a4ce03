// The options of the watch: --settle, --poll, --incomplete-wait and --give-up take seconds and need --watch,
// and --watch takes none of the options that make no sense for a run that never ends.
#include "cli/Options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Turns an unset option into "none" rather than a number, so a missing option and an option given
// as 0 read differently; std::to_string prints six decimals, so 0.2 becomes "0.200000" and 3
// becomes "3.000000".
std::string secondsText(const std::optional<double> &value)
{
    return value ? std::to_string(*value) : std::string("none");
}

// What `describe` tells of the options, or "error: " and the UsageError's text.
std::string parsed(const std::vector<std::string> &arguments, std::string (*describe)(const Options &))
{
    // Both a parse and a UsageError become one string, so each table row checks either outcome
    // with a single EXPECT_EQ.
    try {
        return describe(parseOptions(arguments, 2));
    } catch (const UsageError &e) {
        return std::string("error: ") + e.what();
    }
}

// "watch settle S poll P", or the error.
std::string parsedWatch(const std::vector<std::string> &arguments)
{
    // Reports only --watch, --settle and --poll, so a row that fails on another option still shows
    // up as its error text.
    return parsed(arguments, [](const Options &o) {
        return std::string(o.watch ? "watch" : "no watch") + " settle " + secondsText(o.settleSeconds) +
               " poll " + secondsText(o.pollSeconds);
    });
}

// "incomplete-wait S give-up G", or the error.
std::string parsedWaits(const std::vector<std::string> &arguments)
{
    // Reports only the two waits, leaving out --watch, because every accepted row here carries
    // --watch.
    return parsed(arguments, [](const Options &o) {
        return "incomplete-wait " + secondsText(o.incompleteWaitSeconds) + " give-up " +
               secondsText(o.giveUpSeconds);
    });
}

// --settle takes 0 but --poll does not: "0" is refused only for --poll. Both refuse 1e9 as beyond
// 86400, and text that is not a plain number, such as "2s" or "nan", is refused with the text
// quoted back.
TEST(ParseOptions, TakesTheWatchsSecondsAndRefusesWhatCannotGoWithIt)
{
    const struct {
        std::vector<std::string> arguments;
        std::string outcome;
    } cases[] = {
        {{"--watch", "-o", "out", "in"}, "watch settle none poll none"},
        {{"--watch", "--settle", "0.2", "--poll=3", "-o", "out", "in"},
         "watch settle 0.200000 poll 3.000000"},
        {{"--watch", "--settle=0", "-o", "out", "in"}, "watch settle 0.000000 poll none"},
        {{"--settle", "2", "-o", "out", "in"}, "error: --settle needs --watch"},
        {{"--poll", "2", "-o", "out", "in"}, "error: --poll needs --watch"},
        {{"--watch", "--settle", "-1", "-o", "out", "in"},
         "error: --settle takes seconds, 0 to 86400, not '-1'"},
        {{"--watch", "--settle", "2s", "-o", "out", "in"},
         "error: --settle takes seconds, 0 to 86400, not '2s'"},
        {{"--watch", "--settle", "nan", "-o", "out", "in"},
         "error: --settle takes seconds, 0 to 86400, not 'nan'"},
        {{"--watch", "--poll", "0", "-o", "out", "in"},
         "error: --poll takes seconds, above 0 to 86400, not '0'"},
        {{"--watch", "--poll", "1e9", "-o", "out", "in"},
         "error: --poll takes seconds, above 0 to 86400, not '1e9'"},
        {{"--watch", "-o", "out", "--files-from", "list"},
         "error: --watch watches folders; it takes no --files-from"},
        {{"--watch", "--dry-run", "-o", "out", "in"}, "error: --watch cannot be a dry run"},
        {{"--watch", "--progress", "-o", "out", "in"}, "error: --watch shows no progress line"},
    };
    // The first two arguments name the failing row in the message; every row has at least four
    // arguments, so index 1 always exists.
    for (const auto &c : cases)
        EXPECT_EQ(parsedWatch(c.arguments), c.outcome) << c.arguments.front() << " " << c.arguments[1];
}

// Both waits take 0, as the give-up=0 row shows, unlike --poll; each of them still needs --watch
// and has the same 86400 ceiling.
TEST(ParseOptions, TakesTheSecondsTheWatchWaitsForAPartOrAFolder)
{
    const struct {
        std::vector<std::string> arguments;
        std::string outcome;
    } cases[] = {
        {{"--watch", "-o", "out", "in"}, "incomplete-wait none give-up none"},
        {{"--watch", "--incomplete-wait", "30", "--give-up=0", "-o", "out", "in"},
         "incomplete-wait 30.000000 give-up 0.000000"},
        {{"--incomplete-wait", "30", "-o", "out", "in"}, "error: --incomplete-wait needs --watch"},
        {{"--give-up", "30", "-o", "out", "in"}, "error: --give-up needs --watch"},
        {{"--watch", "--incomplete-wait", "-1", "-o", "out", "in"},
         "error: --incomplete-wait takes seconds, 0 to 86400, not '-1'"},
        {{"--watch", "--give-up", "1e9", "-o", "out", "in"},
         "error: --give-up takes seconds, 0 to 86400, not '1e9'"},
    };
    // Every row has at least four arguments, so c.arguments[1] exists for the failure message.
    for (const auto &c : cases)
        EXPECT_EQ(parsedWaits(c.arguments), c.outcome) << c.arguments.front() << " " << c.arguments[1];
}

} // namespace
