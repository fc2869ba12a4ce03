// The paths the window starts with: folders scanned, bitmap files listed.
#include "window/StartPaths.h"

#include "platform/Paths.h"
#include "sourcelist/DropRule.h"
#include "sourcelist/FindBmpFiles.h"

#include <sys/stat.h>

bool isOpenedBitmap(std::string_view path)
{
    const std::string_view extension = fileExtension(path);
    if (extension.size() != 4 || extension[0] != '.') return false;
    for (std::size_t i = 1; i < 4; ++i) {
        const char c = extension[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != "bmp"[i - 1]) return false;
    }
    return true;
}

void listStartPaths(const std::vector<std::string> &paths, SourceList &list)
{
    for (const std::string &path : paths) {
        // Entries are full paths, as a drop gives them; a path typed in a terminal may be relative.
        const std::string full = fullPath(path);
        struct stat info {};
        if (!full.empty() && ::stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            FindBmpFiles(withoutTrailingSlash(full) + "/", list);
        else if (isOpenedBitmap(full))
            list.append(full);
    }
}
