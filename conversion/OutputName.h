// The naming rule: which JPEG file a source becomes.
#pragma once

#include <string>
#include <string_view>

// The source's file name (the text after its last "/") with every lower-case ".bmp" taken out in one pass
// from the left. "a.b.bmpmp" gives "a.bmp"; ".bmp" gives "".
std::string outputName(std::string_view sourcePath);

// outputFolder + "/" + outputName + ".jpg", joined as they stand ("/" gives "//a.jpg").
std::string outputPath(std::string_view outputFolder, std::string_view sourcePath);

// Where one entry's JPEG goes, derived once from its source and its folder.
struct JpegTarget {
    std::string folder;   // as the entry names it
    std::string fileName; // outputName + ".jpg"
    std::string path;     // outputPath: the name as messages show it
};
JpegTarget jpegTargetOf(std::string_view outputFolder, std::string_view sourcePath);
struct RunEntry;
JpegTarget jpegTargetOf(const RunEntry &entry);
