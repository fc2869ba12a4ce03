// The conversion run: every entry of a request into its JPEG, in list order, then the deletion of the
// sources whose pictures are safe.
#pragma once

#include "conversion/RunObserver.h"
#include "conversion/RunRequest.h"

#include <cstdint>
#include <exception>

// The run's one tally, for every report.
struct RunSummary {
    enum class End { MissingInput, Completed, Failed, Interrupted };
    End end = End::MissingInput;
    int converted = 0;
    int skipped = 0;
    int failed = 0;
    std::uint64_t bytesRead = 0; // of the converted sources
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
    int gone = 0; // already gone when their turn came
};

// The whole run. It never throws. Without entries or without an output folder it does nothing at all
// (End::MissingInput). A failing file (with OnFailure::Stop) ends it with that file's exception in the
// summary: the files written before stay, nothing is deleted. A run that does not complete (a failure kept
// going past, a stop request) tells no completion and deletes nothing. Every JPEG appears at its name only
// once complete, and never replaces a listed source.
RunSummary runConversion(const RunRequest &request, RunObserver &observer);
