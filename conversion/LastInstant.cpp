// A source's last checks and its removal, with the source held open, leased and set aside.
#include "conversion/LastInstant.h"

#include "conversion/RunSeams.h"
#include "platform/Descriptors.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Leases.h"
#include "platform/PagedChecksum.h"
#include "platform/Trash.h"

#include <cerrno>

namespace {

using Action = DeletionDecision::Action;

LastInstant kept(KeptReason reason, std::string detail = {})
{
    return {{Action::Keep, reason}, std::move(detail)};
}

LastInstant gone()
{
    return {{Action::Gone}, {}};
}

// The source at its last instant: its folder, its name there and that folder's set-aside folder.
struct Place {
    int folder;
    int aside;
    std::string folderPath;
    std::string name;
};

void tell(const RunSeams *seams, int entry, LastInstantStep step)
{
    if (seams && seams->step) seams->step(entry, step);
}

// A source that is to stay goes back to its name; where that cannot be (another file took the name), it
// stays set aside and the reason says where it lies.
LastInstant putBack(const Place &place, LastInstant outcome)
{
    if (moveWithoutReplacing(place.aside, place.name, place.folder) == 0) return outcome;
    const std::string slash = place.folderPath.ends_with('/') ? "" : "/";
    return kept(KeptReason::LeftAside, place.folderPath + slash + kSetAsideFolder + "/" + place.name);
}

// The file that was read, as its descriptor shows it now; where a FUSE server lost it from its old name
// (a link and an unlink in place of a rename), as its set-aside entry does.
Examination examineRead(int fd, const Place &place)
{
    const Examination itself = examine(fd);
    return itself.error == 0 ? itself : examineSetAside(place.aside, place.name, place.folder);
}

bool hashIs(int fd, const FileIdentity &identity, std::uint64_t expected)
{
    try {
        return pagedChecksumOf(fd, static_cast<std::uint64_t>(identity.size)) == expected;
    } catch (const EReadError &) {
        return false;
    }
}

// The checks once the source is set aside, in their order. `entry` is what its name held (a link itself,
// where the source was listed by a link), `fd` the file that was read, opened through it.
LastInstant checkAside(const Place &place, const Examination &entry, int fd, const EntryRecord &record,
                       const JpegAtTheEnd &jpeg, const ReadLease *lease, int index, const RunSeams *seams)
{
    const Examination moved = examineAt(place.aside, place.name.c_str(), Links::DoNotFollow);
    if (moved.error != 0 || !moved.identity.sameFile(entry.identity))
        return kept(KeptReason::ChangedSinceRead);
    if (S_ISLNK(moved.mode)) {
        const Examination target = examineSetAside(place.aside, place.name, place.folder);
        if (target.error != 0 || !target.identity.sameFile(record.readAs))
            return kept(KeptReason::ChangedSinceRead);
    }
    // The move set the change time; the size and the modification time stand as they were read.
    const Examination before = examineRead(fd, place);
    if (before.error != 0 || before.identity != record.readAs) return kept(KeptReason::ChangedSinceRead);
    tell(seams, index, LastInstantStep::SetAside);
    if (!jpeg.stillAtItsName()) return kept(KeptReason::JpegGone);
    tell(seams, index, LastInstantStep::JpegLooked);
    if (record.hashed && !hashIs(fd, before.identity, record.sourceHash))
        return kept(KeptReason::ChangedSinceRead);
    tell(seams, index, LastInstantStep::Hashed);
    const Examination after = examineRead(fd, place);
    if (after.error != 0 || !after.identity.untouchedSince(before.identity))
        return kept(KeptReason::ChangedSinceRead);
    if (lease && lease->broken()) return kept(KeptReason::OpenForWriting);
    return {{Action::Delete}, {}};
}

// Unlinks the set-aside source or moves it into the Trash under the name it was listed by.
LastInstant removeAside(const Place &place, const EntryRecord &record, SourcesAfterRun removal)
{
    if (removal == SourcesAfterRun::Trash) {
        TrashOutcome moved = moveToTrashAt(place.aside, place.name, std::string(record.entry->source()));
        if (moved.error == ENOENT) return gone();
        if (moved.error != 0) return putBack(place, kept(KeptReason::TrashFailed, std::move(moved.reason)));
        return {{Action::Delete}, {}};
    }
    const int error = removeFileAt(place.aside, place.name);
    if (error == ENOENT) return gone();
    if (error != 0) return putBack(place, kept(KeptReason::DeleteFailed, systemErrorText(error)));
    return {{Action::Delete}, {}};
}

// The source's folder and its name there, as the listing gave its path.
std::pair<std::string, std::string> folderAndName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {".", std::string(path)};
    return {std::string(path.substr(0, slash == 0 ? 1 : slash)), std::string(path.substr(slash + 1))};
}

} // namespace

AsideFolders::~AsideFolders()
{
    for (const auto &[handle, path] : m_folders) {
        if (!handle) {
            removeSetAsideFolder(path);
            continue;
        }
        if (const FolderHandle::Opened folder = handle->open(); folder.fd >= 0)
            removeSetAsideFolderAt(folder.fd);
    }
}

void AsideFolders::made(const FolderHandle *handle, const std::string &path)
{
    const std::lock_guard lock(m_mutex);
    m_folders.insert({handle, handle ? std::string() : path});
}

const FolderHandle::Opened &SourceFolders::open(const RunEntry &entry, const std::string &folderPath)
{
    const FolderHandle *handle = entry.sourceFolder();
    if (handle != m_handle || (!handle && folderPath != m_path) || m_folder.fd < 0) {
        m_aside.reset();
        m_trash.reset();
        if (handle) {
            m_folder = handle->open();
        } else {
            Descriptor opened = openFolderToChange(folderPath);
            const int fd = opened.fd.get();
            m_folder = {fd, std::move(opened.fd), opened.error};
        }
        m_handle = handle;
        m_path = folderPath;
    }
    return m_folder;
}

const SetAsideFolder &SourceFolders::aside()
{
    if (!m_aside) {
        m_aside = openSetAsideFolder(m_folder.fd);
        if (m_aside->fd) m_asides.made(m_handle, m_path);
    }
    return *m_aside;
}

const TrashOutcome &SourceFolders::trashFor(const std::string &path)
{
    if (!m_trash) m_trash = trashCanTake(path);
    return *m_trash;
}

LastInstant takeAwayNow(const EntryRecord &record, const JpegAtTheEnd &jpeg, SourceFolders &folders,
                        SourcesAfterRun removal, int entry, const RunSeams *seams)
{
    const KeptReason failure =
        removal == SourcesAfterRun::Trash ? KeptReason::TrashFailed : KeptReason::DeleteFailed;
    auto [folderPath, name] = folderAndName(record.entry->source());
    const FolderHandle::Opened &folder = folders.open(*record.entry, folderPath);
    if (folder.fd < 0)
        return folder.error == ENOENT || folder.error == ENOTDIR
                   ? gone()
                   : kept(failure, systemErrorText(folder.error));
    const Examination atName = examineAt(folder.fd, name.c_str(), Links::DoNotFollow);
    if (atName.error == ENOENT) return gone();
    // Examined before it is opened, as the listing's reading was: opening a FIFO or a device has effects.
    const bool link = atName.error == 0 && S_ISLNK(atName.mode);
    if (!(link ? examineAt(folder.fd, name.c_str(), Links::Follow) : atName).regular())
        return kept(KeptReason::ChangedSinceRead);
    const Descriptor source = openForReadingThroughAt(folder.fd, name);
    if (source.error == ENOENT) return gone();
    if (source.error == EWOULDBLOCK) return kept(KeptReason::OpenForWriting);
    const Examination opened = examine(source.fd.get());
    if (!opened.regular() || !opened.identity.untouchedSince(record.readAs) ||
        (!link && !atName.identity.sameFile(opened.identity)))
        return kept(KeptReason::ChangedSinceRead);
    if (!jpeg.readBackAsWritten) return kept(KeptReason::JpegNotAsWritten);
    tell(seams, entry, LastInstantStep::Opened);

    std::optional<ReadLease> lease;
    if (!seams || !seams->refuseLeases) lease.emplace(source.fd.get());
    if (lease && lease->outcome() == LeaseOutcome::OpenForWriting) return kept(KeptReason::OpenForWriting);
    if (lease && lease->outcome() == LeaseOutcome::Refused) lease.reset();
    tell(seams, entry, LastInstantStep::Leased);

    if (removal == SourcesAfterRun::Trash) {
        const TrashOutcome &trash = folders.trashFor(std::string(record.entry->source()));
        if (trash.error == ENOENT) return gone();
        if (trash.error != 0) return kept(failure, trash.reason);
    }
    const SetAsideFolder &aside = folders.aside();
    if (!aside.fd) return kept(failure, aside.reason);
    const Place place{folder.fd, aside.fd.get(), folderPath, name};
    if (const int error = moveWithoutReplacing(place.folder, name, place.aside); error != 0) {
        if (error == ENOENT && examineAt(place.folder, name.c_str(), Links::DoNotFollow).error == ENOENT)
            return gone();
        return kept(failure, "it cannot be set aside in " + std::string(kSetAsideFolder) + ": " +
                                 systemErrorText(error));
    }
    const LastInstant checked =
        checkAside(place, atName, source.fd.get(), record, jpeg, lease ? &*lease : nullptr, entry, seams);
    if (checked.decision.action != Action::Delete) return putBack(place, checked);
    return removeAside(place, record, removal);
}
