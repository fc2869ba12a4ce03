// The paths the window starts with: folders scanned, bitmap files listed.
#include "window/StartPaths.h"

#include "platform/Files.h"
#include "platform/Paths.h"
#include "sourcelist/BitmapName.h"
#include "sourcelist/FindBmpFiles.h"

void listStartPaths(const std::vector<std::string> &paths, SourceList &list)
{
    for (const std::string &path : paths) {
        // Entries are full paths, as a drop gives them; a path typed in a terminal may be relative.
        const std::string full = fullPath(path);
        if (!full.empty() && examine(full, Links::Follow).folder())
            FindBmpFiles(withoutTrailingSlash(full) + "/", list);
        else if (hasBitmapName(full))
            list.append(full);
    }
}
