// The hot folder: the watch, the settle rule and one run per batch of settled bitmaps.
#include "cli/Watch.h"
#include "cli/RequestFor.h"

#include "cli/Readable.h"
#include "cli/ReportFiles.h"
#include "cli/RunReport.h"
#include "cli/Sources.h"
#include "cli/Summary.h"
#include "cli/WatchArrivals.h"
#include "cli/WatchFolders.h"
#include "conversion/ConversionRun.h"
#include "conversion/EarlierJpegs.h"
#include "platform/Descriptors.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr double kDefaultSettle = 2;
constexpr double kDefaultPoll = 10;

// A stop request is read within this, whatever else the watch waits for.
constexpr std::chrono::milliseconds kLongestWait{500};
// How often the files that settle are looked at: the last part of their wait beyond the settle time.
constexpr std::chrono::milliseconds kSettleCheck{100};

Clock::duration secondsOf(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void say(const std::string &line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// The RunReport of a batch, and what became of each of its entries, which the watch needs afterwards. Where
// the batch spares other files, `jpegs` learns which of its JPEGs a later batch may write over.
class BatchObserver final : public RunObserver {
public:
    BatchObserver(RunReport &report, const RunRequest &request, EarlierJpegs *jpegs)
        : m_report(report), m_request(request), m_jpegs(jpegs), m_finished(request.entries.size()),
          m_deleted(request.entries.size(), false)
    {
    }

    std::optional<FileOutcome::Status> finished(std::size_t index) const { return m_finished[index]; }
    bool deleted(std::size_t index) const { return m_deleted[index]; }

    void started(int entries) override { m_report.started(entries); }
    void advanced() override { m_report.advanced(); }
    void fileFinished(int index, const FileOutcome &outcome, const RunSummary &soFar) override
    {
        m_finished[static_cast<std::size_t>(index)] = outcome.status;
        if (m_jpegs && outcome.status == FileOutcome::Status::Converted)
            m_jpegs->remember(sourceAt(index), outcome.jpeg);
        else if (m_jpegs && outcome.otherFileAtName)
            m_jpegs->forget(sourceAt(index)); // what was remembered is no longer at the name
        m_report.fileFinished(index, outcome, soFar);
    }
    void completed() override { m_report.completed(); }
    void sourceDeleted(int index) override
    {
        m_deleted[static_cast<std::size_t>(index)] = true;
        if (m_jpegs) m_jpegs->forget(sourceAt(index));
        m_report.sourceDeleted(index);
    }
    void sourceKept(int index, KeptReason reason, const std::string &detail) override
    {
        m_report.sourceKept(index, reason, detail);
    }
    void sourceGone(int index) override
    {
        if (m_jpegs) m_jpegs->forget(sourceAt(index));
        m_report.sourceGone(index);
    }

private:
    std::string_view sourceAt(int index) const
    {
        return m_request.entries[static_cast<std::size_t>(index)].source();
    }

    RunReport &m_report;
    const RunRequest &m_request;
    EarlierJpegs *const m_jpegs;
    std::vector<std::optional<FileOutcome::Status>> m_finished;
    std::vector<bool> m_deleted;
};

class HotFolder {
public:
    HotFolder(const Options &options, const std::atomic<int> &stop)
        : m_options(options), m_stop(stop), m_outputFolder(withoutTrailingSlash(options.outputFolder)),
          m_scan(options.recursive ? Scan::Recursive : Scan::TopLevel),
          m_arrivals(secondsOf(options.settleSeconds.value_or(kDefaultSettle)),
                     [](const std::string &path) { return identityOf(path, Links::Follow); }),
          m_folders(m_scan, options.pollSeconds.value_or(kDefaultPoll), say)
    {
        for (const std::string &source : options.sources)
            m_sources.push_back(withoutTrailingSlash(source));
    }

    int run()
    {
        if (const int status = checkSources(); status != 0) return status;
        if (!m_options.logFile.empty()) m_log.emplace(m_options.logFile, &m_stop);
        if (!m_options.manifestFile.empty()) m_manifest.emplace(m_options.manifestFile, &m_stop);
        // Watched first, so that a bitmap that arrives while the first run goes is not missed.
        for (const std::string &source : m_sources)
            m_folders.add(source, m_outputFolder, nullptr);
        if (!convertAtStart()) return finish(kExitFailed);
        // Said once the first run is done, so that a log (and a script) sees when arrivals are taken.
        say("kelvor-convert: watching " +
            counted(static_cast<std::uint64_t>(m_folders.count()), "folder", "folders"));
        watch();
        return finish(m_ownFailure ? kExitFailed : 0);
    }

private:
    enum class After { Go, End };

    // Every SOURCE must be a folder there is, and so must OUTDIR: a run without --watch would fail each of
    // its files, the watch would fail each file that arrives.
    int checkSources() const
    {
        std::vector<std::string> folders = m_sources;
        folders.push_back(m_outputFolder);
        for (const std::string &source : folders) {
            const Examination found = examine(source, Links::Follow);
            if (found.error != 0) {
                const UnreadableFolder folder{source, found.error};
                say("kelvor-convert: " + source + ": " + withClosingDot(unreadableFolderMessage(folder)));
                return kExitFailed;
            }
            if (!found.folder()) {
                say("kelvor-convert: " + source +
                    ": not a folder; --watch watches folders and writes into one.");
                return kExitUsage;
            }
        }
        return 0;
    }

    // What the folders hold at start, as a run without --watch converts it. False when a folder could not be
    // read and --keep-going was not given: then nothing is converted, as in that run.
    bool convertAtStart()
    {
        const SourceListing listing = listSources(m_sources, m_outputFolder, m_scan);
        std::vector<Settled> files;
        files.reserve(listing.entries.size());
        for (const ListedSource &source : listing.entries)
            files.push_back({{source.path, source.outputFolder},
                             identityOf(source.path, Links::Follow).value_or(FileIdentity{})});
        m_foldersFailed = static_cast<int>(listing.unreadable.size());
        const bool stops = !listing.unreadable.empty() && !m_options.keepGoing;
        return convertBatch(stops ? std::vector<Settled>() : files, listing.unreadable) == After::Go &&
               !stops;
    }

    // Until a stop request: the events, the polls, the files that settle, and their batches.
    void watch()
    {
        const Clock::duration pollEvery = secondsOf(m_options.pollSeconds.value_or(kDefaultPoll));
        Clock::time_point nextPoll = Clock::now() + pollEvery;
        Clock::time_point nextCheck = Clock::now();
        std::vector<FolderEvent> events;
        while (m_stop.load() == 0) {
            waitForEvents(m_arrivals.waiting() ? nextCheck : nextPoll);
            events.clear();
            if (!m_folders.read(events)) {
                say("kelvor-convert: the system's queue of file events overflowed; scanning the folders "
                    "again");
                m_folders.sweep(FolderWatch::Which::All, events);
            }
            Clock::time_point now = Clock::now();
            // The poll time moves on also where nothing is polled, or the wait for it would end at once.
            if (now >= nextPoll) {
                if (m_folders.polls()) m_folders.sweep(FolderWatch::Which::Polled, events);
                nextPoll = now + pollEvery;
            }
            for (const FolderEvent &event : events)
                take(event, now);
            if (now < nextCheck) continue;
            nextCheck = now + kSettleCheck;
            const std::vector<Settled> due = m_arrivals.due(now);
            if (!due.empty() && convertBatch(due, {}) == After::End) return;
        }
    }

    // Waits for the inotify descriptor up to `until`, and never longer than kLongestWait.
    void waitForEvents(Clock::time_point until) const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        const int timeout = static_cast<int>(
            std::clamp(left.count() + 1, std::int64_t{0}, static_cast<std::int64_t>(kLongestWait.count())));
        waitUntilReadable(m_folders.descriptor(), timeout);
    }

    void take(const FolderEvent &event, Clock::time_point now)
    {
        switch (event.kind) {
        case FolderEvent::Kind::Written:
            return m_arrivals.sighted(event.file, Arrivals::Seen::Written, now);
        case FolderEvent::Kind::Found:
            return m_arrivals.sighted(event.file, Arrivals::Seen::Found, now);
        case FolderEvent::Kind::Gone:
            m_jpegs.forget(event.file.path);
            return m_arrivals.gone(event.file.path);
        }
    }

    RunRequest requestFor(const std::vector<Settled> &files, bool deletion) const
    {
        std::vector<RunEntry> entries;
        entries.reserve(files.size());
        FolderPath folder; // shared by the files of one folder that come one after another
        for (const Settled &file : files) {
            if (folder.str() != file.file.outputFolder) folder = FolderPath(file.file.outputFolder);
            entries.push_back({file.file.path, folder});
        }
        RunRequest request = ::requestFor(m_options, std::move(entries), m_outputFolder, deletion, m_stop);
        request.options.earlierJpegs = &m_jpegs;
        return request;
    }

    // One run over the files, with its own flush and deletion; then each file is remembered as dealt
    // with, or taken again where the run could not finish with it.
    After convertBatch(const std::vector<Settled> &files, const std::vector<UnreadableFolder> &unreadable)
    {
        const RunRequest request = requestFor(files, unreadable.empty());
        if (!reportFilesApart(request)) return After::End;
        RunReport report(request, RunReport::ProgressLine::Hidden, stderr);
        if (m_options.verbose) report.nameEachFile();
        // A log or a manifest that failed is said once; the exit status tells it too.
        if (m_log && !m_logFailed) report.writeLogTo(*m_log);
        if (m_manifest && !m_logFailed) report.writeManifestTo(*m_manifest);
        for (const UnreadableFolder &folder : unreadable)
            report.folderFailed(folder);
        // Also a batch that deletes nothing (a folder could not be read) leaves JPEGs a later batch may
        // have to write over.
        const bool spares = removesSources(sourcesAfterRunFor(m_options)) && !m_options.replaceExisting;
        BatchObserver observer(report, request, spares ? &m_jpegs : nullptr);
        const RunSummary summary = request.entries.empty() ? RunSummary{} : runConversion(request, observer);
        report.finishLog();
        m_logFailed = m_logFailed || report.logFailed();
        add(summary);
        if (summary.end == RunSummary::End::Interrupted) return After::End;
        if (summary.end == RunSummary::End::Failed && summary.failedIndex < 0) {
            // The run's own failure (no thread to encode on) would fail every batch alike.
            report.report("kelvor-convert: " + withClosingDot(messageOf(summary.failure)));
            m_ownFailure = true;
            return After::End;
        }
        // A batch that did not complete deleted nothing: its converted sources are taken again, so that a
        // later batch deletes them.
        const bool undecided = removesSources(request.sources) && summary.end != RunSummary::End::Completed;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::optional<FileOutcome::Status> status = observer.finished(i);
            if (observer.deleted(i))
                m_arrivals.gone(files[i].file.path);
            else if (!status || (undecided && *status == FileOutcome::Status::Converted))
                m_arrivals.retake(files[i]);
            else
                m_arrivals.remember(files[i].file.path, files[i].identity);
        }
        return After::Go;
    }

    // A --log or --manifest that is a source of the batch, or the name of one of its JPEGs, ends the watch
    // before the batch is converted, as it ends a run before it begins.
    bool reportFilesApart(const RunRequest &request)
    {
        try {
            refuseReportsOverRunFiles(m_options, request);
            return true;
        } catch (...) {
            say("kelvor-convert: " + withClosingDot(messageOf(std::current_exception())));
            m_ownFailure = true;
            return false;
        }
    }

    void add(const RunSummary &summary)
    {
        m_total.converted += summary.converted;
        m_total.skipped += summary.skipped;
        m_total.failed += summary.failed;
        m_total.pixels += summary.pixels;
        m_total.bytesRead += summary.bytesRead;
        m_total.bytesWritten += summary.bytesWritten;
        m_total.deleted += summary.deleted;
        m_total.kept += summary.kept;
        m_total.gone += summary.gone;
    }

    // The closing line, always, as after a run.
    int finish(int status)
    {
        const int signal = m_stop.load();
        if (signal != 0) {
            say("kelvor-convert: interrupted; the watch has ended");
            status = 128 + signal;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
        say(summaryLine(summaryFiguresOf(m_total, m_foldersFailed, sourcesAfterRunFor(m_options), seconds)));
        return status == 0 && m_logFailed ? kExitFailed : status;
    }

    const Options &m_options;
    const std::atomic<int> &m_stop;
    const std::string m_outputFolder;
    const Scan m_scan;
    const Clock::time_point m_start = Clock::now();
    std::vector<std::string> m_sources;
    Arrivals m_arrivals;
    EarlierJpegs m_jpegs; // of the sources the batches left in place
    FolderWatch m_folders;
    std::optional<RunLog> m_log;
    std::optional<AppendedFile> m_manifest;
    bool m_logFailed = false;
    bool m_ownFailure = false;
    int m_foldersFailed = 0;
    RunSummary m_total;
};

} // namespace

int watchFolders(const Options &options, const std::atomic<int> &stop)
{
    HotFolder folder(options, stop);
    return folder.run();
}
