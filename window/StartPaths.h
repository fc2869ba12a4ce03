// The paths the window starts with, as a file manager's "Open With" hands them over (the menu entry's %F).
#pragma once

#include "sourcelist/SourceList.h"

#include <string>
#include <vector>

// Appends, in the order given, the bitmaps among `paths`: a folder (also through a link) is scanned as the
// source folder's scan scans it; any other path is listed as a drop lists it, as its full path, when it
// has a bitmap's name, ".bmp" in any letter case, as the scan takes it (a file manager offers SCAN.BMP as
// well), where a drop takes ".bmp" alone. Nothing is tested beyond that: a missing file is listed, and
// fails in the run.
void listStartPaths(const std::vector<std::string> &paths, SourceList &list);
