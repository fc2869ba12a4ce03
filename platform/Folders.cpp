// open and openat for folders, opendir, fdopendir and readdir.
#include "platform/Folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

Descriptor openFolder(const std::string &path, Links links)
{
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::Follow ? 0 : O_NOFOLLOW));
    return {UniqueFd(fd), fd < 0 ? errno : 0};
}

Descriptor openFolderAt(int parentFd, const std::string &name)
{
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return {UniqueFd(fd), fd < 0 ? errno : 0};
}

DirHandle openFolderStream(const std::string &path)
{
    return DirHandle(::opendir(path.c_str()));
}

DirHandle folderStream(int folder)
{
    // fdopendir takes the descriptor it is given, and a duplicate shares the position, so the stream
    // starts from the top.
    const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    DirHandle dir(::fdopendir(own));
    if (!dir) {
        const int error = errno;
        ::close(own);
        errno = error;
        return nullptr;
    }
    ::rewinddir(dir.get());
    return dir;
}

int folderOfStream(DIR *dir)
{
    return ::dirfd(dir);
}

NextEntry nextEntry(DIR *dir)
{
    // readdir tells its end from a failure only by errno.
    errno = 0;
    const dirent *entry = ::readdir(dir);
    return {entry, entry ? 0 : errno};
}
