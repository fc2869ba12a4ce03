// The run's controls for a terminal: the listed sources, the options, and reports on stderr.
#pragma once

#include "cli/ProgressLine.h"
#include "cli/RunLog.h"
#include "cli/Sources.h"
#include "conversion/ConversionRun.h"
#include "platform/Progress.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

class TerminalControls final : public RunControls {
public:
    // Shown: redrawn in place, on a terminal that takes escape codes; Plain: a line of its own every few
    // seconds; Hidden: none.
    enum class ProgressLine { Shown, Plain, Hidden };

    TerminalControls(std::vector<ListedSource> sources, std::string outputFolder,
                     std::optional<std::int32_t> quality, bool deleteSources, ProgressLine progressLine,
                     std::FILE *errors, RateLimiter::Clock clock = std::chrono::steady_clock::now);

    // -v: a line for each source as it is done, naming its JPEG.
    void nameEachFile() { m_nameEachFile = true; }
    // --log: a line for each source as it is done.
    void writeLogTo(RunLog &log) { m_log = &log; }
    // A SOURCE or sub-folder that could not be read fails like a file; it is reported and logged.
    void folderFailed(const UnreadableFolder &folder);

    int sourceCount() const override { return static_cast<int>(m_sources.size()); }
    std::string sourceAt(int index) const override;
    void emptySources() override { m_sources.clear(); }
    std::string outputFolder() const override { return m_outputFolder; }
    std::string outputFolderAt(int index) const override;
    bool recommendedChosen() const override { return !m_quality.has_value(); }
    std::int32_t customQuality() const override { return m_quality.value_or(100); }
    bool deleteSourcesTicked() const override { return m_deleteSources; }

    int progressPosition() const override { return m_progress.position(); }
    void setProgressMax(int max) override;
    void setProgressPosition(int position) override;

    // The command has no boxes: the summary line stands for the completion message, and the command
    // checks for an empty list itself.
    void showMessage(const std::string &) override {}
    void openFolder(const std::string &) override {}

    void fileFinished(int index, const FileOutcome &outcome) override;
    void sourceDeleted(int index) override;
    void sourceKept(int index, KeptReason reason, const std::string &detail) override;
    // Logs the converted sources whose deletion was not decided (the run ended before it, or another
    // entry of the same source decided), in list order.
    void finishLog();

    // Prints a line of its own on stderr, clearing the progress line first.
    void report(const std::string &line);
    void clearProgressLine();

    int converted() const { return m_converted; }
    int skipped() const { return m_skipped; }
    int failed() const { return m_failed; }
    bool failureReported() const { return m_filesFailed > 0; } // a file's failure, named with its file
    std::uint64_t bytesWritten() const { return m_bytesWritten; }
    std::uint64_t pixels() const { return m_pixels; }
    std::uint64_t bytesRead() const { return m_bytesRead; }
    int deleted() const { return m_deleted; }
    int kept() const { return m_kept; }
    double secondsSinceStart() const;
    bool logFailed() const { return m_logFailed; }

    // What the progress line shows now.
    ProgressFigures progressFigures() const;

private:
    enum class Redraw { WhenDue, AtOnce };
    void drawProgressLine(Redraw redraw = Redraw::WhenDue);
    void writeLog(const LogRecord &record);

    std::vector<ListedSource> m_sources;
    const std::string m_outputFolder;
    const std::optional<std::int32_t> m_quality;
    const bool m_deleteSources;
    const ProgressLine m_progressLine;
    std::FILE *const m_errors;
    const RateLimiter::Clock m_clock;
    const std::chrono::steady_clock::time_point m_start;
    RateLimiter m_redraws;
    ProgressState m_progress;
    bool m_progressShown = false;
    bool m_nameEachFile = false;
    RunLog *m_log = nullptr;
    bool m_logFailed = false;
    int m_finished = 0;
    int m_converted = 0;
    int m_skipped = 0;
    int m_failed = 0;
    int m_filesFailed = 0;
    int m_deleted = 0;
    int m_kept = 0;
    std::map<int, LogRecord> m_pending; // converted, waiting for the deletion's outcome
    std::uint64_t m_bytesWritten = 0;
    std::uint64_t m_bytesRead = 0;
    std::uint64_t m_pixels = 0;
};
