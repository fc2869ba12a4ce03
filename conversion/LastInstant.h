// The last instant of a source that a completed run takes away: the checks made where no other program can
// undo them before the source goes, and the act itself.
#pragma once

#include "conversion/SourceDeletion.h"
#include "platform/FolderHandle.h"
#include "platform/SetAside.h"
#include "platform/Trash.h"
#include "platform/UniqueFd.h"

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

struct RunSeams;

// The folders a set-aside folder was made in, by their handle, or by their path where they have none; each
// set-aside folder is removed where empty once every source of the run has had its last instant.
class AsideFolders {
public:
    AsideFolders() = default;
    ~AsideFolders();
    AsideFolders(const AsideFolders &) = delete;
    AsideFolders &operator=(const AsideFolders &) = delete;

    void made(const FolderHandle *handle, const std::string &path);

private:
    std::mutex m_mutex;
    std::set<std::pair<const FolderHandle *, std::string>> m_folders;
};

// The folders of the sources, each opened once for the sources that follow into it: through the folder
// handle of the listing where there is one, else by its path. A set-aside folder is made in a folder at its
// first source that gets that far. One per thread of the deletion.
class SourceFolders {
public:
    explicit SourceFolders(AsideFolders &asides) : m_asides(asides) {}
    SourceFolders(const SourceFolders &) = delete;
    SourceFolders &operator=(const SourceFolders &) = delete;

    // The folder of the entry's source (held open): its descriptor, or -1 and the errno value of why.
    const FolderHandle::Opened &open(const RunEntry &entry, const std::string &folderPath);
    // The set-aside folder of the folder opened last.
    const SetAsideFolder &aside();
    // Whether a Trash can take the source at `path` in the folder opened last (told once per folder): a
    // source is set aside only where its Trash is there for it, so that one the Trash refuses stays put.
    const TrashOutcome &trashFor(const std::string &path);

private:
    AsideFolders &m_asides;
    const FolderHandle *m_handle = nullptr;
    std::string m_path;
    FolderHandle::Opened m_folder;
    std::optional<SetAsideFolder> m_aside;
    std::optional<TrashOutcome> m_trash;
};

// What the last instant knows of the source's JPEG: whether it read back as written, and a look at its name
// now (true while the file there is the one written and read back).
struct JpegAtTheEnd {
    bool readBackAsWritten = false;
    std::function<bool()> stillAtItsName;
};

struct LastInstant {
    DeletionDecision decision;
    std::string detail; // for the reasons that have one, but Overwritten
};

// Takes the source of `record` away (SourcesAfterRun::Delete or Trash), keeping it with the reason of the
// first of these checks that fails, in this order: it is the file that was read, at its name; no process
// holds it open for writing, and none can open it so until it is gone (a read lease; where the disk has
// none, its descriptor's fstat before and after its checksum says whether it was written); it is set aside
// under its own name in a folder of the user's own, and what lies there is the file that was read; its JPEG
// is at its name as it was written and read back; its bytes are still those that were read. A source kept
// after it was set aside is put back. `entry` and `seams` are for a test's steps.
LastInstant takeAwayNow(const EntryRecord &record, const JpegAtTheEnd &jpeg, SourceFolders &folders,
                        SourcesAfterRun removal, int entry, const RunSeams *seams);
