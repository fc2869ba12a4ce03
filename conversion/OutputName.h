// The naming rule: which JPEG file a source becomes.
#pragma once

#include <string>
#include <string_view>

// The source's file name (the text after its last "/") with every lower-case ".bmp" taken out in one pass
// from the left. "a.b.bmpmp" gives "a.bmp"; ".bmp" gives "".
std::string outputName(std::string_view sourcePath);

// The JPEG's file name in its folder: outputName + ".jpg".
std::string jpegNameOf(std::string_view sourcePath);
