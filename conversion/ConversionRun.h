// The conversion run: every listed source into the output folder, then the completion, deletion and launch.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char *kMissingInputMessage = "请补充相关信息再做转换...";
inline constexpr const char *kCompletedMessage = "转换完毕...列表将自动清空";

// What became of one entry; reported in list order, on the thread that runs the run.
struct FileOutcome {
    enum class Status { Converted, Skipped, Failed };
    Status status = Status::Converted;
    std::string outputPath;
    std::uint64_t bytesWritten = 0;
    std::uint64_t pixels = 0;
    std::string message; // the failure's message, without the closing "."
};

// What a run reads and changes: the window's controls, or the batch command's stand-ins for them.
class RunControls {
public:
    virtual ~RunControls() = default;

    // The source list.
    virtual int sourceCount() const = 0;
    virtual std::string sourceAt(int index) const = 0; // EStringListError outside 0..count-1
    virtual void emptySources() = 0;

    virtual std::string outputFolder() const = 0;   // Edit2
    virtual bool recommendedChosen() const = 0;     // Rad1
    virtual std::int32_t customQuality() const = 0; // CustomQuality
    virtual bool deleteSourcesTicked() const = 0;   // Che

    // The progress bar; an implementation keeps the rule of ProgressState and shows each change at once.
    virtual int progressPosition() const = 0;
    virtual void setProgressMax(int max) = 0;
    virtual void setProgressPosition(int position) = 0;

    virtual void showMessage(const std::string &text) = 0;  // the plain message box; returns once closed
    virtual void openFolder(const std::string &folder) = 0; // the file manager; result ignored

    // The batch command's additions; the window keeps the defaults.
    // The folder entry `index` is written into: outputFolder() itself, or a folder below it, which the run
    // creates as needed (a recursive scan keeps the source tree).
    virtual std::string outputFolderAt(int index) const
    {
        static_cast<void>(index);
        return outputFolder();
    }
    virtual void fileFinished(int index, const FileOutcome &outcome)
    {
        static_cast<void>(index);
        static_cast<void>(outcome);
    }
};

enum class OnFailure { Stop, KeepGoing };
enum class ExistingOutput { Overwrite, Keep };

// How the batch command runs; the defaults are the run of the "转换" button.
struct RunOptions {
    int jobs = 1;                                        // files encoded at once; writes stay in list order
    OnFailure onFailure = OnFailure::Stop;               // KeepGoing: report each failure and go on
    ExistingOutput existing = ExistingOutput::Overwrite; // Keep: a source whose JPEG exists is skipped
    const std::atomic<int> *stopRequest = nullptr;       // non-zero: stop between steps (a signal number)
};

struct RunSummary {
    enum class End { MissingInput, Completed, Failed, Interrupted };
    End end = End::MissingInput;
    int converted = 0;
    int skipped = 0;
    int failed = 0;
    std::uint64_t bytesWritten = 0;
    std::uint64_t pixels = 0;
};

// The whole run of the "转换" button. With OnFailure::Stop a failing file ends it with that file's exception:
// the files written before stay, nothing is deleted and the list is kept whole. A run that does not complete
// (a failure kept going past, a stop request) shows no message, deletes nothing and keeps the list.
RunSummary runConversion(RunControls &controls, const RunOptions &options = {});

// Which sources a completed run may delete, entry by entry. `sources[i]` names entry i's source file and
// `outputs[i]` the JPEG file it wrote (none when it was skipped), each as a key that is equal for the same
// file. A source is kept when a later entry with another source overwrote its JPEG, or when it is itself
// one of the run's JPEGs; the same source listed twice owns the JPEG both entries wrote.
std::vector<bool> sourcesToDelete(const std::vector<std::string> &sources,
                                  const std::vector<std::optional<std::string>> &outputs);
