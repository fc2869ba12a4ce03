// A RunControls that records every call of a run, in order, with a real progress rule behind it.
#pragma once

#include "conversion/ConversionRun.h"
#include "platform/Exceptions.h"
#include "platform/Progress.h"
#include "tests/support/TempDir.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class RunRecorder : public RunControls {
public:
    std::vector<std::string> list;
    std::string folder;
    bool rad1 = true;
    std::int32_t custom = 100;
    bool che = false;
    ProgressState bar;

    // "max N", "position N (J written)", "message TEXT", "empty", "open FOLDER", "finished I STATUS".
    std::vector<std::string> calls;
    std::function<void(const std::string &)> onMessage;
    std::function<void(int, const FileOutcome &)> onFinished;
    std::vector<FileOutcome> outcomes;
    std::vector<int> deleted;                     // entries whose source went
    std::vector<std::pair<int, KeptReason>> kept; // entries whose source stayed, and why
    std::vector<std::string> keptDetails;
    std::function<void(int)> onDeleted;

    int sourceCount() const override { return static_cast<int>(list.size()); }
    std::string sourceAt(int index) const override
    {
        if (index < 0 || index >= sourceCount()) throw EStringListError(index);
        return list[static_cast<std::size_t>(index)];
    }
    void emptySources() override
    {
        list.clear();
        calls.push_back("empty");
    }
    std::string outputFolder() const override { return folder; }
    bool recommendedChosen() const override { return rad1; }
    std::int32_t customQuality() const override { return custom; }
    bool deleteSourcesTicked() const override { return che; }
    int progressPosition() const override { return bar.position(); }
    void setProgressMax(int max) override
    {
        bar.setMax(max);
        calls.push_back("max " + std::to_string(max));
    }
    void setProgressPosition(int position) override
    {
        bar.setPosition(position);
        calls.push_back("position " + std::to_string(bar.position()) + " (" +
                        std::to_string(jpegsInFolder()) + " written)");
    }
    void showMessage(const std::string &text) override
    {
        calls.push_back("message " + text);
        if (onMessage) onMessage(text);
    }
    void openFolder(const std::string &openedFolder) override { calls.push_back("open " + openedFolder); }
    void fileFinished(int index, const FileOutcome &outcome) override
    {
        outcomes.push_back(outcome);
        if (onFinished) onFinished(index, outcome);
    }

    void sourceDeleted(int index) override
    {
        deleted.push_back(index);
        if (onDeleted) onDeleted(index);
    }
    void sourceKept(int index, KeptReason reason, const std::string &detail) override
    {
        kept.emplace_back(index, reason);
        keptDetails.push_back(detail);
    }

    // The JPEG files in the output folder now: shows whether an advance came before its file's write.
    int jpegsInFolder() const
    {
        std::error_code ignored;
        int count = 0;
        for (const auto &entry : std::filesystem::directory_iterator(folder, ignored))
            count += entry.path().extension() == ".jpg" && entry.is_regular_file(ignored) ? 1 : 0;
        return count;
    }
};

// Runs as the window's handler does: a failure that ended the run is rethrown.
inline RunSummary runRethrowing(RunControls &controls, const RunOptions &options = {})
{
    const RunSummary summary = runConversion(controls, options);
    if (summary.failure) std::rethrow_exception(summary.failure);
    return summary;
}
