// Reports of the batch command on stderr: errors with the window's "." rule, and a progress line.
#include "cli/TerminalControls.h"

#include "platform/Exceptions.h"

namespace {

// A write that ran out of room says why, beside the exact message.
std::string withSystemReason(const FileOutcome &outcome)
{
    // The stored exception is rethrown only to test its type. Only an EWriteError with a nonzero
    // code gains the system's text in brackets. Any other exception, or none, leaves the message
    // unchanged.
    try {
        if (outcome.error) std::rethrow_exception(outcome.error);
    } catch (const EWriteError &e) {
        if (e.errorCode() != 0) return outcome.message + " (" + systemErrorText(e.errorCode()) + ")";
    } catch (...) {
    }
    return outcome.message;
}

} // namespace

// The source list is moved in. Every report and every progress draw goes to `errors`.
TerminalControls::TerminalControls(std::vector<ListedSource> sources, std::string outputFolder,
                                   std::optional<std::int32_t> quality, bool deleteSources,
                                   ProgressLine progressLine, std::FILE *errors)
    : m_sources(std::move(sources)), m_outputFolder(std::move(outputFolder)), m_quality(quality),
      m_deleteSources(deleteSources), m_progressLine(progressLine), m_errors(errors)
{
}

std::string TerminalControls::sourceAt(int index) const
{
    // An index outside 0 to sourceCount() - 1 throws EStringListError, which includes any index
    // once emptySources() has cleared the list.
    if (index < 0 || index >= sourceCount()) throw EStringListError(index);
    return m_sources[static_cast<std::size_t>(index)].path;
}

std::string TerminalControls::outputFolderAt(int index) const
{
    if (index < 0 || index >= sourceCount()) throw EStringListError(index);
    return m_sources[static_cast<std::size_t>(index)].outputFolder;
}

void TerminalControls::setProgressMax(int max)
{
    // Each change of the maximum or the position redraws the line at once.
    m_progress.setMax(max);
    drawProgressLine();
}

void TerminalControls::setProgressPosition(int position)
{
    m_progress.setPosition(position);
    drawProgressLine();
}

void TerminalControls::fileFinished(int index, const FileOutcome &outcome)
{
    // Only a converted file adds bytes and pixels, and only a failure prints a line.
    switch (outcome.status) {
    case FileOutcome::Status::Converted:
        ++m_converted;
        m_bytesWritten += outcome.bytesWritten;
        m_pixels += outcome.pixels;
        break;
    case FileOutcome::Status::Skipped:
        ++m_skipped;
        break;
    case FileOutcome::Status::Failed:
        ++m_failed;
        // The message alone need not name the file ("Bitmap image is not valid"), so the source leads.
        report("kelvor-convert: " + sourceAt(index) + ": " + withClosingDot(withSystemReason(outcome)));
        break;
    }
}

void TerminalControls::sourceKept(int index, KeptReason reason, const std::string &detail)
{
    report("kelvor-convert: " + sourceAt(index) + ": kept, " + keptReasonText(reason, detail) + ".");
}

void TerminalControls::report(const std::string &line)
{
    // The progress line is cleared first so the report does not start in the middle of it. It is
    // drawn again afterwards so it reappears below.
    clearProgressLine();
    std::fprintf(m_errors, "%s\n", line.c_str());
    std::fflush(m_errors);
    drawProgressLine();
}

void TerminalControls::clearProgressLine()
{
    if (!m_progressShown) return;
    // Carriage return plus erase-to-end-of-line blanks the line in place. It is skipped when
    // nothing is shown, so a stream that never showed a progress line gets no escape codes.
    std::fputs("\r\033[K", m_errors);
    std::fflush(m_errors);
    m_progressShown = false;
}

void TerminalControls::drawProgressLine()
{
    // Drawn only in Shown mode and once a maximum is set. With position 3 and maximum 10, the line
    // reads "kelvor-convert: 3/10". It has no newline, so the next report must clear it first.
    if (m_progressLine != ProgressLine::Shown || m_progress.max() == 0) return;
    std::fprintf(m_errors, "\r\033[Kkelvor-convert: %d/%d", m_progress.position(), m_progress.max());
    std::fflush(m_errors);
    // Marks that the next report has to clear this line.
    m_progressShown = true;
}
