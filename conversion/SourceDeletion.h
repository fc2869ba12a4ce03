// Which sources a completed run may delete, only those whose picture is safe in a JPEG of the run, and
// their deletion.
#pragma once

#include "conversion/KeptReason.h"
#include "conversion/RunObserver.h"
#include "platform/Files.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What one entry of a completed run left behind.
struct EntryRecord {
    std::string sourcePath;
    std::string sourceEntry; // entryKey of the source path
    bool written = false;    // its JPEG was written by this run
    FileIdentity readAs;     // the source when it was opened
    bool complete = true;    // its pixel data were whole
    std::string outputEntry;
    std::string outputPath;
    FileIdentity writtenAs; // the JPEG as it was renamed into place
};

struct DeletionDecision {
    enum class Action { Delete, Keep, None }; // None: the decision of the source's first entry holds
    Action action = Action::Keep;
    KeptReason reason = KeptReason::ChangedSinceRead;
    int overwrittenBy = -1; // the entry whose JPEG took this one's name
};

// Decides in list order, one decision per source at its first entry (a source listed twice is one source;
// its later entries get Action::None). A source is deleted when one of its entries read it whole, it is
// unchanged since (`sourceNow`), and the JPEG at that entry's name (`outputNow`) is, as it was written, this
// entry's or a later entry's made from the same file in the same state. Otherwise it is kept with the reason
// of its first entry that has one. A source that was only skipped gets Action::None: it was not converted,
// so there is nothing to decide.
std::vector<DeletionDecision>
decideDeletions(const std::vector<EntryRecord> &records,
                const std::function<std::optional<FileIdentity>(const EntryRecord &)> &sourceNow,
                const std::function<std::optional<FileIdentity>(const EntryRecord &)> &outputNow);

struct DeletionCount {
    int deleted = 0;
    int kept = 0;
};

// Deletes the sources of a completed run in list order, told to `observer`, once every JPEG of the run and
// the folder entries naming them are on the disk (`flushError` 0; otherwise every source stays). A source
// goes only while it is the very file that was read, looked at again just before it goes, and its JPEG is
// still at its name as it was written. Ends early, between two sources, on a stop request.
DeletionCount DeleteSourceFiles(const std::vector<EntryRecord> &records, int flushError,
                                RunObserver &observer, const std::atomic<int> *stopRequest);
