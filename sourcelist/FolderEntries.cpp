// readdir with its d_type shortcut, and an examination where the file system leaves the type unknown.
#include "sourcelist/FolderEntries.h"

#include "platform/Folders.h"
#include "platform/SetAside.h"
#include "platform/TrashFolders.h"
#include "sourcelist/BitmapName.h"

#include <optional>
#include <string_view>

namespace {

// What the entry is to a scan, or nothing when the scan has no use for it.
std::optional<FoundKind> kindOf(int folder, const dirent &entry, SubFolders subFolders)
{
    const std::string_view name = entry.d_name;
    // The set-aside folder of a deleting run is its own, never a sub-folder of the tree.
    const bool wantFolders =
        subFolders == SubFolders::Yield && name != "." && name != ".." && name != kSetAsideFolder;
    const bool bitmapName = hasBitmapName(name);
    if (!wantFolders && !bitmapName) return std::nullopt;
    unsigned char type = DT_UNKNOWN;
#ifdef _DIRENT_HAVE_D_TYPE
    type = entry.d_type;
#endif
    // d_type tells what the entry itself is, as lstat does; a walk needs that where it is unknown, the
    // window's scan only what a bitmap's name leads to.
    if (type == DT_UNKNOWN && wantFolders) {
        const Examination itself = examineAt(folder, entry.d_name, Links::DoNotFollow);
        if (itself.error == 0) type = static_cast<unsigned char>(IFTODT(itself.mode));
    }
    if (type == DT_DIR) return wantFolders ? std::optional(FoundKind::SubFolder) : std::nullopt;
    if (!bitmapName) return std::nullopt;
    // Folders are not listed, also when reached through a link. A dangling link or an entry that cannot
    // be examined is no folder, so it is listed like a file: the scan never opens what it lists, and a
    // path that does not load fails later with its own error, as a dropped path would.
    if ((type == DT_LNK || type == DT_UNKNOWN) && examineAt(folder, entry.d_name, Links::Follow).folder())
        return std::nullopt;
    return FoundKind::Bitmap;
}

} // namespace

int readFolderEntries(DIR *dir, SubFolders subFolders,
                      const std::function<void(const char *name, FoundKind kind)> &found)
{
    const int folder = folderOfStream(dir);
    TrashFolders trashes;
    for (;;) {
        const NextEntry next = nextEntry(dir);
        if (!next.entry) return next.error;
        const std::optional<FoundKind> kind = kindOf(folder, *next.entry, subFolders);
        if (!kind) continue;
        // What the user threw away is not converted again, nor trashed a second time inside the Trash; as a
        // hidden folder, it is passed over without a word.
        if (*kind == FoundKind::SubFolder && trashes.isTrash(folder, next.entry->d_name, next.entry->d_ino))
            continue;
        found(next.entry->d_name, *kind);
    }
}
