// inotify's descriptor and its watches, each failure with its errno value.
#pragma once

#include "platform/UniqueFd.h"

#include <cstdint>
#include <string>

// A new inotify descriptor, non-blocking and close-on-exec; its events are read with readSome.
Descriptor startInotify();

// The watch descriptor of a folder added to `inotify` for the events of `mask`, or -1 with the errno
// value (ENOSPC when the system has no watch left).
struct AddedWatch {
    int watch = -1;
    int error = 0;
};
AddedWatch addWatch(int inotify, const std::string &path, std::uint32_t mask);
void removeWatch(int inotify, int watch);
