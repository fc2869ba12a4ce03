// Which sources a completed run may delete: only those whose picture is safe in a JPEG of the run.
#pragma once

#include "platform/Files.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The run's listed sources as they were before anything was written, so that no JPEG replaces one of them.
class ListedSources {
public:
    explicit ListedSources(const std::vector<std::string> &paths);

    // The first listed source that a JPEG written at this folder entry would destroy: the entry itself, or
    // the file at it (`atName` as it is, `followed` through a link) when that is a listed source's file.
    std::optional<int> destroyedBy(const std::string &outputEntry, const std::optional<FileIdentity> &atName,
                                   const std::optional<FileIdentity> &followed) const;

    const std::string &entryOf(int index) const { return m_entries[static_cast<std::size_t>(index)]; }

private:
    std::vector<std::string> m_entries; // entryKey of each source path
    std::vector<std::optional<FileIdentity>> m_files;
};

// Why a source stays.
enum class KeptReason {
    PixelDataEndedEarly, // it may still be arriving
    ChangedSinceRead,    // replaced, resized or modified since it was read
    Overwritten,         // a later source of the run wrote its JPEG's name
    JpegGone,            // its JPEG is no longer at its name as it was written
    FlushFailed,         // the JPEGs could not be flushed to the disk
    DeleteFailed,        // the system refused to remove it
};

// The text a report gives for a reason ("its JPEG is gone"); `detail` names the overwriting source or gives
// the system's reason.
std::string keptReasonText(KeptReason reason, const std::string &detail);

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
