// The one reading of a folder for the folder scans: which entries are bitmaps to list, which are folders
// to walk into.
#pragma once

#include "platform/Files.h"

#include <functional>

// What a folder's entry is to a scan, of the entries it has a use for.
enum class FoundKind {
    Bitmap,    // a name ending in ".bmp", in any letter case, that is no folder, also through a link
    SubFolder, // a folder itself, not a link to one; "." and ".." are none, nor a Trash (TrashFolders)
};

enum class SubFolders { Skip, Yield };

// Reads `dir` from where it stands to its end and hands `found` every entry of the kinds asked for, in
// the order readdir yields them; sub-folders only with SubFolders::Yield. Returns 0 at the end, else the
// errno of the read that failed (the entries before it were handed over).
int readFolderEntries(DIR *dir, SubFolders subFolders,
                      const std::function<void(const char *name, FoundKind kind)> &found);
