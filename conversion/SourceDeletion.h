// Which sources a completed run may delete, only those whose picture is safe in a JPEG of the run, and
// their deletion.
#pragma once

#include "conversion/KeptReason.h"
#include "conversion/NameNumbers.h"
#include "conversion/RunObserver.h"
#include "conversion/RunRequest.h"
#include "platform/Files.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RunSeams;

// What one entry of a completed run left behind, beside its entry of the run's request (which outlives the
// records): the source is found through the entry's folder handle or path, the JPEG through its folder and
// name, so that no path length stands in the way. The run keeps records only where it removes its sources.
struct EntryRecord {
    // The numbers and flags side by side: a million records hold little padding.
    const RunEntry *entry = nullptr;
    NameNumbers::Id sourceNumber = 0; // the number of the source's name in its folder
    NameNumbers::Id outputNumber = 0; // the JPEG's
    bool written = false;             // its JPEG was written by this run
    bool otherFileAtName = false;     // not written: another file at the name was not the run's
    bool complete = true;             // its pixel data were whole
    bool steady = true;               // nothing was seen to change while it was read
    bool hashed = false;              // its bytes were checksummed as they were read: sourceHash
    FileIdentity readAs;              // the source when it was opened
    std::uint64_t sourceHash = 0;     // of its bytes as they were read, where hashed
    FileIdentity writtenAs;           // the JPEG as it was renamed into place
    std::uint64_t jpegHash = 0;       // of the bytes written
};

struct DeletionDecision {
    // None: the decision of the source's first entry holds. Gone: it is gone already, neither deleted nor
    // kept by this run.
    enum class Action : std::uint8_t { Delete, Keep, None, Gone };
    Action action = Action::Keep;
    KeptReason reason = KeptReason::ChangedSinceRead;
    int overwrittenBy = -1; // the entry whose JPEG took this one's name
    int jpegOf = -1;        // for Delete: the entry whose JPEG holds the picture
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
    int gone = 0;
};

// Deletes the sources of a completed run, told to `observer` in list order, once every JPEG of the run and
// the folder entries naming them are on the disk (`flushError` 0; otherwise every source stays). Each source
// decided for deletion has its JPEG read back, past the page cache, then goes at its last instant
// (takeAwayNow), where nothing another program does can undo the checks before it goes. With more than one
// of `threads` (at most four are used), the sources are taken in list order on that many threads, each in
// its own last instant; with one, each in turn on the caller's. `root` is the run's output folder. A stop
// request ends the taking: the sources taken already complete and are told. With SourcesAfterRun::Trash a
// source that passes is moved into its Trash instead of unlinked (told to the observer as deleted).
// `seams` are a test's.
DeletionCount DeleteSourceFiles(const std::vector<EntryRecord> &records, const std::string &root,
                                int flushError, RunObserver &observer, const std::atomic<int> *stopRequest,
                                int threads = 1, SourcesAfterRun removal = SourcesAfterRun::Delete,
                                const RunSeams *seams = nullptr);
