// The trash folders' identities: mount roots by statx, the home trash by device and inode.
#include "platform/TrashFolders.h"

#include "platform/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

bool examined(int at, const char *path, int flags, struct statx &info)
{
    return ::statx(at, path, flags | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &info) == 0;
}

// A name the freedesktop Trash gives a trash at the top of a file system: .Trash, or .Trash-$uid (any
// user's: another user's trash is no source of this user's either).
bool topTrashName(std::string_view name)
{
    return name == ".Trash" || name.starts_with(".Trash-");
}

} // namespace

bool isMountRoot(int folder)
{
    struct statx self {};
    if (!examined(folder, "", AT_EMPTY_PATH, self)) return false;
    if ((self.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (self.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // An older kernel: ".." of a mount's root lies on the mount above it, and ".." of "/" is "/" itself.
    struct statx up {};
    if (!examined(folder, "..", 0, up)) return false;
    const bool sameMount =
        (self.stx_mask & up.stx_mask & STATX_MNT_ID) == 0 || self.stx_mnt_id == up.stx_mnt_id;
    const bool sameDevice = self.stx_dev_major == up.stx_dev_major && self.stx_dev_minor == up.stx_dev_minor;
    return !sameMount || !sameDevice || self.stx_ino == up.stx_ino;
}

std::optional<std::uint64_t> mountIdOf(int fd)
{
    struct statx info {};
    if (!examined(fd, "", AT_EMPTY_PATH, info) || (info.stx_mask & STATX_MNT_ID) == 0) return std::nullopt;
    return info.stx_mnt_id;
}

std::optional<std::pair<dev_t, std::uint64_t>> deviceAndMountOf(const std::string &path)
{
    struct statx info {};
    if (!examined(AT_FDCWD, path.c_str(), 0, info)) return std::nullopt;
    const std::uint64_t mount = (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : 0;
    return std::pair(makedev(info.stx_dev_major, info.stx_dev_minor), mount);
}

std::optional<std::string> mountRootWithin(std::uint64_t mountId)
{
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> table(std::fopen("/proc/self/mountinfo", "re"),
                                                                   &std::fclose);
    if (!table) return std::nullopt;
    // Each line: mount id, parent id, major:minor, root, mount point, ...; a root with a space or a
    // backslash in it is written with octal escapes, which "/" alone never needs.
    char line[8192];
    while (std::fgets(line, sizeof line, table.get()) != nullptr) {
        unsigned long long id = 0;
        char root[4096];
        if (std::sscanf(line, "%llu %*u %*s %4095s", &id, root) == 2 && id == mountId) return root;
    }
    return std::nullopt;
}

bool TrashFolders::isTrash(int parent, const char *name, ino_t inode)
{
    if (topTrashName(name)) {
        if (!m_parentIsMountRoot) m_parentIsMountRoot = isMountRoot(parent);
        if (*m_parentIsMountRoot) return true;
    }
    if (!m_homeLookedUp) {
        m_homeLookedUp = true;
        struct stat home {};
        const std::string path = homeTrashFolder();
        if (!path.empty() && ::stat(path.c_str(), &home) == 0) m_home = {{home.st_dev, home.st_ino}};
    }
    // readdir's inode is the folder's own but where a mount covers it: the home trash's own name is looked
    // at too.
    if (!m_home || (inode != 0 && inode != m_home->second && std::strcmp(name, "Trash") != 0)) return false;
    struct stat found {};
    return ::fstatat(parent, name, &found, AT_SYMLINK_NOFOLLOW) == 0 && found.st_dev == m_home->first &&
           found.st_ino == m_home->second;
}
