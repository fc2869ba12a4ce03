// The naming rule: which JPEG file a source becomes.
#pragma once

#include <string>
#include <string_view>

// The source's file name (the text after its last "/") with every lower-case ".bmp" taken out in one pass
// from the left. "a.b.bmpmp" gives "a.bmp"; ".bmp" gives "".
std::string outputName(std::string_view sourcePath);

// outputFolder + "/" + outputName + ".jpg", joined as they stand ("/" gives "//a.jpg").
std::string outputPath(std::string_view outputFolder, std::string_view sourcePath);
