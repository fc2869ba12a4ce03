// Moves a file into the freedesktop Trash of its volume, with the .trashinfo that lets a file manager or
// `gio trash --restore` put it back. A rename only: a file is never copied across file systems.
#pragma once

#include <string>

struct TrashOutcome {
    int error = 0;         // 0 when moved; ENOENT when the file was gone; else the errno of the failed step
    std::string reason;    // for a failure: the step that failed, its path and the system's reason
    std::string trashedAs; // when moved: where the file lies now, in the Trash's files/ folder
};

// The user's home trash: $XDG_DATA_HOME/Trash where XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/Trash (HOME from the password database where it is unset).
std::string homeTrashFolder();

// Moves the entry at `path` (a link is moved as the link, as unlink would remove it) into the Trash that
// the freedesktop Trash rules give it: the home trash when it lies on the home trash's file system; else,
// at the top of its own file system, $topdir/.Trash/$uid where $topdir/.Trash is a folder with the sticky
// bit and no link, or $topdir/.Trash-$uid. Missing trash folders are made with mode 0700. The .trashinfo
// is written first, under a name no other entry of that Trash has, then the file is renamed into files/;
// when the rename fails the .trashinfo is removed again and the file stays where it was.
TrashOutcome moveToTrash(const std::string &path, const std::string &homeTrash = homeTrashFolder());
// The same for the file that is now the entry `currentName` of the open folder `folderFd` (a name it was
// set aside under): the Trash takes it as the file at `path`, which the .trashinfo records and whose name
// it gets there.
TrashOutcome moveToTrashAt(int folderFd, const std::string &currentName, const std::string &path,
                           const std::string &homeTrash = homeTrashFolder());

// Whether the Trash that moveToTrash would choose for the file at `path` can be had, made where missing,
// with its files/ and info/: 0, or the failure moveToTrash would give before its .trashinfo.
TrashOutcome trashCanTake(const std::string &path, const std::string &homeTrash = homeTrashFolder());

// The .trashinfo's Path= value: every byte but letters, digits, "-._~" and "/" as %XX (RFC 2396).
std::string trashInfoPath(const std::string &path);
