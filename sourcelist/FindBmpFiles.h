// The folder scan: every file directly inside a folder whose name ends in ".bmp", in any letter case.
#pragma once

#include "sourcelist/SourceList.h"

#include <string>

// `folderText` already ends in "/" (the caller appends it, whatever the text ends with). Appends
// folderText + name for every match, in the order the directory yields them; dot-files included, folders
// (also through links) skipped. A folder that does not exist or cannot be read adds nothing and reports
// nothing.
void FindBmpFiles(const std::string &folderText, SourceList &list);
