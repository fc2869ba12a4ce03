// A file taken out of other programs' reach for the last checks before it is deleted: moved, under its own
// name, into a folder of the user's own beside it, and put back from there when it is to stay.
#pragma once

#include "platform/Files.h"
#include "platform/UniqueFd.h"

#include <string>

// The folder a source is set aside in, inside the source's own folder. A run cut off between the move and
// the deletion leaves the source there; the next scan of the folder puts it back.
inline constexpr const char *kSetAsideFolder = ".kelvor-deleting";

// The set-aside folder of an open folder, made with mode 0700 where missing, or why it cannot be had.
struct SetAsideFolder {
    UniqueFd fd;
    int error = 0;
    std::string reason; // the system's text for `error`, or a reason of our own
};
// Takes only a folder of this user's that others cannot enter, never through a link: a folder another user
// put there must not receive this user's files.
SetAsideFolder openSetAsideFolder(int folderFd);
// Removes the set-aside folder of the folder at `folderPath` where it is empty.
void removeSetAsideFolder(const std::string &folderPath);
// The same for the open folder `folderFd`.
void removeSetAsideFolderAt(int folderFd);

// Moves the entry `name` of `fromFd` to the same name in `toFd`, never over an entry there (EEXIST):
// renameat2 with RENAME_NOREPLACE, or where the file system has no such rename (EINVAL) a hard link and the
// removal of the old name, the link's target being looked at once more just before that removal. 0, or the
// errno value of the step that failed; EINVAL or EPERM where neither can be had.
int moveWithoutReplacing(int fromFd, const std::string &name, int toFd);

// What the set-aside entry `name` of `asideFd` leads to, as its name in `folderFd`, the folder it was set
// aside from, led there: the entry itself, or for a link what its text names from that folder (a relative
// link set aside points nowhere from the set-aside folder).
Examination examineSetAside(int asideFd, const std::string &name, int folderFd);

// Puts back, under its own name, whatever a run cut off left in the set-aside folder of `folderFd` (never
// over a file that took a name meanwhile) and removes the folder where it is then empty. A scan calls it
// before it reads the folder, so that a source set aside is listed as it was.
void putBackWhatWasSetAside(int folderFd);
