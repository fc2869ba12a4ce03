// kelvor-convert: the window's conversion run for scripts and large batches, on the same engine.
#include "cli/Interrupts.h"
#include "cli/Options.h"
#include "cli/Sources.h"
#include "cli/TerminalControls.h"
#include "conversion/ConversionRun.h"
#include "conversion/OutputName.h"
#include "conversion/ParallelRun.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int exitForSignal(int signal)
{
    return 128 + signal;
}

// What the run would do, without reading or writing a file. Failures cannot be foreseen: deletions are
// those of a run in which every file converts.
void printPlan(const std::vector<ListedSource> &listed, const Options &options)
{
    std::vector<std::string> sources;
    std::vector<std::optional<std::string>> outputs;
    std::set<std::string> planned;
    for (const ListedSource &entry : listed) {
        const std::string output = outputPath(entry.outputFolder, entry.path);
        const std::string key = "path:" + fullPath(output);
        sources.push_back("path:" + fullPath(entry.path));
        if (options.noClobber && (outputExists(output) || planned.contains(key))) {
            std::printf("%s -> %s (skipped: exists)\n", entry.path.c_str(), output.c_str());
            outputs.emplace_back();
            continue;
        }
        std::printf("%s -> %s\n", entry.path.c_str(), output.c_str());
        planned.insert(key);
        outputs.emplace_back(key);
    }
    if (!options.deleteSources) return;
    const std::vector<bool> deletable = sourcesToDelete(sources, outputs);
    std::set<std::string> deleted;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (deletable[i] && deleted.insert(sources[i]).second)
            std::printf("delete %s\n", listed[i].path.c_str());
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
    if (options.dryRun) {
        printPlan(listed, options);
        return std::fflush(stdout) == 0 ? 0 : kExitFailed;
    }

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    TerminalControls controls(
        listed, outputFolder, options.quality, options.deleteSources,
        terminal ? TerminalControls::ProgressLine::Shown : TerminalControls::ProgressLine::Hidden, stderr);
    RunOptions run;
    run.jobs = options.jobs;
    run.onFailure = options.keepGoing ? OnFailure::KeepGoing : OnFailure::Stop;
    run.existing = options.noClobber ? ExistingOutput::Keep : ExistingOutput::Overwrite;
    run.stopRequest = &stop;

    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    if (!listed.empty()) {
        try {
            const RunSummary summary = runConversion(controls, run);
            if (summary.end == RunSummary::End::Interrupted) {
                controls.report("kelvor-convert: interrupted; nothing was deleted");
                status = exitForSignal(stop.load());
            } else if (summary.end == RunSummary::End::Failed) {
                status = kExitFailed;
            }
        } catch (...) {
            // A file's failure is reported already, naming the file; anything else is reported here.
            if (!controls.failureReported())
                controls.report("kelvor-convert: " + withClosingDot(messageOf(std::current_exception())));
            status = kExitFailed;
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
