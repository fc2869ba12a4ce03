// The paths the window starts with, as a file manager's "Open With" hands them over (the menu entry's %F).
#pragma once

#include "sourcelist/SourceList.h"

#include <string>
#include <string_view>
#include <vector>

// A path that is listed at start: its extension is ".bmp" in any letter case (a file manager offers
// SCAN.BMP as well), by the drop rule's extension otherwise.
bool isOpenedBitmap(std::string_view path);

// Appends, in the order given, the bitmaps among `paths`: a folder (also through a link) is scanned as the
// source folder's scan scans it; any other path is listed as a drop lists it, as its full path, when
// isOpenedBitmap holds. Nothing is tested beyond that: a missing file is listed, and fails in the run.
void listStartPaths(const std::vector<std::string> &paths, SourceList &list);
