// Parses the batch command's options: short ones alone, bundled (-rn) or with their value attached
// (-q50), long ones with "=" or a separate value, and "--" before sources that begin with "-".
#include "cli/Options.h"

#include "platform/Exceptions.h"
#include "platform/StrToInt.h"

#include <exception>
#include <string>
#include <string_view>

const char *const kHelpText =
    R"(Usage: kelvor-convert -o OUTDIR [OPTION]... SOURCE...
  or:  kelvor-convert -o OUTDIR [OPTION]... --files-from=FILE [SOURCE]...
  or:  kelvor-convert --watch -o OUTDIR [OPTION]... FOLDER...
Convert Windows bitmap files (BMP) into baseline JPEG files in OUTDIR.

A SOURCE that is a folder stands for every file directly inside it whose name
ends in ".bmp" in any letter case; any other SOURCE is converted as given.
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

  -o, --output=OUTDIR    write the JPEG files into OUTDIR, which must exist
  -q, --quality=N        JPEG quality, decimal or hexadecimal ($64, 0x64);
                         only its low 8 bits count, 0 encodes as 1 and
                         anything above 100 as 100 (default: 100)
  -r, --recursive        scan SOURCE folders with their sub-folders (links to
                         folders are not followed) and write each JPEG into
                         the same relative folder under OUTDIR, made as needed
  -n, --no-clobber       skip a source whose JPEG exists already, whole (from
                         its SOI to its EOI); one cut short is converted again
      --delete-sources   once every file is converted, flush each file system
                         written to once (on FUSE disks each JPEG and folder),
                         then delete each source that is still the very file
                         that was read (device, inode, size and modification
                         time), unchanged in its change time and its bytes,
                         and whose JPEG is still at its name as written and
                         reads back from the disk as written; any other
                         source is kept and named with its reason: its pixel
                         data ended early (it may still be arriving), it
                         changed since it was read, its JPEG is gone or did
                         not read back as written, a later source overwrote
                         its JPEG, the flush or the deletion failed. A source
                         gone already (another run deleted it) is reported as
                         such; a skipped source is kept without a word
      --trash            as --delete-sources, but move each such source into
                         the Trash of its file system (the home trash, or
                         .Trash-UID at the top of another disk), from where a
                         file manager or gio trash --restore brings it back;
                         a source that would have to be copied there is kept
  -j, --jobs=N           convert up to N files at once (default: the number
                         of processors; at most 256, the number of sources,
                         and what the open-file limit, ulimit -n, leaves
                         room for); the files written, the messages and
                         the exit status are the same as when converting
                         one after another
      --keep-going       convert every file even when some fail; report each
                         failure; delete nothing
      --dry-run          print each source and the JPEG it would become (and
                         each source that would be deleted); change nothing
      --files-from=FILE  read more sources from FILE ("-" for standard
                         input), one per line; blank lines are skipped
  -0, --null             the names in FILE end with a NUL byte, not a
                         newline (as find -print0 writes them): any name goes
      --log=FILE         append to FILE, for every source as it is done, one
                         line of JSON with "source", "output", "status"
                         (converted, skipped or failed), "bytes", "pixels",
                         "message", "deleted" and "reason"
      --manifest=FILE    append to FILE, for every JPEG written, its SHA-256
                         and its path in the form that sha256sum -c checks
      --progress         print a progress line every 5 seconds also when
                         stderr is no terminal
      --watch            keep running: convert what the SOURCE folders hold,
                         then each bitmap that arrives in them (with -r, in
                         sub-folders made later too) once it is whole, each
                         batch of them as a run of its own; see below
      --settle=SECONDS   with --watch, take a file once it was closed after
                         writing or moved in and its size and modification
                         time stayed the same for SECONDS (default: 2)
      --poll=SECONDS     with --watch, look through folders on NFS, SMB and
                         FUSE disks every SECONDS (default: 10)
  -v, --verbose          name each source and its JPEG as it is done
  -h, --help             print this help and exit
      --version          print the version and exit

Output options, each off by default. Without them every JPEG is byte for byte
what the window writes: baseline, JFIF 1:1 with no unit, no colour profile,
the standard Huffman tables, luma sampled 2x2. Each option below changes the
bytes written, the first two only for a bitmap that has what they keep:
      --keep-density     write the bitmap's resolution as the JFIF density in
                         dots per centimetre, as cjpeg does; a bitmap without
                         one (or below 1 dot per centimetre) keeps 1:1
      --keep-icc         keep the colour profile embedded in a V5 bitmap, in
                         APP2 ICC_PROFILE markers; a linked profile is not
                         followed and one that lies outside the file is not
                         read: either is reported and the JPEG has none
      --optimize         Huffman tables made for each picture: a smaller file
                         with the same pixels
      --progressive      progressive JPEG instead of baseline, with the same
                         pixels
      --sample=HxV       luma sampling 2x2 (4:2:0, the default), 2x1 (4:2:2)
                         or 1x1 (4:4:4): more colour detail, larger files
      --archive          the same as --keep-density --keep-icc --optimize

Errors go to stderr, each naming its source, and so does a summary line at the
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
stayed the same for --settle seconds. One written again after its conversion
is converted again; one that was converted, skipped or failed and stays (its
deletion failed) is not taken again until it changes. After an overflow of the
system's queue of events the folders are scanned again; folders on NFS, SMB and
FUSE disks are polled as well, and said so at start; a folder for which the
system has no watch left is said and polled. With --delete-sources each batch
is flushed and checked as a run is; a batch in which a file fails deletes
nothing, and its other converted sources are converted again in the next,
which deletes them. As a service: systemctl --user enable --now
kelvor-convert-watch@NAME, with the folders in ~/.config/kelvor/watch-NAME.env
(see the manual page).

Exit status: 0 when every file was converted or skipped (also when there was
none), 1 when a file or a folder failed, 2 for a wrong command line, 3 when
every file was converted but some sources were kept instead of deleted,
128 + the signal number when stopped by a signal (130 for SIGINT, 143 for
SIGTERM).

Spread over two job slots with GNU parallel (-S host1,host2 for other machines),
each slot converting what is still missing of its share:
  find ~/scans -iname '*.bmp' -print0 | parallel --pipe --recend '\0'
    --round-robin -N 100 -j 2 kelvor-convert -n -0 --files-from - -o ~/jpeg
)";

namespace {

enum class Takes { Nothing, Value };

struct OptionName {
    char shortName; // 0: long only
    std::string_view longName;
    Takes takes;
};

constexpr OptionName kOptions[] = {
    {'o', "output", Takes::Value},
    {'q', "quality", Takes::Value},
    {'r', "recursive", Takes::Nothing},
    {'n', "no-clobber", Takes::Nothing},
    {0, "delete-sources", Takes::Nothing},
    {0, "trash", Takes::Nothing},
    {'j', "jobs", Takes::Value},
    {0, "keep-going", Takes::Nothing},
    {0, "dry-run", Takes::Nothing},
    {'v', "verbose", Takes::Nothing},
    {'h', "help", Takes::Nothing},
    {0, "version", Takes::Nothing},
    {0, "files-from", Takes::Value},
    {'0', "null", Takes::Nothing},
    {0, "log", Takes::Value},
    {0, "manifest", Takes::Value},
    {0, "progress", Takes::Nothing},
    {0, "watch", Takes::Nothing},
    {0, "settle", Takes::Value},
    {0, "poll", Takes::Value},
    // The output options.
    {0, "keep-density", Takes::Nothing},
    {0, "keep-icc", Takes::Nothing},
    {0, "optimize", Takes::Nothing},
    {0, "progressive", Takes::Nothing},
    {0, "sample", Takes::Value},
    {0, "archive", Takes::Nothing},
};

std::int32_t integerOf(const std::string &text)
{
    try {
        return StrToInt(text);
    } catch (const EConvertError &e) {
        throw UsageError(e.message());
    }
}

// Returns false for a name that is no output option.
bool applyOutputOption(OutputOptions &output, std::string_view name, const std::string &value)
{
    if (name == "keep-density") {
        output.keepDensity = true;
    } else if (name == "keep-icc") {
        output.keepIcc = true;
    } else if (name == "optimize") {
        output.optimizeCoding = true;
    } else if (name == "progressive") {
        output.progressive = true;
    } else if (name == "sample") {
        // cjpeg spells the factors with either letter case.
        std::string factors = value;
        if (factors.size() == 3 && factors[1] == 'X') factors[1] = 'x';
        if (factors == "2x2")
            output.sampling = LumaSampling::TwoByTwo;
        else if (factors == "2x1")
            output.sampling = LumaSampling::TwoByOne;
        else if (factors == "1x1")
            output.sampling = LumaSampling::OneByOne;
        else
            throw UsageError("--sample takes 2x2, 2x1 or 1x1, not '" + value + "'");
    } else if (name == "archive") {
        output.keepDensity = output.keepIcc = output.optimizeCoding = true;
    } else {
        return false;
    }
    return true;
}

// --settle and --poll: decimal seconds, up to a day.
double secondsOf(std::string_view name, const std::string &value, bool zeroTaken)
{
    std::size_t used = 0;
    double seconds = -1;
    try {
        seconds = std::stod(value, &used);
    } catch (const std::exception &) {
        used = 0;
    }
    const bool inRange = zeroTaken ? seconds >= 0 : seconds > 0;
    if (used == 0 || used != value.size() || !inRange || !(seconds <= 86400))
        throw UsageError("--" + std::string(name) + " takes seconds, " + (zeroTaken ? "0" : "above 0") +
                         " to 86400, not '" + value + "'");
    return seconds;
}

// Returns false for a name that is no option of the watch.
bool applyWatchOption(Options &options, std::string_view name, const std::string &value)
{
    if (name == "watch")
        options.watch = true;
    else if (name == "settle")
        options.settleSeconds = secondsOf(name, value, true);
    else if (name == "poll")
        options.pollSeconds = secondsOf(name, value, false);
    else
        return false;
    return true;
}

void apply(Options &options, std::string_view name, const std::string &value)
{
    if (applyOutputOption(options.output, name, value) || applyWatchOption(options, name, value)) return;
    if (name == "output") {
        if (value.empty()) throw UsageError("the output folder is empty");
        options.outputFolder = value;
    } else if (name == "quality") {
        options.quality = integerOf(value);
    } else if (name == "recursive") {
        options.recursive = true;
    } else if (name == "no-clobber") {
        options.noClobber = true;
    } else if (name == "delete-sources") {
        options.deleteSources = true;
    } else if (name == "trash") {
        options.trash = true;
    } else if (name == "jobs") {
        const std::int32_t jobs = integerOf(value);
        if (jobs < 1) throw UsageError("-j needs at least 1 job, not " + value);
        options.jobs = jobs;
    } else if (name == "keep-going") {
        options.keepGoing = true;
    } else if (name == "dry-run") {
        options.dryRun = true;
    } else if (name == "verbose") {
        options.verbose = true;
    } else if (name == "files-from") {
        if (value.empty()) throw UsageError("the file list's name is empty");
        options.filesFrom = value;
    } else if (name == "null") {
        options.nullSeparated = true;
    } else if (name == "log") {
        if (value.empty()) throw UsageError("the log file's name is empty");
        options.logFile = value;
    } else if (name == "manifest") {
        if (value.empty()) throw UsageError("the manifest's name is empty");
        options.manifestFile = value;
    } else if (name == "progress") {
        options.progress = true;
    } else if (name == "help") {
        options.action = Options::Action::Help;
    } else if (name == "version") {
        if (options.action != Options::Action::Help) options.action = Options::Action::Version;
    }
}

// What --watch cannot go with, and what needs it.
void checkWatch(const Options &options)
{
    if (!options.watch) {
        if (options.settleSeconds) throw UsageError("--settle needs --watch");
        if (options.pollSeconds) throw UsageError("--poll needs --watch");
        return;
    }
    if (!options.filesFrom.empty()) throw UsageError("--watch watches folders; it takes no --files-from");
    if (options.sources.empty()) throw UsageError("--watch needs a SOURCE folder");
    if (options.dryRun) throw UsageError("--watch cannot be a dry run");
    if (options.progress) throw UsageError("--watch shows no progress line");
}

} // namespace

Options parseOptions(const std::vector<std::string> &arguments, int processors)
{
    Options options;
    options.jobs = processors < 1 ? 1 : processors;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            options.sources.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        auto valueOf = [&](const std::string &spelled, std::string attached, bool hasAttached) {
            if (hasAttached) return attached;
            if (i + 1 >= arguments.size()) throw UsageError("option '" + spelled + "' needs a value");
            return arguments[++i];
        };

        if (argument[1] == '-') {
            const std::string_view body = std::string_view(argument).substr(2);
            const std::size_t equals = body.find('=');
            const std::string_view name = body.substr(0, equals);
            const OptionName *found = nullptr;
            for (const OptionName &option : kOptions)
                found = option.longName == name ? &option : found;
            if (!found) throw UsageError("unknown option '--" + std::string(name) + "'");
            const bool hasAttached = equals != std::string_view::npos;
            if (found->takes == Takes::Nothing && hasAttached)
                throw UsageError("option '--" + std::string(name) + "' takes no value");
            const std::string value =
                found->takes == Takes::Value
                    ? valueOf("--" + std::string(name),
                              hasAttached ? std::string(body.substr(equals + 1)) : "", hasAttached)
                    : std::string();
            apply(options, found->longName, value);
            continue;
        }

        for (std::size_t at = 1; at < argument.size(); ++at) {
            const OptionName *found = nullptr;
            for (const OptionName &option : kOptions)
                found = option.shortName == argument[at] ? &option : found;
            if (!found) throw UsageError("unknown option '-" + std::string(1, argument[at]) + "'");
            if (found->takes == Takes::Value) {
                const bool hasAttached = at + 1 < argument.size();
                apply(options, found->longName,
                      valueOf(std::string("-") + argument[at], argument.substr(at + 1), hasAttached));
                break;
            }
            apply(options, found->longName, "");
        }
    }
    if (options.action != Options::Action::Convert) return options;
    if (options.outputFolder.empty()) throw UsageError("no output folder given (-o OUTDIR)");
    // A list may well be empty (an empty inbox); no list and no SOURCE is a mistake.
    if (options.sources.empty() && options.filesFrom.empty()) throw UsageError("no source given");
    if (options.nullSeparated && options.filesFrom.empty()) throw UsageError("-0 needs --files-from");
    checkWatch(options);
    return options;
}
