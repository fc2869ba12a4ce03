// The Trash folders that a folder scan leaves alone, and the mounts that a Trash lies at the top of.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// Whether the open folder `folder` is the root of a mount, as "/" is: where a file system's own .Trash and
// .Trash-$uid lie. Told by the mount, not by the device, since a bind mount of a folder shares its device.
bool isMountRoot(int folder);

// The mount that the open file `fd` lies on, as statx gives it; nothing where the system does not tell.
std::optional<std::uint64_t> mountIdOf(int fd);
// The device and the mount of the file at `path`, never through a link at it, which a bind mount of a
// folder tells apart where the device alone does not; the mount is 0 where the system does not tell it.
std::optional<std::pair<dev_t, std::uint64_t>> deviceAndMountOf(const std::string &path);

// The root of mount `mountId` inside its file system ("/" for a mount of the whole file system, "/photos"
// for a bind mount of its folder "photos"), from /proc/self/mountinfo; nothing where it cannot be read.
std::optional<std::string> mountRootWithin(std::uint64_t mountId);

// The trashes a scan does not enter: ".Trash" and ".Trash-*" in the root of a mount, and the home trash,
// by device and inode wherever it is met. One per folder read: the home trash is looked up when a first
// sub-folder asks, since it may have been made (by a --trash of this run) since the last folder was read.
class TrashFolders {
public:
    // The sub-folder `name` of the open folder `parent`, whose inode readdir gave as `inode` (0: unknown).
    bool isTrash(int parent, const char *name, ino_t inode);

private:
    std::optional<bool> m_parentIsMountRoot;
    bool m_homeLookedUp = false;
    std::optional<std::pair<dev_t, ino_t>> m_home;
};
