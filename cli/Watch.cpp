// The hot folder: the watch, the settle rule and one run per batch of settled bitmaps.
#include "cli/Watch.h"
#include "cli/RequestFor.h"

#include "bitmap/Bitmap.h"
#include "cli/Readable.h"
#include "cli/ReportFiles.h"
#include "cli/RunReport.h"
#include "cli/Sources.h"
#include "cli/Summary.h"
#include "cli/WatchArrivals.h"
#include "cli/WatchFolders.h"
#include "conversion/ConversionRun.h"
#include "conversion/EarlierJpegs.h"
#include "conversion/OutputWriter.h"
#include "platform/Descriptors.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Folders.h"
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
constexpr double kDefaultIncompleteWait = 60;

// A stop request is read within this, whatever else the watch waits for.
constexpr std::chrono::milliseconds kLongestWait{500};
// How often the files that settle are looked at: the last part of their wait beyond the settle time.
constexpr std::chrono::milliseconds kSettleCheck{100};
// A SOURCE folder that went is looked for at every poll, and at least this often.
constexpr std::chrono::seconds kLookAgain{1};

Clock::duration secondsOf(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void say(const std::string &line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// False for a bitmap whose headers are all there and whose pixel data end early. What cannot be read or
// decoded counts as whole: its batch says why it fails.
bool wholeBitmap(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    const Descriptor folder =
        openFolder(slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash), Links::Follow);
    const std::string name = path.substr(slash + 1);
    // Examined before it is opened, as the listing does: opening a FIFO or a device has effects.
    if (!folder.fd || !examineAt(folder.fd.get(), name.c_str(), Links::Follow).regular()) return true;
    Descriptor file = openForReadingThroughAt(folder.fd.get(), name);
    const Examination opened = examine(file.fd.get());
    if (!file.fd || !opened.regular()) return true;
    try {
        const Bitmap bitmap =
            Bitmap::fromFile(std::move(file.fd), static_cast<std::size_t>(opened.identity.size));
        return bitmap.pixelDataComplete();
    } catch (const Exception &) {
        return true;
    }
}

// A JPEG at the entry's name that is whole and newer than its source, as `identity` gives it: made of it
// by an earlier watch.
bool convertedBefore(const RunEntry &entry, const FileIdentity &identity)
{
    if (!skipsExisting(ExistingOutput::Keep, entry)) return false;
    const Examination jpeg = examine(entry.jpegPath(), Links::DoNotFollow);
    return jpeg.regular() && modifiedAfter(jpeg.identity, identity);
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
          m_arrivals(
              secondsOf(options.settleSeconds.value_or(kDefaultSettle)),
              secondsOf(options.incompleteWaitSeconds.value_or(kDefaultIncompleteWait)),
              [](const std::string &path) { return identityOf(path, Links::Follow); }, wholeBitmap),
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
        std::vector<Settled> files, before;
        files.reserve(listing.entries.size());
        // Where the sources stay, a restart would convert each of them again: those whose JPEG an earlier
        // watch made are skipped, as -n skips them. A deleting watch converts them, to delete them.
        const bool skipsEarlier = !removesSources(sourcesAfterRunFor(m_options));
        const Clock::time_point now = Clock::now();
        for (const ListedSource &source : listing.entries) {
            Settled file{{source.path, source.outputFolder},
                         identityOf(source.path, Links::Follow).value_or(FileIdentity{})};
            // Cut short, maybe by a copy that a restart interrupted: held as one that arrives so.
            if (!wholeBitmap(source.path)) {
                m_arrivals.sighted(file.file, Arrivals::Seen::Found, now);
                continue;
            }
            const bool earlier =
                skipsEarlier &&
                convertedBefore({source.path, FolderPath(source.outputFolder)}, file.identity);
            (earlier ? before : files).push_back(std::move(file));
        }
        m_foldersFailed = static_cast<int>(listing.unreadable.size());
        const bool stops = !listing.unreadable.empty() && !m_options.keepGoing;
        if (stops) files.clear(), before.clear();
        if (!before.empty() && convertBatch(before, {}, ExistingOutput::Keep) == After::End) return false;
        return convertBatch(files, listing.unreadable) == After::Go && !stops;
    }

    // Until a stop request: the events, the polls, the files that settle, and their batches.
    void watch()
    {
        const Clock::duration pollEvery = secondsOf(m_options.pollSeconds.value_or(kDefaultPoll));
        const Clock::duration lookEvery = std::min<Clock::duration>(pollEvery, kLookAgain);
        Clock::time_point nextPoll = Clock::now() + pollEvery;
        Clock::time_point nextLook = Clock::now() + lookEvery;
        Clock::time_point nextCheck = Clock::now();
        std::vector<FolderEvent> events;
        while (m_stop.load() == 0) {
            waitForEvents(m_arrivals.waiting() ? nextCheck : nextPoll);
            events.clear();
            const std::size_t missing = m_folders.missing();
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
            // A folder that just went may be back already (`mv inbox inbox.old; mkdir inbox`).
            if (now >= nextLook || m_folders.missing() > missing) {
                m_folders.lookAgain(events);
                nextLook = now + lookEvery;
            }
            if (noneCameBack(now)) return;
            for (const FolderEvent &event : events)
                take(event, now);
            if (now < nextCheck) continue;
            nextCheck = now + kSettleCheck;
            const std::vector<Settled> due = m_arrivals.due(now);
            if (!due.empty() && convertBatch(due, {}) == After::End) return;
        }
    }

    // Said each time the last SOURCE folder goes; true once none came back within --give-up.
    bool noneCameBack(Clock::time_point now)
    {
        if (m_folders.sources() > 0) {
            m_noneSince.reset();
            return false;
        }
        const std::optional<double> limit = m_options.giveUpSeconds;
        if (!m_noneSince) {
            m_noneSince = now;
            say("kelvor-convert: no watched folder is left; waiting for one to come back" +
                (limit ? " for up to " + secondsText(*limit) : std::string()));
        }
        if (!limit || now - *m_noneSince < secondsOf(*limit)) return false;
        say("kelvor-convert: no watched folder came back within " + secondsText(*limit) +
            "; the watch has ended");
        m_ownFailure = true;
        return true;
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
            // A source that a batch set aside and put back (it kept it) is at its name again: what was
            // dealt with stays remembered, or each batch would take it again.
            if (!identityOf(event.file.path, Links::DoNotFollow)) m_arrivals.gone(event.file.path);
            return;
        }
    }

    RunRequest requestFor(const std::vector<Settled> &files, bool deletion, ExistingOutput existing) const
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
        if (existing == ExistingOutput::Keep) request.options.existing = existing;
        return request;
    }

    // One run over the files, with its own flush and deletion; then each file is remembered as dealt
    // with, or taken again where the run could not finish with it.
    After convertBatch(const std::vector<Settled> &files, const std::vector<UnreadableFolder> &unreadable,
                       ExistingOutput existing = ExistingOutput::Overwrite)
    {
        const RunRequest request = requestFor(files, unreadable.empty(), existing);
        if (!reportFilesApart(request)) return After::End;
        reopenReportFiles();
        for (const Settled &file : files)
            if (file.endedEarly) say("kelvor-convert: " + file.file.path + ": " + m_endedEarly);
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
                m_arrivals.remember(files[i].file.path, dealtWith(files[i]));
        }
        return After::Go;
    }

    // The state a batch left a file in: a source set aside and put back has a change time of now, which is
    // no change of its own. Any other change is one, and the file is taken again.
    static FileIdentity dealtWith(const Settled &file)
    {
        const std::optional<FileIdentity> now = identityOf(file.file.path, Links::Follow);
        return now && *now == file.identity ? *now : file.identity;
    }

    // A --log or --manifest renamed away (logrotate) or removed: the records go to the file at its name.
    void reopenReportFiles()
    {
        try {
            if (m_log && !m_log->stillAtItsPath()) m_log.emplace(m_options.logFile, &m_stop);
            if (m_manifest && !m_manifest->stillAtItsPath())
                m_manifest.emplace(m_options.manifestFile, &m_stop);
        } catch (...) {
            if (!m_logFailed) say("kelvor-convert: " + withClosingDot(messageOf(std::current_exception())));
            m_logFailed = true;
        }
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
    std::optional<Clock::time_point> m_noneSince; // since when no SOURCE folder is watched
    const std::string m_endedEarly =
        "its pixel data end early and it stayed so for " +
        secondsText(m_options.incompleteWaitSeconds.value_or(kDefaultIncompleteWait)) +
        "; converted as it is, the missing pixels black";
};

} // namespace

int watchFolders(const Options &options, const std::atomic<int> &stop)
{
    HotFolder folder(options, stop);
    return folder.run();
}
