// The closing line, in the sizes and times of cli/Readable.
#include "cli/Summary.h"

#include "cli/Readable.h"

#include <cstdio>

// Builds the line in pieces: the counts and duration always, then the speed, the byte ratio and
// the deletion part each only when its condition holds.
std::string summaryLine(const SummaryFigures &figures)
{
    std::string line = "kelvor-convert: " + std::to_string(figures.converted) + " converted, " +
                       std::to_string(figures.skipped) + " skipped, " + std::to_string(figures.failed) +
                       " failed in " + readableDuration(figures.seconds);
    // Each bracketed figure goes through this buffer; snprintf cuts off at 64 bytes rather than
    // writing past it.
    char text[64];
    // Both guards keep the division away from zero; for example, 12,300,000 pixels over 1.0 s
    // gives " (12.3 megapixels/s)".
    if (figures.pixels > 0 && figures.seconds > 0) {
        std::snprintf(text, sizeof text, " (%.1f megapixels/s)",
                      static_cast<double>(figures.pixels) / 1e6 / figures.seconds);
        line += text;
    }
    line +=
        "; " + readableSize(figures.bytesRead) + " read, " + readableSize(figures.bytesWritten) + " written";
    // Without bytes read there is no ratio to divide by. With 36.0 MB read and 8.7 MB written, the
    // figure is 8.7 / 36.0 × 100 = 24.2, and %% prints the percent sign.
    if (figures.bytesRead > 0) {
        std::snprintf(text, sizeof text, " (%.1f %%)",
                      100.0 * static_cast<double>(figures.bytesWritten) /
                          static_cast<double>(figures.bytesRead));
        line += text;
    }
    if (figures.deletionAsked) {
        // The trailing space in both word forms lets the verb follow directly.
        line += "; " + counted(static_cast<std::uint64_t>(figures.deleted), "source ", "sources ") +
                (figures.trashed ? "moved to the Trash, " : "deleted, ") + std::to_string(figures.kept) +
                " kept";
        if (figures.gone > 0) line += ", " + std::to_string(figures.gone) + " already gone";
    }
    return line;
}

SummaryFigures summaryFiguresOf(const RunSummary &summary, int foldersFailed, SourcesAfterRun sources,
                                double seconds)
{
    SummaryFigures figures;
    figures.converted = summary.converted;
    figures.skipped = summary.skipped;
    // Folders that could not be read count as failures alongside the files.
    figures.failed = summary.failed + foldersFailed;
    figures.seconds = seconds;
    figures.pixels = summary.pixels;
    figures.bytesRead = summary.bytesRead;
    figures.bytesWritten = summary.bytesWritten;
    // Any removal of the sources turns the deletion part on; only Trash changes its wording to
    // "moved to the Trash".
    figures.deletionAsked = removesSources(sources);
    figures.trashed = sources == SourcesAfterRun::Trash;
    figures.deleted = summary.deleted;
    figures.kept = summary.kept;
    figures.gone = summary.gone;
    return figures;
}
