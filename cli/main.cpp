// kelvor-convert: the window's conversion run for scripts and large batches, on the same engine.
#include "cli/FileList.h"
#include "cli/Interrupts.h"
#include "cli/Options.h"
#include "cli/ProgressLine.h"
#include "cli/Readable.h"
#include "cli/ReportFiles.h"
#include "cli/RequestFor.h"
#include "cli/RunLog.h"
#include "cli/RunReport.h"
#include "cli/Sources.h"
#include "cli/Summary.h"
#include "cli/Watch.h"
#include "conversion/ConversionRun.h"
#include "conversion/RunPlan.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/StandardDescriptors.h"
#include "platform/Terminal.h"

#include <unistd.h>

#include <cerrno>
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

// A stop that came before the run started: nothing was converted, and nothing deleted.
int interruptedBeforeTheRun(int signal)
{
    std::fprintf(stderr, "kelvor-convert: interrupted; nothing was deleted\n");
    return exitForSignal(signal);
}

// Whether everything printed on stdout reached it: a failed write may leave nothing to flush, so the
// stream's error flag counts too.
bool stdoutWhole()
{
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

// What the run would do, as the run's own rules decide it, without reading a source or writing a file.
// Failures of reading and encoding cannot be foreseen: the deletions are those of a run in which every file
// converts.
void printPlan(const RunRequest &request, const std::atomic<int> &stop)
{
    const auto sourceAt = [&request](int index) {
        return std::string(request.entries[static_cast<std::size_t>(index)].source());
    };
    const std::vector<DeletionDecision> deletions =
        planConversion(request, [&](int index, const PlannedEntry &entry) {
            // A reader that stopped reading holds each line until the stop's wake-up: give up on the rest.
            if (stop.load() != 0) return false;
            std::printf("%s -> %s", sourceAt(index).c_str(),
                        request.entries[static_cast<std::size_t>(index)].jpegPath().c_str());
            switch (entry.action) {
            case PlannedEntry::Action::Write:
                break;
            case PlannedEntry::Action::Skip:
                std::printf(" (skipped: exists)");
                break;
            case PlannedEntry::Action::Refuse:
                std::printf(" (fails: %s)", withClosingDot(entry.message).c_str());
                break;
            case PlannedEntry::Action::Spare:
                std::printf(" (not written: %s)", keptReasonText(KeptReason::OtherFileAtName, {}).c_str());
                break;
            }
            if (entry.sharesJpegWith >= 0)
                std::printf(" (also written by %s)", sourceAt(entry.sharesJpegWith).c_str());
            std::printf("\n");
            return true;
        });
    for (std::size_t i = 0; i < deletions.size(); ++i) {
        const DeletionDecision &deletion = deletions[i];
        const std::string &source = sourceAt(static_cast<int>(i));
        if (stop.load() != 0) return;
        if (deletion.action == DeletionDecision::Action::Delete)
            std::printf(request.sources == SourcesAfterRun::Trash ? "trash %s\n" : "delete %s\n",
                        source.c_str());
        else if (deletion.action == DeletionDecision::Action::Keep)
            std::printf("keep %s (%s)\n", source.c_str(),
                        keptReasonText(deletion.reason, deletion.overwrittenBy >= 0
                                                            ? sourceAt(deletion.overwrittenBy)
                                                            : std::string())
                            .c_str());
    }
}

// Always, also when stderr is no terminal: a run from cron is read afterwards.
void printSummary(const RunSummary &summary, int foldersFailed, SourcesAfterRun sources, double seconds)
{
    std::fprintf(stderr, "%s\n",
                 summaryLine(summaryFiguresOf(summary, foldersFailed, sources, seconds)).c_str());
}

// The SOURCE arguments, then those of the --files-from list.
std::vector<std::string> allSources(const Options &options, const std::atomic<int> &stop)
{
    if (options.filesFrom.empty()) return options.sources;
    std::vector<std::string> listed = readFileList(
        options.filesFrom, options.nullSeparated ? ListSeparator::Nul : ListSeparator::Newline, &stop);
    if (options.sources.empty()) return listed;
    std::vector<std::string> sources;
    sources.reserve(options.sources.size() + listed.size());
    sources.insert(sources.end(), options.sources.begin(), options.sources.end());
    sources.insert(sources.end(), std::make_move_iterator(listed.begin()),
                   std::make_move_iterator(listed.end()));
    return sources;
}

RunReport::ProgressLine progressLineFor(const Options &options)
{
    switch (progressStyleFor(isTerminal(STDERR_FILENO), std::getenv("TERM"), options.progress)) {
    case ProgressStyle::Redrawn:
        return RunReport::ProgressLine::Shown;
    case ProgressStyle::Plain:
        return RunReport::ProgressLine::Plain;
    case ProgressStyle::None:
        break;
    }
    return RunReport::ProgressLine::Hidden;
}

// The run the command line asks for, its listing's entries moved into it so that a million sources are
// held once. A folder that failed is a failed source: as after any failure, nothing is deleted.
RunRequest requestFor(const Options &options, SourceListing &listing, const std::string &outputFolder,
                      const std::atomic<int> &stop)
{
    std::vector<RunEntry> entries;
    entries.reserve(listing.entries.size());
    for (ListedSource &source : listing.entries)
        entries.push_back({std::move(source.path), std::move(source.outputFolder)});
    std::vector<ListedSource>().swap(listing.entries); // "= {}" would keep its capacity
    return requestFor(options, std::move(entries), outputFolder, listing.unreadable.empty(), stop);
}

// -v and --log, and the folders that could not be read, which fail before any file is converted.
void prepareReports(RunReport &report, const Options &options, const SourceListing &listing,
                    std::optional<RunLog> &log, std::optional<AppendedFile> &manifest,
                    const std::atomic<int> &stop)
{
    if (options.verbose) report.nameEachFile();
    if (!options.logFile.empty()) report.writeLogTo(log.emplace(options.logFile, &stop));
    if (!options.manifestFile.empty()) report.writeManifestTo(manifest.emplace(options.manifestFile, &stop));
    for (const UnreadableFolder &folder : listing.unreadable)
        report.folderFailed(folder);
}

// The exit status of a run that has ended, once its end is reported.
int statusOf(const RunSummary &summary, const Options &options, RunReport &report, int signal)
{
    switch (summary.end) {
    case RunSummary::End::Interrupted:
        if (options.deleteSources || options.trash)
            report.report("kelvor-convert: interrupted; " +
                          counted(static_cast<std::uint64_t>(summary.deleted), "source ", "sources ") +
                          (options.trash ? "moved to the Trash, " : "deleted, ") +
                          std::to_string(summary.sources - summary.deleted) + " remain");
        else
            report.report("kelvor-convert: interrupted; nothing was deleted");
        return exitForSignal(signal);
    case RunSummary::End::Failed:
        // A file's failure is reported already, naming the file; the run's own is reported here.
        if (summary.failedIndex < 0)
            report.report("kelvor-convert: " + withClosingDot(messageOf(summary.failure)));
        return kExitFailed;
    case RunSummary::End::Completed:
        return summary.kept > 0 ? kExitKept : 0;
    case RunSummary::End::MissingInput:
        break;
    }
    return 0;
}

// An output folder that is not there would fail every file alike, one line each, after the sources were
// listed and read: it is said once, before anything else, as a wrong command line is. The watch
// says it in its own words.
bool outputFolderUsable(const std::string &outputFolder)
{
    const Examination found = examine(outputFolder, Links::Follow);
    if (found.folder()) return true;
    std::fprintf(stderr, "kelvor-convert: cannot use the output folder \"%s\": %s.\n", outputFolder.c_str(),
                 systemErrorText(found.error != 0 ? found.error : ENOTDIR).c_str());
    return false;
}

// A folder named without -r whose bitmaps all lie in its sub-folders: "0 converted" alone would not say why.
void hintAtSubFolders(const SourceListing &listing)
{
    for (const std::string &folder : listing.bitmapsOnlyBelow)
        std::fprintf(
            stderr,
            "kelvor-convert: %s: no bitmap directly inside; its sub-folders hold some, which -r would "
            "take.\n",
            folder.c_str());
}

int convert(const Options &options, const std::atomic<int> &stop)
{
    if (!outputFolderUsable(options.outputFolder)) return kExitUsage;
    const std::string outputFolder = withoutTrailingSlash(options.outputFolder);
    SourceListing listing = listSources(allSources(options, stop), outputFolder,
                                        options.recursive ? Scan::Recursive : Scan::TopLevel, options.jobs);
    const bool folderFailed = !listing.unreadable.empty();
    const int foldersFailed = static_cast<int>(listing.unreadable.size());
    hintAtSubFolders(listing);
    if (stop.load() != 0) return interruptedBeforeTheRun(stop.load());
    const RunRequest request = requestFor(options, listing, outputFolder, stop);
    refuseReportsOverRunFiles(options, request);
    if (options.dryRun) {
        RunReport plan(request, RunReport::ProgressLine::Hidden, stderr);
        // The folders it could not read are named as the run names them, and end it as they would.
        for (const UnreadableFolder &folder : listing.unreadable)
            plan.folderFailed(folder);
        if (folderFailed && !options.keepGoing) return kExitFailed;
        printPlan(request, stop);
        if (stop.load() != 0) return interruptedBeforeTheRun(stop.load());
        return stdoutWhole() && !folderFailed ? 0 : kExitFailed;
    }

    RunReport report(request, progressLineFor(options), stderr);
    std::optional<RunLog> log;
    std::optional<AppendedFile> manifest;
    prepareReports(report, options, listing, log, manifest, stop);
    if (folderFailed && !options.keepGoing) {
        printSummary({}, foldersFailed, request.sources, report.secondsSinceStart());
        return kExitFailed;
    }

    RunSummary summary;
    int status = 0;
    if (!request.entries.empty()) {
        summary = runConversion(request, report);
        status = statusOf(summary, options, report, stop.load());
    }
    report.finishLog();
    report.clearProgressLine();
    printSummary(summary, foldersFailed, request.sources, report.secondsSinceStart());
    // A folder that could not be read, and a log or a manifest that is not whole, fail the run too.
    if (status == 0 && (folderFailed || report.logFailed())) status = kExitFailed;
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // Before a file is opened or a thread started, so that none of them can become stderr.
    if (!openStandardDescriptors()) return kExitNoStandardDescriptors;
    const std::atomic<int> *stopRequest = nullptr;
    try {
        const std::atomic<int> &stop = *(stopRequest = &watchInterrupts());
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
            std::fputs(helpText().c_str(), stdout);
            return stdoutWhole() ? 0 : kExitFailed;
        case Options::Action::Version:
            std::printf("kelvor-convert %s\n", KELVOR_VERSION);
            return stdoutWhole() ? 0 : kExitFailed;
        case Options::Action::Convert:
            break;
        }
        if (options.watch) return watchFolders(options, stop);
        return convert(options, stop);
    } catch (...) {
        // A wait that a stop ended (the open of a log FIFO that no one reads) fails as the stop.
        if (stopRequest && stopRequest->load() != 0) return interruptedBeforeTheRun(stopRequest->load());
        std::fprintf(stderr, "kelvor-convert: %s\n",
                     withClosingDot(messageOf(std::current_exception())).c_str());
        return kExitFailed;
    }
}
