// The dry run: what a run would do, entry by entry, decided by the run's own rules.
#pragma once

#include "conversion/RunRequest.h"
#include "conversion/SourceDeletion.h"

#include <functional>
#include <string>
#include <vector>

// The plan of one entry, whose JPEG is the entry's own (RunEntry::jpegPath).
struct PlannedEntry {
    // Spare: another file, not the run's to replace, is at the JPEG's name; it stays, and so does the source.
    enum class Action { Write, Skip, Refuse, Spare };
    Action action = Action::Write;
    int sharesJpegWith = -1; // an earlier entry with another source that writes the same JPEG
    std::string message;     // for Refuse, the failure the run would report
};

// Reads no source and writes nothing. Each entry is handed to `planned` as soon as it is planned, in list
// order, so that a plan of a million entries is not held; `planned` returns false to end the plan there.
// Returns the deletion's decisions, one per entry, where the run removes its sources (Delete or Trash) and
// the whole plan was made and fails no entry: those of a run in which every file converts and nothing
// changes meanwhile. Otherwise none.
std::vector<DeletionDecision>
planConversion(const RunRequest &request,
               const std::function<bool(int index, const PlannedEntry &)> &planned);
