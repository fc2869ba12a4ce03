// The path of the JPEG that a source becomes, for tests that name it.
#pragma once

#include <string>
#include <string_view>

// The JPEG path of a run entry of `sourcePath` into `outputFolder`: outputFolder + "/" + the naming rule's
// name + ".jpg", joined as they stand ("/" gives "//a.jpg").
std::string outputPath(std::string_view outputFolder, std::string_view sourcePath);
