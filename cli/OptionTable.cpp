// The run's options, in the order --help shows them: where the JPEGs go and how, what becomes of the
// sources, the lists and records beside a run, the watch, and the command's own.
#include "cli/OptionTable.h"

#include "platform/Exceptions.h"
#include "platform/StrToInt.h"

#include <exception>
#include <string>
#include <string_view>

namespace {

// The integer of a value, read as the window's custom ratio reads it; the message names the option.
std::int32_t integerOf(const char *option, const std::string &text)
{
    // Only EConvertError is caught. It comes back as a UsageError whose message starts with the
    // option, such as "-j: " followed by the converter's own message. Any other exception passes
    // through unchanged.
    try {
        return StrToInt(text);
    } catch (const EConvertError &e) {
        // The option passed in is the one named in the message, so setJobs's failures say -j even
        // when the user wrote --jobs.
        throw UsageError(std::string(option) + ": " + e.message());
    }
}

// A name given as a value: an empty one is a mistake (a variable left unset in a script).
std::string nameOf(const std::string &value, const char *what, const char *option)
{
    // Only emptiness is refused, in the caller's words, as in "the output folder (-o) is empty".
    // Any other text, blanks included, is returned as it is.
    if (value.empty()) throw UsageError(std::string(what) + " (" + option + ") is empty");
    return value;
}

// The count is read by integerOf, so a malformed value fails with the "-j: " message. A number
// below 1 fails with its own message: -j 0 and -j -3 are refused, and -j 4 sets four jobs.
void setJobs(Options &options, const std::string &value)
{
    const std::int32_t jobs = integerOf("-j", value);
    // value, not jobs, goes into the message, so the user sees the text they typed.
    if (jobs < 1) throw UsageError("-j needs at least 1 job, not " + value);
    // parseOptions sets the processor count before any option is applied, so -j replaces it, and a
    // second -j replaces the first.
    options.jobs = jobs;
}

// The window's custom ratio takes any integer and encodes its low 8 bits, as its users know it; a command
// line has no such reason, and a wrapped value (256 encodes at 1) would go unnoticed until the sources are
// gone.
void setQuality(Options &options, const std::string &value)
{
    // quality stays 0 when StrToInt throws EConvertError. An unreadable value therefore falls into
    // the range check below and gets the same message as an out-of-range one: -q abc and -q 256
    // both read "-q takes a quality from 1 to 100, ...", while -q 100 is stored.
    std::int32_t quality = 0;
    try {
        // Only EConvertError is swallowed here; any other exception from StrToInt leaves this
        // function.
        quality = StrToInt(value);
    } catch (const EConvertError &) {
    }
    // Both ends pass: 1 and 100 are taken, 0 and 101 are not.
    if (quality < 1 || quality > 100)
        throw UsageError("-q takes a quality from 1 to 100, decimal or hexadecimal, not '" + value + "'");
    // The integer is stored, not the text, whatever spelling it was given in.
    options.quality = quality;
}

// Whether secondsOf takes 0 as a value: --settle, --incomplete-wait and --give-up take it, and
// --poll refuses it and needs more than 0.
enum class Zero { Taken, Refused };

// The watch's times (--settle, --poll, ...): decimal seconds, up to a day.
double secondsOf(std::string_view name, const std::string &value, Zero zero)
{
    // used is the count of characters std::stod read. seconds starts at -1, below both ranges, so
    // a value that does not parse fails the range test as well as the used test.
    std::size_t used = 0;
    double seconds = -1;
    try {
        // std::stod throws std::invalid_argument for text with no number at its start, and
        // std::out_of_range for a number too large for a double, such as 1e999. Both are caught as
        // std::exception and end in the usage error below. stod also reads forms such as 1e3,
        // which passes as 1000 seconds.
        seconds = std::stod(value, &used);
    } catch (const std::exception &) {
        // used is set back to 0 so the test below sees a failed read whatever stod had stored
        // before it threw.
        used = 0;
    }
    // Zero::Taken allows 0 to 86400 and Zero::Refused only values above 0, so --poll 0.5 passes
    // and --poll 0 does not.
    const bool inRange = zero == Zero::Taken ? seconds >= 0 : seconds > 0;
    // used != value.size() refuses trailing text: "2s" reads 2 with 1 of its 2 characters used.
    // Writing !(seconds <= 86400) rather than seconds > 86400 also refuses NaN, because every
    // comparison with NaN is false, and inf is more than a day. --poll 0 ends as "--poll takes
    // seconds, above 0 to 86400, not '0'".
    if (used == 0 || used != value.size() || !inRange || !(seconds <= 86400))
        throw UsageError("--" + std::string(name) + " takes seconds, " +
                         (zero == Zero::Taken ? "0" : "above 0") + " to 86400, not '" + value + "'");
    // Fractions pass through unchanged: --settle 2.5 gives 2.5.
    return seconds;
}

// The rows in the order --help and the manual page list them. A row without valueName and kind
// takes no value, and its set is called with an empty string. A row whose shortName is 0 is long
// only. shortOption takes the first row with a letter, so the letters here are all different. Each
// help text breaks its lines with \n for helpRows to indent. Each manual text ends with a newline,
// so the next .TP that manualOptionsSection writes starts a line. Each set is a captureless
// lambda, which converts to the row's plain function pointer.
constexpr OptionRow kRows[] = {
    {
        .shortName = 'o',
        .longName = "output",
        .valueName = "OUTDIR",
        .kind = ValueKind::Folder,
        .help = "write the JPEG files into OUTDIR, which must exist",
        .manual = R"(Write the JPEG files into
.IR OUTDIR ,
which must exist: one that does not, or is no folder, is named with the reason
before anything else is done, and the exit status is 2.
)",
        .set = [](Options &o,
                  const std::string &v) { o.outputFolder = nameOf(v, "the output folder", "-o"); },
    },
    {
        .shortName = 'q',
        .longName = "quality",
        .valueName = "N",
        .kind = ValueKind::Number,
        .help = "JPEG quality from 1 to 100, decimal or hexadecimal\n"
                "($64, 0x64) (default: 100); any other value is\n"
                "refused before anything is converted",
        .manual = R"(JPEG quality from 1 to 100, decimal or hexadecimal ($64, 0x64) (default: 100).
Any other value is refused before anything is converted, with exit status 2.
)",
        .set = setQuality,
    },
    {
        .shortName = 'r',
        .longName = "recursive",
        .help = "scan SOURCE folders with their sub-folders (links to\n"
                "folders are not followed) and write each JPEG into\n"
                "the same relative folder under OUTDIR, made as needed",
        .manual = R"(Scan
.I SOURCE
folders with their sub-folders (links to folders are not followed) and write
each JPEG into the same relative folder under
.IR OUTDIR ,
made as needed.
)",
        .set = [](Options &o, const std::string &) { o.recursive = true; },
    },
    {
        .shortName = 'n',
        .longName = "no-clobber",
        .help = "skip a source whose JPEG exists already, whole (from\n"
                "its SOI to its EOI); one cut short is converted again",
        .manual =
            R"(Skip a source whose JPEG exists already, whole: it begins with SOI and ends with EOI. A JPEG cut short,
as a power cut can leave one, is converted again, with a line saying so.
)",
        .set = [](Options &o, const std::string &) { o.noClobber = true; },
    },
    {
        .longName = "delete-sources",
        .help = "once every file is converted, flush each file system\n"
                "written to once (on FUSE disks each JPEG and folder),\n"
                "then delete each source that is still the very file\n"
                "that was read (device, inode, size and modification\n"
                "time), unchanged in its change time and its bytes,\n"
                "and whose JPEG is still at its name as written and\n"
                "reads back from the disk as written; any other\n"
                "source is kept and named with its reason: its pixel\n"
                "data ended early (it may still be arriving), it is\n"
                "open for writing, it changed since it was read, its\n"
                "JPEG is gone or did not read back as written, a\n"
                "later source overwrote its JPEG, the flush or the\n"
                "deletion failed. A source gone already (another run\n"
                "deleted it) is reported as such; a skipped source is\n"
                "kept without a word. No JPEG goes over a file that\n"
                "this run did not write (an earlier run's JPEG, whose\n"
                "source may be gone) unless that file holds the very\n"
                "same bytes: that source is kept, another file is at\n"
                "its JPEG's name",
        .manual = R"(Once every file is converted, flush each file system written to once (on FUSE
disks, such as exFAT and NTFS through FUSE, each JPEG and its folder), then
delete each source that no process holds open for writing, that is still the
very file that was read (device, inode, size and modification time), unchanged
in its change time and in its bytes (a checksum taken as it was read), and
whose JPEG is still at its name as written and reads back from the disk, past
the page cache, as it was written.
Its last checks are made with it under a read lease, where its disk grants
leases, and set aside in .kelvor\-deleting beside it; a run cut off there
leaves it there for the next scan of its folder to put back.
Any other source is kept and named with its reason: its pixel data ended early
(it may still be arriving), it is open for writing, it changed since it was
read, its JPEG is gone or did not read back as written, a later source
overwrote its JPEG, the flush or the deletion failed.
A source gone already when its turn comes (another run deleted it) is neither
deleted nor kept: it is reported as already gone and counted apart.
A skipped source is kept without a word.
.IP
No JPEG goes over a file at its name that this run did not write, such as the
JPEG of an earlier run whose source is gone (two folders of the same names, a
scanner's counter that starts again,
.I x.bmp
and
.IR x.bmp.bmp ),
unless that file holds the very bytes of the JPEG: the file stays untouched,
the source is kept, another file is at its JPEG's name, and the exit status is
3.
With
.B \-n
a file at the name that is not a whole JPEG is such a file too.
With
.BR \-\-watch ,
a later batch may write over the JPEG that an earlier one made of the same
source where that source stayed (it changed, or a batch with a failure kept
it); a JPEG whose source the watch took away is the only copy of its picture
and stays.
See
.BR \-\-replace\-existing .
)",
        .set = [](Options &o, const std::string &) { o.deleteSources = true; },
    },
    {
        .longName = "trash",
        .help = "as --delete-sources, but move each such source into\n"
                "the Trash of its file system (the home trash, or\n"
                ".Trash-UID at the top of another disk), from where a\n"
                "file manager or gio trash --restore brings it back;\n"
                "a source that would have to be copied there is kept",
        .manual = R"(As
.BR \-\-delete\-sources ,
after the same checks, but move each source that would be deleted into the
freedesktop Trash of its file system instead, with its .trashinfo, from where
a file manager or
.B gio trash \-\-restore
brings it back: the home trash
.RI ( $XDG_DATA_HOME /Trash,
by default ~/.local/share/Trash) for a source on the home trash's file system;
elsewhere
.IB topdir /.Trash/ uid
at the top of the source's file system where
.IB topdir /.Trash
is a folder with the sticky bit and no link, else
.IB topdir /.Trash\- uid\fR,
made with mode 0700.
A file is never copied into a Trash: a source that only a copy would move (a
second mount of its file system) is kept, and so is one whose Trash is a link,
no folder or another user's, one on a mount of a folder of its file system (a
bind mount, whose Trash would be made among the user's files), and one that
lies in its Trash already, each named with the reason.
Scans never enter a Trash: a .Trash or .Trash\-* folder in the root of a mount,
nor the home trash.
With
.BR \-\-delete\-sources
too, the sources go into the Trash.
Reports say \(lqmoved to the Trash\(rq where they would say deleted.
)",
        .set = [](Options &o, const std::string &) { o.trash = true; },
    },
    {
        .longName = "replace-existing",
        .help = "with --delete-sources or --trash, write each JPEG\n"
                "over a file at its name that this run did not write,\n"
                "as a run that keeps its sources does",
        .manual = R"(With
.B \-\-delete\-sources
or
.BR \-\-trash ,
write each JPEG over a file at its name that this run did not write, as a run
that keeps its sources does; the sources are then deleted by the usual checks.
)",
        .set = [](Options &o, const std::string &) { o.replaceExisting = true; },
    },
    {
        .shortName = 'j',
        .longName = "jobs",
        .valueName = "N",
        .kind = ValueKind::Number,
        .help = "convert up to N files at once (default: the number\n"
                "of processors; at most 256, the number of sources,\n"
                "and what the open-file limit, ulimit -n, and the\n"
                "task limit, RLIMIT_NPROC, leave room for); the files\n"
                "written, the messages and the exit status are the\n"
                "same as when converting one after another",
        .manual = R"(Convert up to
.I N
files at once (default: the number of processors; at most 256, the number of
sources, and what the open-file limit, ulimit \-n, and the task limit,
RLIMIT_NPROC, leave room for; a thread or memory that cannot be had makes the
run use fewer threads, so that any
.I N
works where 1 does); the files written, the messages and the exit status are
the same as when converting one after another.
)",
        .set = setJobs,
    },
    {
        .longName = "keep-going",
        .help = "convert every file even when some fail; report each\n"
                "failure; delete nothing",
        .manual = R"(Convert every file even when some fail; report each failure; delete nothing.
)",
        .set = [](Options &o, const std::string &) { o.keepGoing = true; },
    },
    {
        .longName = "dry-run",
        .help = "print each source and the JPEG it would become (and\n"
                "each source that would be deleted); change nothing",
        .manual = R"(Print each source and the JPEG it would become (and each source that would be
deleted); change nothing.
Each line reads
.IB SOURCE " \-> " JPEG\fR,
with \(lq(skipped: exists)\(rq behind it when
.B \-n
would skip it, or \(lq(not written: another file is at its JPEG's name)\(rq
where a deleting run would keep that file and the source (unless the file
holds the very JPEG, which only the encoding tells), or
.BI "delete " SOURCE
.RB ( "trash " \fISOURCE\fR
with
.BR \-\-trash ).
)",
        .set = [](Options &o, const std::string &) { o.dryRun = true; },
    },
    {
        .longName = "files-from",
        .valueName = "FILE",
        .kind = ValueKind::File,
        .help = "read more sources from FILE (\"-\" for standard\n"
                "input), one per line; blank lines are skipped",
        .manual = R"(Read more sources from
.I FILE
(\(lq\-\(rq for standard input), one per line; blank lines are skipped.
The list is read whole before the run begins.
)",
        .set = [](Options &o,
                  const std::string &v) { o.filesFrom = nameOf(v, "the file list's name", "--files-from"); },
    },
    {
        .shortName = '0',
        .longName = "null",
        .help = "the names in FILE end with a NUL byte, not a\n"
                "newline (as find -print0 writes them): any name goes",
        .manual = R"(The names in
.I FILE
end with a NUL byte, not a newline (as find \-print0 writes them): any name
goes, also one with a newline in it.
)",
        .set = [](Options &o, const std::string &) { o.nullSeparated = true; },
    },
    {
        .longName = "log",
        .valueName = "FILE",
        .kind = ValueKind::File,
        .help = "append to FILE, for every source as it is done, one\n"
                "line of JSON with \"source\", \"output\", \"status\"\n"
                "(converted, skipped or failed), \"bytes\", \"pixels\",\n"
                "\"message\", \"deleted\" and \"reason\"",
        .manual = R"(Append to
.IR FILE ,
for every source as it is done, one line of JSON with \(lqsource\(rq,
\(lqoutput\(rq, \(lqstatus\(rq (converted, skipped or failed), \(lqbytes\(rq,
\(lqpixels\(rq, \(lqmessage\(rq, \(lqdeleted\(rq and \(lqreason\(rq.
See
.BR LOG .
A
.I FILE
that is a listed source or the name of a JPEG of the run fails the command
before anything is converted; so does such a
.B \-\-manifest
.IR FILE .
)",
        .set = [](Options &o,
                  const std::string &v) { o.logFile = nameOf(v, "the log file's name", "--log"); },
    },
    {
        .longName = "manifest",
        .valueName = "FILE",
        .kind = ValueKind::File,
        .help = "append to FILE, for every JPEG written, its SHA-256\n"
                "and its path from FILE's folder (a JPEG outside it\n"
                "by its absolute path) in the form that sha256sum -c\n"
                "checks there, wherever the folder moves",
        .manual = R"(Append to
.IR FILE ,
for every JPEG written, a line of its SHA-256, taken of the stream as it was
written, and its path relative to the folder of
.I FILE
(a JPEG outside that folder by its absolute path, links resolved), in the form
that
.B sha256sum \-c
checks from that folder (a name holding a backslash or a newline is escaped as
sha256sum escapes it), so that an archive can check its JPEGs years later,
wherever it was moved or copied:
.BR "cd OUTDIR && sha256sum \-c MANIFEST" .
)",
        .set = [](Options &o,
                  const std::string &v) { o.manifestFile = nameOf(v, "the manifest's name", "--manifest"); },
    },
    {
        .longName = "progress",
        .help = "print a progress line every 5 seconds also when\n"
                "stderr is no terminal",
        .manual = R"(Print a progress line every 5 seconds also when stderr is no terminal.
)",
        .set = [](Options &o, const std::string &) { o.progress = true; },
    },
    {
        .longName = "watch",
        .help = "keep running: convert what the SOURCE folders hold,\n"
                "then each bitmap that arrives in them (with -r, in\n"
                "sub-folders made later too) once it is whole, each\n"
                "batch of them as a run of its own; see below",
        .manual = R"(Keep running: convert what the
.I SOURCE
folders hold, as without
.BR \-\-watch ,
then each bitmap that arrives in them (with
.BR \-r ,
in sub-folders made later too) once it is whole, each batch of them as a run
of its own with the same options.
See
.BR WATCH .
)",
        .set = [](Options &o, const std::string &) { o.watch = true; },
    },
    {
        .longName = "settle",
        .valueName = "SECONDS",
        .kind = ValueKind::Number,
        .help = "with --watch, take a file once it was closed after\n"
                "writing or moved in and its size and modification\n"
                "time stayed the same for SECONDS (default: 2)",
        .manual = R"(With
.BR \-\-watch ,
take a file once it was closed after writing or moved in and its size and
modification time stayed the same for
.I SECONDS
(default: 2).
)",
        .set = [](Options &o,
                  const std::string &v) { o.settleSeconds = secondsOf("settle", v, Zero::Taken); },
    },
    {
        .longName = "poll",
        .valueName = "SECONDS",
        .kind = ValueKind::Number,
        .help = "with --watch, look through folders on NFS, SMB and\n"
                "FUSE disks every SECONDS (default: 10)",
        .manual = R"(With
.BR \-\-watch ,
look through folders on NFS, SMB and FUSE disks every
.I SECONDS
(default: 10).
)",
        .set = [](Options &o, const std::string &v) { o.pollSeconds = secondsOf("poll", v, Zero::Refused); },
    },
    {
        .longName = "incomplete-wait",
        .valueName = "SECONDS",
        .kind = ValueKind::Number,
        .help = "with --watch, hold a bitmap whose pixel data end\n"
                "early until it stayed the same for SECONDS, then\n"
                "convert it as it is, with a warning (default: 60)",
        .manual = R"(With
.BR \-\-watch ,
hold a bitmap whose pixel data end early (its writer may bring the rest) until
it stayed the same for
.IR SECONDS ,
then convert it as it is, with a warning (default: 60).
A close that completes it before then has it converted whole.
)",
        .set =
            [](Options &o, const std::string &v) {
                // secondsOf gets the name without its dashes and adds them in its message:
                // "--incomplete-wait takes seconds, 0 to 86400, not 'x'". Whether --watch is
                // present is checked only after every argument is read, in checkWatch, so --watch
                // may come before or after the four times.
                o.incompleteWaitSeconds = secondsOf("incomplete-wait", v, Zero::Taken);
            },
    },
    {
        .longName = "give-up",
        .valueName = "SECONDS",
        .kind = ValueKind::Number,
        .help = "with --watch, end with status 1 when none of the\n"
                "SOURCE folders came back within SECONDS after\n"
                "the last went (default: wait for them)",
        .manual = R"(With
.BR \-\-watch ,
end with status 1 when none of the
.I SOURCE
folders came back within
.I SECONDS
after the last of them went (default: wait for them).
)",
        .set = [](Options &o,
                  const std::string &v) { o.giveUpSeconds = secondsOf("give-up", v, Zero::Taken); },
    },
    {
        .shortName = 'v',
        .longName = "verbose",
        .help = "name each source and its JPEG as it is done",
        .manual = R"(Name each source and its JPEG as it is done.
)",
        .set = [](Options &o, const std::string &) { o.verbose = true; },
    },
    {
        .shortName = 'h',
        .longName = "help",
        .help = "print this help and exit",
        .manual = R"(Print the help and exit.
)",
        .set = [](Options &o, const std::string &) { o.action = Options::Action::Help; },
    },
    {
        .longName = "version",
        .help = "print the version and exit",
        .manual = R"(Print the version and exit.
)",
        .set =
            [](Options &o, const std::string &) {
                // --version leaves a --help already seen in place, and --help overwrites a Version
                // set before it. Help therefore wins whichever comes first: --version -h and -h
                // --version both give Help.
                if (o.action != Options::Action::Help) o.action = Options::Action::Version;
            },
    },
};

} // namespace

// Both intros are empty, so helpText prints nothing before these rows, and in the manual page they
// follow the .SH OPTIONS line at once. optionGroups puts this group first.
OptionGroup runOptionGroup()
{
    // The span views kRows, an array with static storage, so it stays valid after this function
    // returns and for as long as the program runs.
    return {.helpIntro = {}, .manualIntro = {}, .rows = kRows};
}
