// The batch command's command line: what to convert, where to, and how.
#pragma once

#include "conversion/OutputOptions.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct Options {
    enum class Action { Convert, Help, Version };
    Action action = Action::Convert;
    std::string outputFolder;
    std::optional<std::int32_t> quality; // -q; without it the recommended ratio
    bool deleteSources = false;
    bool trash = false; // --trash: the sources --delete-sources would delete go into the Trash
    // --replace-existing: the JPEGs of a run that removes its sources go over files it did not write, too.
    bool replaceExisting = false;
    int jobs = 1;
    bool keepGoing = false;
    bool recursive = false;
    bool noClobber = false;
    bool dryRun = false;
    bool verbose = false;
    bool progress = false; // a plain progress line also when stderr is no terminal
    std::string filesFrom; // a list of more sources; "-" is standard input
    bool nullSeparated = false;
    std::string logFile;
    std::string manifestFile; // --manifest: a SHA-256 line for every JPEG written
    std::vector<std::string> sources;
    // --watch: keep converting what arrives in the SOURCE folders; --settle and --poll in seconds.
    bool watch = false;
    std::optional<double> settleSeconds;
    std::optional<double> pollSeconds;
    std::optional<double>
        incompleteWaitSeconds;           // --incomplete-wait: a bitmap that ends early is held so long
    std::optional<double> giveUpSeconds; // --give-up: with no SOURCE folder left, the watch ends then
    // --keep-density, --keep-icc, --optimize, --progressive, --sample, --archive: what each JPEG holds.
    OutputOptions output;
};

// A command line that cannot be run; the message says why (exit status 2).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `arguments` without the program name. `processors` is the default of -j.
Options parseOptions(const std::vector<std::string> &arguments, int processors);

// The --help text; the manual page says the same.
std::string helpText();
