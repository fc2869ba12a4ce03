// Lists the batch command's SOURCE arguments as entries of a run, each with the folder its JPEG goes to.
#pragma once

#include <string>
#include <vector>

struct ListedSource {
    std::string path;
    std::string outputFolder;
};

enum class Scan { TopLevel, Recursive };

// A SOURCE that is a folder (a link to one included) gives its BMP files as the window's folder scan
// lists them; with Scan::Recursive its sub-folders follow, each below the last, their JPEGs in the same
// relative folder under `outputFolder`. Links to folders inside are not followed. Any other SOURCE is
// listed as given.
std::vector<ListedSource> listSources(const std::vector<std::string> &sources,
                                      const std::string &outputFolder, Scan scan);

// The folder text without trailing "/" ("/" stays the root).
std::string withoutTrailingSlash(const std::string &folder);
