// The request of the "转换" button and what the window shows of its run.
#include "window/WindowRun.h"

#include "conversion/Quality.h"
#include "platform/qt/MessageBox.h"
#include "window/Unit1.h"

RunRequest requestFromControls(const TForm1 &form)
{
    RunRequest request;
    request.outputFolder = form.outputFolder();
    const SourceList &list = form.sourceList();
    const int count = list.count();
    request.entries.reserve(static_cast<std::size_t>(count));
    // Each entry is paired with the same folder, built once from Edit2; an empty list gives no
    // entries and a zero reserve.
    const FolderPath folder(request.outputFolder);
    for (int i = 0; i < count; ++i)
        request.entries.push_back({list.at(i), folder});
    // Rad1 checked means Recommended; anything else, including both buttons off after the reset,
    // means NotRecommended with CustomQuality.
    request.quality = resolvedQuality(form.recommendedChosen() ? Choice::Recommended : Choice::NotRecommended,
                                      CustomQuality);
    request.sources = form.deleteSourcesTicked() ? SourcesAfterRun::Delete : SourcesAfterRun::Keep;
    request.options.jobs = form.jobs();
    return request;
}

void WindowRunObserver::started(int entries)
{
    // A count equal to the bar's minimum shows an empty bar rather than Qt's busy animation.
    m_form.setProgressMax(entries);
}

void WindowRunObserver::advanced()
{
    m_form.advanceProgress();
}

void WindowRunObserver::completed()
{
    showPlainMessage(kCompletedMessage);
}
