// Parses the batch command's options from the option table: short ones alone, bundled (-rn) or with their
// value attached (-q50), long ones with "=" or a separate value and, as getopt_long allows, shortened to any
// beginning that names one option alone; "--" stands before sources that begin with "-".
#include "cli/OptionTable.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

// helpText prints this first. Its closing blank line separates it from the option rows, and
// kHelpAfter follows the rows after one more blank line.
constexpr std::string_view kHelpBefore = R"(Usage: kelvor-convert -o OUTDIR [OPTION]... SOURCE...
  or:  kelvor-convert -o OUTDIR [OPTION]... --files-from=FILE [SOURCE]...
  or:  kelvor-convert --watch -o OUTDIR [OPTION]... FOLDER...
Convert Windows bitmap files (BMP) into baseline JPEG files in OUTDIR.

A SOURCE that is a folder stands for every file directly inside it whose name
ends in ".bmp" in any letter case, in name order (bytes compared, as LC_ALL=C
ls sorts them; with -r its sub-folders follow in the same order); any other
SOURCE is converted as given.
Sources are converted in the order given, those of --files-from after the
SOURCE arguments. Each JPEG is named after its source, with every ".bmp" taken
out and ".jpg" appended. A JPEG appears at its name only once complete: it is
written into a temporary ".kelvor-*.part" beside it and renamed, so a failure,
a full disk or a kill never leaves half a file nor harms the file that was
there; a link at the name is replaced, never written through, and folders made
under OUTDIR are never links. No JPEG replaces a listed source (by any path or
link): that entry fails. Only regular files are read, up to the size they had
when opened; a FIFO or a device fails at once. The first file that fails ends
the run: the JPEGs written before it stay, and nothing is deleted. A folder
that cannot be read fails like a file, before anything is converted. An empty
list is no failure.

)";

constexpr std::string_view kHelpAfter =
    R"(Errors go to stderr, each naming its source, and so does a summary line at the
end: the files converted, skipped and failed, the time, and the sizes read and
written. On a terminal (TERM set and not "dumb") a progress line is redrawn
there, up to ten times a second. SIGINT, SIGTERM and SIGHUP (each unless it
was ignored when the command started, as under nohup) stop the run within
about a second, also in the middle of a long encode: the JPEG being written is
not left behind, those written stay, no further source is deleted, and a line
says how many sources were deleted and how many remain. A second signal ends
the command at once.

With --watch the command keeps running until a signal stops it, and the
progress line stays off. A file is taken once it is whole: after its last close
for writing or its arrival by rename, once its size and modification time have
stayed the same for --settle seconds; one made by a link once it stayed the
same. One whose pixel data end early is held for --incomplete-wait seconds
unless a close completes it. One written again after its conversion is
converted again; one that was converted, skipped or failed and stays (its
deletion failed) is not taken again until it changes, nor at a restart while
its JPEG is whole and newer. After an overflow of the system's queue of events
the folders are scanned again; folders on NFS, SMB and FUSE disks are polled as
well, and said so at start; a folder for which the system has no watch left is
said and polled. A watched folder that goes is watched again when it is back;
--give-up ends the watch with status 1 when none came back in time. A rotated
--log or --manifest is opened again at its name. With --delete-sources each batch
is flushed and checked as a run is; a batch in which a file fails deletes
nothing, and its other converted sources are converted again in the next,
which deletes them. A batch writes over no JPEG of an earlier one but that of
a source the watch left in place, converted again. As a service: systemctl
--user enable --now kelvor-convert-watch@NAME, with the folders in
~/.config/kelvor/watch-NAME.env (see the manual page).

Exit status: 0 when every file was converted or skipped (also when there was
none), 1 when a file or a folder failed, 2 for a wrong command line, 3 when
every file was converted but some sources were kept instead of deleted (also
where another file is at a JPEG's name), 128 + the signal number when stopped
by a signal (130 for SIGINT, 143 for SIGTERM).

Spread over two job slots with GNU parallel (-S host1,host2 for other machines),
each slot converting what is still missing of its share:
  find ~/scans -iname '*.bmp' -print0 | parallel --pipe --recend '\0' \
    --round-robin -N 100 -j 2 kelvor-convert -n -0 --files-from - -o ~/jpeg
)";

// The column at which --help's texts begin, beside the names.
constexpr std::size_t kHelpColumn = 25;

std::string helpRows(std::span<const OptionRow> rows)
{
    std::string text;
    for (const OptionRow &row : rows) {
        // The names are padded so that the help text starts at column 25: "  -q, --quality=N" is
        // 17 characters and gets 8 blanks. The + 2 keeps at least two blanks between names and
        // text. Names of 23 characters get 2 blanks; names of 24 or more, such as "
        // --incomplete-wait=SECONDS" (31), end their line, and the text starts on the next one,
        // indented by 25.
        std::string names = row.shortName ? std::string("  -") + row.shortName + ", --" : "      --";
        names += row.longName;
        if (!row.valueName.empty()) names += "=" + std::string(row.valueName);
        // A name too long for the column puts its text on the next line.
        text += names + (names.size() + 2 > kHelpColumn ? "\n" + std::string(kHelpColumn, ' ')
                                                        : std::string(kHelpColumn - names.size(), ' '));
        // Each \n in the row's help starts a new line indented to the same column, and the \n
        // added after the loop ends the row.
        for (const char c : row.help)
            text += c == '\n' ? "\n" + std::string(kHelpColumn, ' ') : std::string(1, c);
        text += '\n';
    }
    return text;
}

// Scans every group in order; the first row with the letter wins, and nullptr means that no option
// has it.
const OptionRow *shortOption(char name)
{
    for (const OptionGroup &group : optionGroups())
        for (const OptionRow &row : group.rows)
            if (row.shortName == name) return &row;
    return nullptr;
}

// The exact name, else the one option whose name begins with it.
const OptionRow &longOption(std::string_view name)
{
    std::vector<const OptionRow *> beginning;
    for (const OptionGroup &group : optionGroups()) {
        for (const OptionRow &row : group.rows) {
            // An exact name returns at once, even when other names begin with it; otherwise the
            // rows that begin with it are gathered. An empty name gathers none.
            if (row.longName == name) return row;
            if (!name.empty() && row.longName.starts_with(name)) beginning.push_back(&row);
        }
    }
    // A single beginning names its option, so --del is --delete-sources. No match is an unknown
    // option. Several matches are all listed in table order, as --p lists '--progress' and
    // '--poll'.
    if (beginning.size() == 1) return *beginning.front();
    if (beginning.empty()) throw UsageError("unknown option '--" + std::string(name) + "'");
    std::string message = "option '--" + std::string(name) + "' is ambiguous; possibilities:";
    for (const OptionRow *row : beginning)
        message += " '--" + std::string(row->longName) + "'";
    throw UsageError(message);
}

// The arguments still to be read, for an option whose value is the next one.
class Arguments {
public:
    // Keeps a reference to the caller's vector, so it must not outlive that vector; parseOptions
    // creates it and drops it within one call.
    explicit Arguments(const std::vector<std::string> &arguments) : m_arguments(arguments) {}
    bool done() const { return m_next >= m_arguments.size(); }
    // next does no bounds check; every caller tests done() first.
    const std::string &next() { return m_arguments[m_next++]; }
    // The next argument is taken as the value whatever it looks like, so -o --verbose names the
    // output folder "--verbose".
    const std::string &valueFor(const std::string &spelled)
    {
        if (done()) throw UsageError("option '" + spelled + "' needs a value");
        return next();
    }

private:
    const std::vector<std::string> &m_arguments;
    std::size_t m_next = 0;
};

// "--name", "--name=value" or "--name value", the name whole or shortened.
void applyLong(Options &options, const std::string &argument, Arguments &rest)
{
    // body is the text after the two dashes. With no '=', equals is npos and the whole body is the
    // name. spelled is the table's full name, so a shortened --qual still reads '--quality' in the
    // messages.
    const std::string_view body = std::string_view(argument).substr(2);
    const std::size_t equals = body.find('=');
    const OptionRow &row = longOption(body.substr(0, equals));
    const std::string spelled = "--" + std::string(row.longName);
    // An option that takes no value is refused when given one after '=' (--recursive=yes).
    // --output= passes an empty value to set, which nameOf refuses.
    if (equals == std::string_view::npos)
        row.set(options, row.valueName.empty() ? std::string() : rest.valueFor(spelled));
    else if (row.valueName.empty())
        throw UsageError("option '" + spelled + "' takes no value");
    else
        row.set(options, std::string(body.substr(equals + 1)));
}

// "-rn", "-q50", "-q 50", "-rnq50": letters up to the first that takes a value, which takes the rest.
void applyShort(Options &options, const std::string &argument, Arguments &rest)
{
    // Reading starts after the dash. -rnq50 sets -r and -n with an empty value and gives -q the
    // rest, 50. -rq takes the next argument as the quality, and -qr gives -q the text r, which
    // setQuality refuses.
    for (std::size_t at = 1; at < argument.size(); ++at) {
        const OptionRow *row = shortOption(argument[at]);
        if (!row) throw UsageError("unknown option '-" + std::string(1, argument[at]) + "'");
        if (row->valueName.empty()) {
            row->set(options, "");
            continue;
        }
        row->set(options, at + 1 < argument.size() ? argument.substr(at + 1)
                                                   : rest.valueFor(std::string("-") + argument[at]));
        return;
    }
}

// What --watch cannot go with, and what needs it.
void checkWatch(const Options &options)
{
    // Without --watch, a watch time that is set is refused. With --watch, --files-from, a dry run
    // and --progress are refused, and at least one SOURCE is needed.
    if (!options.watch) {
        if (options.settleSeconds) throw UsageError("--settle needs --watch");
        if (options.pollSeconds) throw UsageError("--poll needs --watch");
        if (options.incompleteWaitSeconds) throw UsageError("--incomplete-wait needs --watch");
        if (options.giveUpSeconds) throw UsageError("--give-up needs --watch");
        return;
    }
    if (!options.filesFrom.empty()) throw UsageError("--watch watches folders; it takes no --files-from");
    if (options.sources.empty()) throw UsageError("--watch needs a SOURCE folder");
    if (options.dryRun) throw UsageError("--watch cannot be a dry run");
    if (options.progress) throw UsageError("--watch shows no progress line");
}

} // namespace

// processors below 1 still give one job. An argument that does not begin with '-', a lone "-", and
// every argument after "--" are sources, so options and sources may be mixed in any order.
Options parseOptions(const std::vector<std::string> &arguments, int processors)
{
    Options options;
    options.jobs = processors < 1 ? 1 : processors;
    Arguments rest(arguments);
    bool optionsEnded = false;
    while (!rest.done()) {
        const std::string &argument = rest.next();
        if (optionsEnded || argument.size() < 2 || argument[0] != '-')
            options.sources.push_back(argument);
        else if (argument == "--")
            optionsEnded = true;
        else if (argument[1] == '-')
            applyLong(options, argument, rest);
        else
            applyShort(options, argument, rest);
    }
    // Help and Version return here, before the checks, so --help needs no -o. An unknown or
    // refused option met while parsing has already thrown, even when --help is present.
    if (options.action != Options::Action::Convert) return options;
    if (options.outputFolder.empty()) throw UsageError("no output folder given (-o OUTDIR)");
    // A list may well be empty (an empty inbox); no list and no SOURCE is a mistake.
    if (options.sources.empty() && options.filesFrom.empty()) throw UsageError("no source given");
    if (options.nullSeparated && options.filesFrom.empty()) throw UsageError("-0 needs --files-from");
    if (options.replaceExisting && !options.deleteSources && !options.trash)
        throw UsageError("--replace-existing needs --delete-sources or --trash");
    checkWatch(options);
    return options;
}

// A function-local static, built once on the first call; the language makes that initialisation
// thread-safe. The run group comes before the output group, and the span stays valid for the
// program's life.
std::span<const OptionGroup> optionGroups()
{
    static const OptionGroup groups[] = {runOptionGroup(), outputOptionGroup()};
    return groups;
}

std::string helpText()
{
    std::string text(kHelpBefore);
    for (const OptionGroup &group : optionGroups()) {
        // A blank line goes between groups; comparing addresses tells the first group from the
        // others.
        if (&group != &optionGroups().front()) text += '\n';
        text += std::string(group.helpIntro) + helpRows(group.rows);
    }
    return text + "\n" + std::string(kHelpAfter);
}
