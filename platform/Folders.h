// Folders opened by their path or inside another, and read entry by entry.
#pragma once

#include "platform/Files.h"
#include "platform/UniqueFd.h"

#include <dirent.h>

#include <string>

// Opens the folder at `path` for reading its entries; with Links::DoNotFollow not through a link at the
// name, which is then no folder (ENOTDIR), as a walk that does not follow links needs.
Descriptor openFolder(const std::string &path, Links links);
// Opens the folder at `path`, following links, to make, rename and remove entries through the descriptor;
// it need not be readable (O_PATH).
Descriptor openFolderToChange(const std::string &path);
// Opens the folder `name` of an open folder for reading its entries, never through a link: a folder
// swapped for a link since it was read is not entered.
Descriptor openFolderAt(int parentFd, const std::string &name);

// A directory stream, or the errno value of why none was made.
struct FolderStream {
    DirHandle dir;
    int error = 0;
};
// A stream over the folder at `path`.
FolderStream openFolderStream(const std::string &path);
// A stream of its own over the open folder `folder` (which stays open), from its first entry.
FolderStream folderStream(int folder);
// The descriptor a stream reads, owned by the stream.
int folderOfStream(DIR *dir);

// The next entry of a stream; null at its end (error 0) or when reading failed (its errno value).
struct NextEntry {
    const dirent *entry = nullptr;
    int error = 0;
};
NextEntry nextEntry(DIR *dir);
