// Lists the batch command's SOURCE arguments as entries of a run, each with the folder its JPEG goes to.
#pragma once

#include "conversion/RunRequest.h"

#include <string>
#include <vector>

struct ListedSource {
    std::string path;
    // One for all the sources of a folder, with the handle of the folder a scan found them in (none for a
    // SOURCE given as a file), through which the run reaches them.
    FolderPath outputFolder;
};

// A folder the scan could not open or read to its end, with the system's reason.
struct UnreadableFolder {
    std::string path;
    int errorCode = 0;
    enum class Step { Open, Read } step = Step::Open;
};

struct SourceListing {
    std::vector<ListedSource> entries;
    std::vector<UnreadableFolder> unreadable; // in the order the scan met them
    // Scan::TopLevel: the SOURCE folders that gave no bitmap, though bitmaps lie in their sub-folders.
    std::vector<std::string> bitmapsOnlyBelow;
};

enum class Scan { TopLevel, Recursive };

// A SOURCE that is a folder (a link to one included) gives its BMP files as the window's folder scan
// lists them; with Scan::Recursive its sub-folders follow, each below the last, their JPEGs in the same
// relative folder under `outputFolder`. Links to folders inside are not followed. Any other SOURCE is
// listed as given. Sub-folders are opened relative to their parent, so a tree deeper than the longest
// path the system opens is listed whole, with a few folders open whatever the depth.
// The paths are moved into the listing, so that a list of a million is held once. A long list's SOURCEs are
// looked at on up to `threads` threads at once.
SourceListing listSources(std::vector<std::string> sources, const std::string &outputFolder, Scan scan,
                          int threads = 1);

// "Cannot open folder "FULL PATH". Reason", or "Cannot read folder ...", as the batch command says it.
std::string unreadableFolderMessage(const UnreadableFolder &folder);
