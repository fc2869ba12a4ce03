// inotify_init1, inotify_add_watch and inotify_rm_watch.
#include "platform/Inotify.h"

#include <sys/inotify.h>

#include <cerrno>

Descriptor startInotify()
{
    // The errno value is taken at once after the call, before anything else can overwrite it; a
    // failure leaves the descriptor empty.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return {UniqueFd(fd), fd < 0 ? errno : 0};
}

AddedWatch addWatch(int inotify, const std::string &path, std::uint32_t mask)
{
    // The same watch descriptor comes back when `path` is already watched on this inotify
    // descriptor.
    const int watch = ::inotify_add_watch(inotify, path.c_str(), mask);
    return {watch, watch < 0 ? errno : 0};
}

// Any failure of inotify_rm_watch is ignored, so callers learn nothing of it.
void removeWatch(int inotify, int watch)
{
    ::inotify_rm_watch(inotify, watch);
}
