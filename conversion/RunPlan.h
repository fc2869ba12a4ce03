// The dry run: what a run would do, entry by entry, decided by the run's own rules.
#pragma once

#include "conversion/RunRequest.h"
#include "conversion/SourceDeletion.h"

#include <string>
#include <vector>

// The plan of the request's entry at the same index; its JPEG is jpegTargetOf(entry).
struct PlannedEntry {
    enum class Action { Write, Skip, Refuse };
    Action action = Action::Write;
    int sharesJpegWith = -1;   // an earlier entry with another source that writes the same JPEG
    DeletionDecision deletion; // where the run removes its sources (Delete or Trash)
    std::string message;       // for Refuse, the failure the run would report
};

// Reads no source and writes nothing: the deletions are those of a run in which every file converts and
// nothing changes meanwhile.
std::vector<PlannedEntry> planConversion(const RunRequest &request);
