// The batch command's report of a run on stderr: each file's failure and notes, -v, --log, the progress
// line, and the fate of each source.
#pragma once

#include "cli/ManifestPaths.h"
#include "cli/ProgressLine.h"
#include "cli/RunLog.h"
#include "cli/Sources.h"
#include "conversion/ConversionRun.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

class RunReport final : public RunObserver {
public:
    // Shown: redrawn in place, on a terminal that takes escape codes; Plain: a line of its own every few
    // seconds; Hidden: none.
    enum class ProgressLine { Shown, Plain, Hidden };

    // The request's entries outlive the report.
    RunReport(const RunRequest &request, ProgressLine progressLine, std::FILE *errors,
              RateLimiter::Clock clock = std::chrono::steady_clock::now);

    // -v: a line for each source as it is done, naming its JPEG.
    void nameEachFile() { m_nameEachFile = true; }
    // --log: a line for each source as it is done.
    void writeLogTo(RunLog &log) { m_log = &log; }
    // --manifest: a line for each JPEG written, as its source is done; the run must take each SHA-256.
    // Each JPEG's path in it is relative to the manifest's folder (ManifestPaths).
    void writeManifestTo(AppendedFile &manifest);
    // A SOURCE or sub-folder that could not be read fails like a file; it is reported and logged.
    void folderFailed(const UnreadableFolder &folder);

    void started(int entries) override;
    void advanced() override { drawProgressLine(); }
    void fileFinished(int index, const FileOutcome &outcome, const RunSummary &soFar) override;
    void sourceDeleted(int index) override;
    void sourceKept(int index, KeptReason reason, const std::string &detail) override;
    void sourceGone(int index) override;
    // Logs the converted sources whose deletion was not decided (the run ended before it, or another
    // entry of the same source decided), in list order.
    void finishLog();

    // Prints a line of its own on stderr, clearing the progress line first.
    void report(const std::string &line);
    void clearProgressLine();

    double secondsSinceStart() const;
    // Sources whose log line waits for the deletion's outcome; none without a log.
    std::size_t logLinesWaiting() const { return m_pending.size(); }
    bool logFailed() const { return m_logFailed || m_manifestFailed; } // the log or the manifest is not whole

    // What the progress line shows now.
    ProgressFigures progressFigures() const;

private:
    enum class Redraw { WhenDue, AtOnce };
    void drawProgressLine(Redraw redraw = Redraw::WhenDue);
    void writeLog(const LogRecord &record);
    void writeManifest(const FileOutcome &outcome);
    void failedToWrite(const std::string &path, int error, bool &failed);
    void logUndeleted(int index, const std::string &why);
    std::string sourceAt(int index) const;

    const RunRequest &m_request;
    const ProgressLine m_progressLine;
    std::FILE *const m_errors;
    const RateLimiter::Clock m_clock;
    const std::chrono::steady_clock::time_point m_start;
    RateLimiter m_redraws;
    int m_total = 0;
    int m_done = 0; // entries finished, in list order
    std::uint64_t m_pixels = 0;
    std::uint64_t m_bytesWritten = 0;
    bool m_progressShown = false;
    bool m_nameEachFile = false;
    RunLog *m_log = nullptr;
    AppendedFile *m_manifest = nullptr;
    std::optional<ManifestPaths> m_manifestPaths;
    bool m_logFailed = false;
    bool m_manifestFailed = false;
    std::map<int, LogRecord> m_pending; // with a log: converted, waiting for the deletion's outcome
};
