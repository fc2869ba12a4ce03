// A stand-in for the window around a run: controls the request is read from, a bar kept by the real
// progress rule, and a record of everything the run tells, in order.
#pragma once

#include "conversion/ConversionRun.h"
#include "conversion/Quality.h"
#include "platform/Exceptions.h"
#include "platform/Progress.h"
#include "tests/support/TempDir.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

inline constexpr const char *kMissingInputMessage = "请补充相关信息再做转换...";
inline constexpr const char *kCompletedMessage = "转换完毕...列表将自动清空";

class RunRecorder : public RunObserver {
public:
    std::vector<std::string> list;
    std::string folder;
    bool rad1 = true;
    std::int32_t custom = 100;
    bool che = false;
    ProgressState bar;

    // "max N", "position N (J written)", "message TEXT" (the completion, as the window shows it).
    std::vector<std::string> calls;
    std::function<void()> onCompleted;
    std::function<void(int, const FileOutcome &)> onFinished;
    std::vector<FileOutcome> outcomes;
    std::vector<int> deleted;                     // entries whose source went
    std::vector<std::pair<int, KeptReason>> kept; // entries whose source stayed, and why
    std::vector<std::string> keptDetails;
    std::vector<int> gone; // entries whose source was gone already
    std::function<void(int)> onDeleted;

    // The folder entry `index` writes into: the output folder, as in the window.
    virtual std::string outputFolderAt(int index) const
    {
        static_cast<void>(index);
        return folder;
    }

    // The request the window makes of these controls.
    RunRequest request(const RunOptions &options = {}) const
    {
        RunRequest made;
        for (std::size_t i = 0; i < list.size(); ++i)
            made.entries.push_back({list[i], outputFolderAt(static_cast<int>(i))});
        made.outputFolder = folder;
        made.quality = resolvedQuality(rad1 ? Choice::Recommended : Choice::NotRecommended, custom);
        made.sources = che ? SourcesAfterRun::Delete : SourcesAfterRun::Keep;
        made.options = options;
        return made;
    }

    void started(int entries) override
    {
        bar.setMax(entries);
        calls.push_back("max " + std::to_string(entries));
    }
    void advanced() override
    {
        bar.setPosition(bar.position() + 1);
        calls.push_back("position " + std::to_string(bar.position()) + " (" +
                        std::to_string(jpegsInFolder()) + " written)");
    }
    void completed() override
    {
        calls.push_back(std::string("message ") + kCompletedMessage);
        if (onCompleted) onCompleted();
    }
    void fileFinished(int index, const FileOutcome &outcome, const RunSummary &) override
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
    void sourceGone(int index) override { gone.push_back(index); }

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

// The run of the "转换" button over the recorder's controls, and what the window does around it: the
// message when input is missing; the list emptied and the folder opened after a completed run.
inline RunSummary runConversion(RunRecorder &recorder, const RunOptions &options = {})
{
    const RunSummary summary = runConversion(recorder.request(options), recorder);
    if (summary.end == RunSummary::End::MissingInput)
        recorder.calls.push_back(std::string("message ") + kMissingInputMessage);
    if (summary.end == RunSummary::End::Completed) {
        recorder.list.clear();
        recorder.calls.push_back("empty");
        recorder.calls.push_back("open " + recorder.folder);
    }
    return summary;
}

// Runs as the window's handler does: a failure that ended the run is rethrown.
inline RunSummary runRethrowing(RunRecorder &recorder, const RunOptions &options = {})
{
    const RunSummary summary = runConversion(recorder, options);
    if (summary.failure) std::rethrow_exception(summary.failure);
    return summary;
}
