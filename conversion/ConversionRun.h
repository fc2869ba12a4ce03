// The conversion run: every listed source into the output folder, then the completion, deletion and launch.
#pragma once

#include "conversion/SourceDeletion.h"
#include "platform/OutputOptions.h"

#include <atomic>
#include <cstdint>
#include <exception>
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
    std::uint64_t bytesRead = 0; // of the source
    int replacedJpegOf = -1;     // an earlier entry with another source whose JPEG this one replaced
    std::string message;         // the failure's message, without the closing "."
    std::string note;            // what of the output options could not be kept
    std::exception_ptr error;    // the failure itself, for reports that add the system's reason
};

// What a run reads and changes: the main window's controls, or the batch command's stand-ins for them.
class RunControls {
public:
    virtual ~RunControls() = default;

    // The source list.
    virtual int sourceCount() const = 0;
    virtual std::string sourceAt(int index) const = 0; // EStringListError outside 0..count-1
    virtual void emptySources() = 0;

    virtual std::string outputFolder() const = 0;
    virtual bool recommendedChosen() const = 0;     // quality 100 rather than customQuality()
    virtual std::int32_t customQuality() const = 0; // the custom compression ratio
    virtual bool deleteSourcesTicked() const = 0;   // delete the sources after a completed run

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
    // The deletion of a completed run, once per source at its first entry. The window keeps a source
    // silently, as it ignores a failed deletion.
    virtual void sourceDeleted(int index) { static_cast<void>(index); }
    virtual void sourceKept(int index, KeptReason reason, const std::string &detail)
    {
        static_cast<void>(index);
        static_cast<void>(reason);
        static_cast<void>(detail);
    }
};

enum class OnFailure { Stop, KeepGoing };
enum class ExistingOutput { Overwrite, Keep };

// Files encoded at once, at most: beyond the processors any machine has, and small enough that the window
// of streams held ahead of the writes cannot overflow.
inline constexpr int kMaxJobs = 256;

// How the batch command runs; the defaults are the run of the "转换" button.
struct RunOptions {
    int jobs = 1;                                        // files encoded at once; writes stay in list order
    OnFailure onFailure = OnFailure::Stop;               // KeepGoing: report each failure and go on
    ExistingOutput existing = ExistingOutput::Overwrite; // Keep: a source whose JPEG exists is skipped
    const std::atomic<int> *stopRequest = nullptr;       // non-zero: stop between steps (a signal number)
    OutputOptions output = {};                           // all off: the window's stream, byte for byte
};

struct RunSummary {
    enum class End { MissingInput, Completed, Failed, Interrupted };
    End end = End::MissingInput;
    int converted = 0;
    int skipped = 0;
    int failed = 0;
    std::uint64_t bytesWritten = 0;
    std::uint64_t pixels = 0;
    // What ended a failed run: the failing entry's exception (OnFailure::Stop), the first failure
    // (KeepGoing), or a failure of the run itself; `failedIndex` is its entry, -1 for the run's own.
    std::exception_ptr failure;
    int failedIndex = -1;
    // The sources of the run (a source listed twice counts once) and what became of them.
    int sources = 0;
    int deleted = 0;
    int kept = 0;
};

// The whole run of the "转换" button. It never throws: a failing file (with OnFailure::Stop) ends it with
// that file's exception in the summary, the files written before stay, nothing is deleted and the list is
// kept whole. A run that does not complete (a failure kept going past, a stop request) shows no message,
// deletes nothing and keeps the list. Every JPEG appears at its name only once complete, and never replaces
// a listed source.
RunSummary runConversion(RunControls &controls, const RunOptions &options = {});

// What a run would do, entry by entry, decided by the rules of the run itself but without reading a source
// or writing anything: the deletions are those of a run in which every file converts and nothing changes.
struct PlannedEntry {
    enum class Action { Write, Skip, Refuse };
    Action action = Action::Write;
    std::string source;
    std::string outputPath;
    std::string message;       // for Refuse, the failure the run would report
    int sharesJpegWith = -1;   // an earlier entry with another source that writes the same JPEG
    DeletionDecision deletion; // with deleteSourcesTicked()
};
std::vector<PlannedEntry> planConversion(const RunControls &controls, const RunOptions &options = {});
