// The dry run: what a run would do, entry by entry, decided by the run's own rules.
#pragma once

#include "conversion/RunRequest.h"
#include "conversion/SourceDeletion.h"

#include <string>
#include <string_view>
#include <vector>

struct PlannedEntry {
    enum class Action { Write, Skip, Refuse };
    Action action = Action::Write;
    std::string_view source;   // the request's, which outlives the plan; its JPEG is jpegTargetOf(entry)
    std::string message;       // for Refuse, the failure the run would report
    int sharesJpegWith = -1;   // an earlier entry with another source that writes the same JPEG
    DeletionDecision deletion; // where the run removes its sources (Delete or Trash)
};

// Reads no source and writes nothing: the deletions are those of a run in which every file converts and
// nothing changes meanwhile.
std::vector<PlannedEntry> planConversion(const RunRequest &request);
