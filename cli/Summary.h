// The batch command's closing line: what became of the files, how long it took, what was read and written.
#pragma once

#include "conversion/ConversionRun.h"

#include <cstdint>
#include <string>

struct SummaryFigures {
    int converted = 0;
    int skipped = 0;
    int failed = 0;
    double seconds = 0;
    std::uint64_t pixels = 0;
    std::uint64_t bytesRead = 0;    // the converted sources
    std::uint64_t bytesWritten = 0; // their JPEGs
    bool deletionAsked = false;     // --delete-sources: the sources deleted and kept are counted
    bool trashed = false;           // --trash: those sources went into the Trash
    int deleted = 0;
    int kept = 0;
    int gone = 0; // gone already when their turn came, neither deleted nor kept by the run
};

// "kelvor-convert: 3 converted, 0 skipped, 1 failed in 2.4 s (12.3 megapixels/s); 36.0 MB read, 8.7 MB
// written (24.2 %)", and "; 3 sources deleted, 1 kept" when the deletion was asked for ("moved to the Trash"
// for --trash; ", 1 already gone" where one was). The speed only when
// pixels were converted, the ratio only when bytes were read.
std::string summaryLine(const SummaryFigures &figures);

// The figures of a run (or of the watch's batches added up), with the folders that failed before it and
// what was asked of the sources.
SummaryFigures summaryFiguresOf(const RunSummary &summary, int foldersFailed, SourcesAfterRun sources,
                                double seconds);
