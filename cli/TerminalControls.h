// The run's controls for a terminal: the listed sources, the options, and reports on stderr.
#pragma once

#include "cli/Sources.h"
#include "conversion/ConversionRun.h"
#include "platform/Progress.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

class TerminalControls final : public RunControls {
public:
    enum class ProgressLine { Shown, Hidden };

    TerminalControls(std::vector<ListedSource> sources, std::string outputFolder,
                     std::optional<std::int32_t> quality, bool deleteSources, ProgressLine progressLine,
                     std::FILE *errors);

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
    void sourceKept(int index, KeptReason reason, const std::string &detail) override;

    // Prints a line of its own on stderr, clearing the progress line first.
    void report(const std::string &line);
    void clearProgressLine();

    int converted() const { return m_converted; }
    int skipped() const { return m_skipped; }
    int failed() const { return m_failed; }
    bool failureReported() const { return m_failed > 0; }
    std::uint64_t bytesWritten() const { return m_bytesWritten; }
    std::uint64_t pixels() const { return m_pixels; }

private:
    void drawProgressLine();

    std::vector<ListedSource> m_sources;
    const std::string m_outputFolder;
    const std::optional<std::int32_t> m_quality;
    const bool m_deleteSources;
    const ProgressLine m_progressLine;
    std::FILE *const m_errors;
    ProgressState m_progress;
    bool m_progressShown = false;
    int m_converted = 0;
    int m_skipped = 0;
    int m_failed = 0;
    std::uint64_t m_bytesWritten = 0;
    std::uint64_t m_pixels = 0;
};
