// The folder scan: every file directly inside a folder whose name ends in ".bmp", in any letter case.
#pragma once

#include "sourcelist/SourceList.h"

#include <string>
#include <vector>

// `folderText` already ends in "/" (the caller appends it, whatever the text ends with). Appends
// folderText + name for every match, in the order the directory yields them; dot-files included, folders
// (also through links) skipped. A folder that does not exist or cannot be read adds nothing and reports
// nothing. What a deleting run cut off left set aside in the folder is put back first, and so listed.
void FindBmpFiles(const std::string &folderText, SourceList &list);

// The same scan over a folder that is open already (`folder` is its descriptor, which stays open), so
// that a folder whose path is too long to open by name is scanned too; the batch command walks trees
// with it. `folderText` is the folder's path with its "/", as in FindBmpFiles. With `subFolders`, the
// same reading also appends the names of the folder's own sub-folders (links to folders are none), in
// the order the directory yields them. Returns 0 when the folder was read to its end, else the errno of
// the failure (the entries read before it are appended).
int FindBmpFilesIn(int folder, const std::string &folderText, SourceList &list,
                   std::vector<std::string> *subFolders = nullptr);
