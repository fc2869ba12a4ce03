// The conversion run: every listed source into the output folder, then the completion, deletion and launch.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char *kMissingInputMessage = "请补充相关信息再做转换...";
inline constexpr const char *kCompletedMessage = "转换完毕...列表将自动清空";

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

    virtual void showMessage(const std::string &text) = 0;   // the plain message box; returns once closed
    virtual void openFolder(const std::string &folder) = 0;  // the file manager; result ignored
};

// The whole run of the "转换" button. A failing file ends it with that file's exception: the files written
// before stay, nothing is deleted and the list is kept whole.
void runConversion(RunControls &controls);
