// Reports of the batch command on stderr: errors with the window's "." rule, a progress line, the files
// as they are done, and the log.
#include "cli/RunReport.h"

#include "jpeg/LibraryCheck.h"
#include "platform/Exceptions.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

// The exact message with the reason beside it, and the closing "." that the reason's ")" would hold off.
std::string withReason(const std::string &message, const std::string &reason)
{
    return message + " (" + reason + ").";
}

// The failure's message as the batch command shows it: a read or a write that the system failed, and a
// bitmap that is refused, say why beside the exact message.
std::string withSystemReason(const FileOutcome &outcome)
{
    try {
        if (outcome.error) std::rethrow_exception(outcome.error);
    } catch (const EWriteError &e) {
        if (e.errorCode() != 0) return withReason(outcome.message, systemErrorText(e.errorCode()));
    } catch (const EReadError &e) {
        if (e.errorCode() != 0) return withReason(outcome.message, systemErrorText(e.errorCode()));
    } catch (const EInvalidGraphic &e) {
        return withReason(outcome.message, refusalReasonText(e.reason()));
    } catch (...) {
    }
    return withClosingDot(outcome.message);
}

// A bitmap cut short converts as the window converts it, its missing rows black, as cjpeg warns of a
// "Premature end of input file": the picture may still be arriving, or be broken for good.
std::string missingRowsText(const FileOutcome &outcome)
{
    const std::string rows = std::to_string(outcome.rowsMissing);
    return "its pixel data ends early: " + rows + (outcome.rowsMissing == 1 ? " row is" : " rows are") +
           " missing, made black.";
}

// A terminal takes a redraw about ten times a second; a plain line (a log, a mail from cron) every few
// seconds says enough.
constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr std::chrono::milliseconds kPlainInterval{5000};

} // namespace

RunReport::RunReport(const RunRequest &request, ProgressLine progressLine, std::FILE *errors,
                     RateLimiter::Clock clock)
    : m_request(request), m_progressLine(progressLine), m_errors(errors), m_clock(std::move(clock)),
      m_start(m_clock()), m_redraws(progressLine == ProgressLine::Plain ? kPlainInterval : kRedrawInterval,
                                    progressLine == ProgressLine::Plain ? RateLimiter::First::AfterInterval
                                                                        : RateLimiter::First::AtOnce,
                                    m_clock)
{
}

std::string RunReport::sourceAt(int index) const
{
    return std::string(m_request.entries.at(static_cast<std::size_t>(index)).source());
}

void RunReport::started(int entries)
{
    m_total = entries;
    drawProgressLine();
}

void RunReport::fileFinished(int index, const FileOutcome &outcome, const RunSummary &soFar)
{
    m_done = soFar.converted + soFar.skipped + soFar.failed;
    m_pixels = soFar.pixels;
    m_bytesWritten = soFar.bytesWritten;
    LogRecord record{sourceAt(index), outcome.outputPath, outcome.status, 0, 0, "", false, ""};
    // Said once, after the first picture that would have gone over several threads.
    if (const auto refusal = bandGate().takeRefusal())
        report("kelvor-convert: every picture is encoded on one thread: " + *refusal + ".");
    switch (outcome.status) {
    case FileOutcome::Status::Converted: {
        if (!outcome.note.empty()) report("kelvor-convert: " + sourceAt(index) + ": " + outcome.note + ".");
        if (outcome.rowsMissing > 0)
            report("kelvor-convert: " + sourceAt(index) + ": " + missingRowsText(outcome));
        writeManifest(outcome);
        record.bytes = outcome.bytesWritten;
        record.pixels = outcome.pixels;
        record.missingRows = outcome.rowsMissing;
        if (m_nameEachFile) report("kelvor-convert: " + record.source + " -> " + outcome.outputPath);
        if (outcome.replacedJpegOf >= 0)
            report("kelvor-convert: " + record.source + ": its JPEG " + outcome.outputPath +
                   " replaced that of " + sourceAt(outcome.replacedJpegOf) + ".");
        if (removesSources(m_request.sources)) {
            // Logged once the run has decided whether the source goes; without a log nothing waits.
            if (m_log) m_pending[index] = std::move(record);
            drawProgressLine();
            return;
        }
        break;
    }
    case FileOutcome::Status::Skipped:
        if (outcome.otherFileAtName) {
            if (m_nameEachFile)
                report("kelvor-convert: " + record.source + " -> " + outcome.outputPath +
                       " (not written: " + keptReasonText(KeptReason::OtherFileAtName, {}) + ")");
            // Its source is kept, and logged with the reason once the run says so.
            if (m_log) m_pending[index] = std::move(record);
            drawProgressLine();
            return;
        }
        if (m_nameEachFile)
            report("kelvor-convert: " + record.source + " -> " + outcome.outputPath + " (skipped: exists)");
        break;
    case FileOutcome::Status::Failed:
        record.output.clear();
        record.message = withSystemReason(outcome);
        // The message alone need not name the file ("Bitmap image is not valid"), so the source leads.
        report("kelvor-convert: " + record.source + ": " + record.message);
        break;
    }
    writeLog(record);
    drawProgressLine();
}

void RunReport::folderFailed(const UnreadableFolder &folder)
{
    const std::string message = withClosingDot(unreadableFolderMessage(folder));
    report("kelvor-convert: " + folder.path + ": " + message);
    writeLog({folder.path, "", FileOutcome::Status::Failed, 0, 0, message, false, ""});
}

void RunReport::writeLog(const LogRecord &record)
{
    if (!m_log || m_logFailed) return;
    if (const int error = m_log->write(record); error != 0) failedToWrite(m_log->path(), error, m_logFailed);
}

void RunReport::writeManifestTo(AppendedFile &manifest)
{
    m_manifest = &manifest;
    m_manifestPaths.emplace(manifest.path(), m_request.outputFolder);
}

void RunReport::writeManifest(const FileOutcome &outcome)
{
    if (!m_manifest || m_manifestFailed) return;
    const int error =
        m_manifest->append(manifestLine(outcome.sha256, m_manifestPaths->of(outcome.outputPath)));
    if (error != 0) failedToWrite(m_manifest->path(), error, m_manifestFailed);
}

void RunReport::failedToWrite(const std::string &path, int error, bool &failed)
{
    // Said once; the exit status shows that the file is not whole. A write that a stop ended (EINTR) is
    // part of the stop, which is reported as such.
    failed = true;
    if (error == EINTR) return;
    report("kelvor-convert: " + path + ": " + withReason(EWriteError().message(), systemErrorText(error)));
}

void RunReport::sourceDeleted(int index)
{
    if (m_nameEachFile)
        report("kelvor-convert: " + sourceAt(index) +
               (m_request.sources == SourcesAfterRun::Trash ? ": moved to the Trash" : ": deleted"));
    if (const auto pending = m_pending.find(index); pending != m_pending.end()) {
        pending->second.deleted = true;
        writeLog(pending->second);
        m_pending.erase(pending);
    }
}

void RunReport::sourceKept(int index, KeptReason reason, const std::string &detail)
{
    const std::string why = keptReasonText(reason, detail);
    report("kelvor-convert: " + sourceAt(index) + ": kept, " + why + ".");
    logUndeleted(index, why);
}

void RunReport::sourceGone(int index)
{
    report("kelvor-convert: " + sourceAt(index) + ": already gone.");
    logUndeleted(index, "already gone");
}

void RunReport::logUndeleted(int index, const std::string &why)
{
    if (const auto pending = m_pending.find(index); pending != m_pending.end()) {
        pending->second.reason = why;
        writeLog(pending->second);
        m_pending.erase(pending);
    }
}

void RunReport::finishLog()
{
    for (const auto &[index, record] : m_pending)
        writeLog(record);
    m_pending.clear();
}

void RunReport::report(const std::string &line)
{
    clearProgressLine();
    std::fprintf(m_errors, "%s\n", line.c_str());
    std::fflush(m_errors);
    drawProgressLine(Redraw::AtOnce);
}

void RunReport::clearProgressLine()
{
    if (!m_progressShown) return;
    std::fputs("\r\033[K", m_errors);
    std::fflush(m_errors);
    m_progressShown = false;
}

double RunReport::secondsSinceStart() const
{
    return std::chrono::duration<double>(m_clock() - m_start).count();
}

ProgressFigures RunReport::progressFigures() const
{
    ProgressFigures figures;
    figures.done = m_done;
    figures.total = m_total;
    figures.pixels = m_pixels;
    figures.bytes = m_bytesWritten;
    figures.seconds = secondsSinceStart();
    // Entries finish in list order, so the next one is being converted (with -j, the oldest of those).
    if (m_done < m_total) figures.current = sourceAt(m_done);
    return figures;
}

void RunReport::drawProgressLine(Redraw redraw)
{
    if (m_progressLine == ProgressLine::Hidden || m_total == 0) return;
    if (m_progressLine == ProgressLine::Plain) {
        // A plain line is no state on screen: nothing to draw again after a report.
        if (redraw == Redraw::AtOnce || !m_redraws.allow()) return;
        std::fprintf(m_errors, "%s\n", progressLine(progressFigures(), 0).c_str());
        std::fflush(m_errors);
        return;
    }
    // A report clears the line and puts it back at once; otherwise the limiter decides.
    if (redraw == Redraw::WhenDue && !m_redraws.allow()) return;
    const std::string line = progressLine(progressFigures(), terminalWidth(fileno(m_errors)));
    std::fprintf(m_errors, "\r\033[K%s", line.c_str());
    std::fflush(m_errors);
    m_progressShown = true;
}
