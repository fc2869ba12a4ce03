// kelvor-convert: the window's conversion run for scripts and large batches, on the same engine.
#include "cli/Interrupts.h"
#include "cli/Options.h"
#include "cli/Sources.h"
#include "cli/TerminalControls.h"
#include "conversion/ConversionRun.h"
#include "conversion/OutputName.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <exception>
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

void printSummary(const TerminalControls &controls, double seconds)
{
    const double megapixels = static_cast<double>(controls.pixels()) / 1e6;
    std::fprintf(stderr,
                 "kelvor-convert: %d converted, %d skipped, %d failed, %.1f megapixels/s, %" PRIu64
                 " bytes written\n",
                 controls.converted(), controls.skipped(), controls.failed(),
                 seconds > 0 ? megapixels / seconds : 0.0, controls.bytesWritten());
}

int convert(const Options &options, const std::atomic<int> &stop)
{
    const std::string outputFolder = withoutTrailingSlash(options.outputFolder);
    const std::vector<ListedSource> listed =
        listSources(options.sources, outputFolder, options.recursive ? Scan::Recursive : Scan::TopLevel);
    if (stop.load() != 0) return exitForSignal(stop.load());

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    TerminalControls controls(
        listed, outputFolder, options.quality, options.deleteSources,
        terminal ? TerminalControls::ProgressLine::Shown : TerminalControls::ProgressLine::Hidden, stderr);
    RunOptions run;
    run.jobs = options.jobs;
    run.onFailure = options.keepGoing ? OnFailure::KeepGoing : OnFailure::Stop;
    run.existing = options.noClobber ? ExistingOutput::Keep : ExistingOutput::Overwrite;
    run.stopRequest = &stop;
    if (options.dryRun) {
        printPlan(controls, run);
        return std::fflush(stdout) == 0 ? 0 : kExitFailed;
    }

    const auto start = std::chrono::steady_clock::now();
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
    controls.clearProgressLine();
    if (terminal || options.verbose)
        printSummary(controls,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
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
