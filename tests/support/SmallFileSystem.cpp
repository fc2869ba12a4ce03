// Mounts and unmounts the test's tmpfs.
#include "tests/support/SmallFileSystem.h"

#include <sys/mount.h>

SmallFileSystem::SmallFileSystem(std::size_t bytes)
{
    // mode=0777 makes the mount's root writable by every user.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    // Without the right to mount, m_mounted stays false and the folder stays an ordinary temporary
    // folder.
    m_mounted =
        ::mount("tmpfs", m_folder.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    // MNT_DETACH unmounts even with files still open, and it runs before m_folder's destructor
    // removes the folder.
    if (m_mounted) ::umount2(m_folder.path().c_str(), MNT_DETACH);
}
