// The window's side of the conversion run: the request read from the controls, and the bar and boxes
// that show it.
#pragma once

#include "conversion/ConversionRun.h"

class TForm1;

inline constexpr const char *kMissingInputMessage = "请补充相关信息再做转换...";
inline constexpr const char *kCompletedMessage = "转换完毕...列表将自动清空";

// The list with Edit2 as every entry's folder, the resolved quality, Che, and the window's jobs.
RunRequest requestFromControls(const TForm1 &form);

// Sets Pro's Max to the number of entries and advances it one step at a time, each step painted at once
// (the run holds the UI thread); shows the completion message, whose closing the deletion waits for.
class WindowRunObserver final : public RunObserver {
public:
    explicit WindowRunObserver(TForm1 &form) : m_form(form) {}
    void started(int entries) override;
    void advanced() override;
    void completed() override;

private:
    TForm1 &m_form;
};
