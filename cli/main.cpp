// kelvor-convert: the window's conversion run for scripts and large batches, on the same engine.
#include "cli/FileList.h"
#include "cli/Interrupts.h"
#include "cli/Options.h"
#include "cli/ProgressLine.h"
#include "cli/RunLog.h"
#include "cli/Sources.h"
#include "cli/Summary.h"
#include "cli/TerminalControls.h"
#include "conversion/ConversionRun.h"
#include "conversion/OutputName.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitKept = 3; // every file converted, but some sources had to stay

int exitForSignal(int signal)
{
    return 128 + signal;
}

// What the run would do, as the run's own rules decide it, without reading a source or writing a file.
// Failures of reading and encoding cannot be foreseen: the deletions are those of a run in which every file
// converts.
void printPlan(const TerminalControls &controls, const RunOptions &run)
{
    const std::vector<PlannedEntry> plan = planConversion(controls, run);
    for (const PlannedEntry &entry : plan) {
        std::printf("%s -> %s", entry.source.c_str(), entry.outputPath.c_str());
        switch (entry.action) {
        case PlannedEntry::Action::Write:
            break;
        case PlannedEntry::Action::Skip:
            std::printf(" (skipped: exists)");
            break;
        case PlannedEntry::Action::Refuse:
            std::printf(" (fails: %s)", withClosingDot(entry.message).c_str());
            break;
        }
        if (entry.sharesJpegWith >= 0)
            std::printf(" (also written by %s)",
                        plan[static_cast<std::size_t>(entry.sharesJpegWith)].source.c_str());
        std::printf("\n");
    }
    for (const PlannedEntry &entry : plan) {
        if (entry.deletion.action == DeletionDecision::Action::Delete)
            std::printf("delete %s\n", entry.source.c_str());
        else if (entry.deletion.action == DeletionDecision::Action::Keep)
            std::printf(
                "keep %s (%s)\n", entry.source.c_str(),
                keptReasonText(entry.deletion.reason,
                               entry.deletion.overwrittenBy >= 0
                                   ? plan[static_cast<std::size_t>(entry.deletion.overwrittenBy)].source
                                   : std::string())
                    .c_str());
    }
}

// Always, also when stderr is no terminal: a run from cron is read afterwards.
void printSummary(const TerminalControls &controls)
{
    SummaryFigures figures;
    figures.converted = controls.converted();
    figures.skipped = controls.skipped();
    figures.failed = controls.failed();
    figures.seconds = controls.secondsSinceStart();
    figures.pixels = controls.pixels();
    figures.bytesRead = controls.bytesRead();
    figures.bytesWritten = controls.bytesWritten();
    figures.deletionAsked = controls.deleteSourcesTicked();
    figures.deleted = controls.deleted();
    figures.kept = controls.kept();
    std::fprintf(stderr, "%s\n", summaryLine(figures).c_str());
}

// The SOURCE arguments, then those of the --files-from list.
std::vector<std::string> allSources(const Options &options, const std::atomic<int> &stop)
{
    std::vector<std::string> sources = options.sources;
    if (!options.filesFrom.empty()) {
        std::vector<std::string> listed = readFileList(
            options.filesFrom, options.nullSeparated ? ListSeparator::Nul : ListSeparator::Newline, &stop);
        sources.insert(sources.end(), std::make_move_iterator(listed.begin()),
                       std::make_move_iterator(listed.end()));
    }
    return sources;
}

TerminalControls::ProgressLine progressLineFor(const Options &options)
{
    switch (progressStyleFor(::isatty(STDERR_FILENO) == 1, std::getenv("TERM"), options.progress)) {
    case ProgressStyle::Redrawn:
        return TerminalControls::ProgressLine::Shown;
    case ProgressStyle::Plain:
        return TerminalControls::ProgressLine::Plain;
    case ProgressStyle::None:
        break;
    }
    return TerminalControls::ProgressLine::Hidden;
}

// -v and --log, and the folders that could not be read, which fail before any file is converted.
void prepareReports(TerminalControls &controls, const Options &options, const SourceListing &listing,
                    std::optional<RunLog> &log)
{
    if (options.verbose) controls.nameEachFile();
    if (!options.logFile.empty()) controls.writeLogTo(log.emplace(options.logFile));
    for (const UnreadableFolder &folder : listing.unreadable)
        controls.folderFailed(folder);
}

int convert(const Options &options, const std::atomic<int> &stop)
{
    const std::string outputFolder = withoutTrailingSlash(options.outputFolder);
    const SourceListing listing = listSources(allSources(options, stop), outputFolder,
                                              options.recursive ? Scan::Recursive : Scan::TopLevel);
    const std::vector<ListedSource> &listed = listing.entries;
    const bool folderFailed = !listing.unreadable.empty();
    if (stop.load() != 0) return exitForSignal(stop.load());
    RunOptions run;
    run.jobs = options.jobs;
    run.onFailure = options.keepGoing ? OnFailure::KeepGoing : OnFailure::Stop;
    run.existing = options.noClobber ? ExistingOutput::Keep : ExistingOutput::Overwrite;
    run.stopRequest = &stop;
    run.output = options.output;
    if (options.dryRun) {
        TerminalControls plan(listed, outputFolder, options.quality, options.deleteSources && !folderFailed,
                              TerminalControls::ProgressLine::Hidden, stderr);
        // The folders it could not read are named as the run names them, and end it as they would.
        for (const UnreadableFolder &folder : listing.unreadable)
            plan.folderFailed(folder);
        if (folderFailed && !options.keepGoing) return kExitFailed;
        printPlan(plan, run);
        return std::fflush(stdout) == 0 && !folderFailed ? 0 : kExitFailed;
    }

    // A folder that failed is a failed source: as after any failure, nothing is deleted.
    TerminalControls controls(listed, outputFolder, options.quality, options.deleteSources && !folderFailed,
                              progressLineFor(options), stderr);
    std::optional<RunLog> log;
    prepareReports(controls, options, listing, log);
    if (folderFailed && !options.keepGoing) {
        printSummary(controls);
        return kExitFailed;
    }

    int status = 0;
    if (!listed.empty()) {
        const RunSummary summary = runConversion(controls, run);
        switch (summary.end) {
        case RunSummary::End::Interrupted:
            if (options.deleteSources)
                controls.report("kelvor-convert: interrupted; " + std::to_string(summary.deleted) +
                                " sources deleted, " + std::to_string(summary.sources - summary.deleted) +
                                " remain");
            else
                controls.report("kelvor-convert: interrupted; nothing was deleted");
            status = exitForSignal(stop.load());
            break;
        case RunSummary::End::Failed:
            // A file's failure is reported already, naming the file; the run's own is reported here.
            if (summary.failedIndex < 0)
                controls.report("kelvor-convert: " + withClosingDot(messageOf(summary.failure)));
            status = kExitFailed;
            break;
        case RunSummary::End::Completed:
            status = summary.kept > 0 ? kExitKept : 0;
            break;
        case RunSummary::End::MissingInput:
            break;
        }
    }
    controls.finishLog();
    controls.clearProgressLine();
    printSummary(controls);
    // A folder that could not be read, and a log that is not whole, fail the run too.
    if (status == 0 && (folderFailed || controls.logFailed())) status = kExitFailed;
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        const std::atomic<int> &stop = watchInterrupts();
        const int processors = static_cast<int>(std::thread::hardware_concurrency());
        Options options;
        try {
            options = parseOptions(std::vector<std::string>(argv + 1, argv + argc), processors);
        } catch (const UsageError &e) {
            std::fprintf(stderr, "kelvor-convert: %s\nTry 'kelvor-convert --help' for more information.\n",
                         withClosingDot(e.what()).c_str());
            return kExitUsage;
        }
        switch (options.action) {
        case Options::Action::Help:
            std::fputs(kHelpText, stdout);
            return std::fflush(stdout) == 0 ? 0 : kExitFailed;
        case Options::Action::Version:
            std::printf("kelvor-convert %s\n", KELVOR_VERSION);
            return std::fflush(stdout) == 0 ? 0 : kExitFailed;
        case Options::Action::Convert:
            break;
        }
        return convert(options, stop);
    } catch (...) {
        std::fprintf(stderr, "kelvor-convert: %s\n",
                     withClosingDot(messageOf(std::current_exception())).c_str());
        return kExitFailed;
    }
}
