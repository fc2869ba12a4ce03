// The naming rule: the source's file name without ".bmp", plus ".jpg", in the output folder.
#include "conversion/OutputName.h"

std::string outputName(std::string_view sourcePath)
{
    const std::size_t slash = sourcePath.rfind('/');
    const std::string_view fileName =
        slash == std::string_view::npos ? sourcePath : sourcePath.substr(slash + 1);

    // One pass from the left: the search goes on behind each removed match, so text that two removals
    // bring together (".b.bmpmp") is not searched again. Lower case only; ".BMP" stays.
    constexpr std::string_view kBmp = ".bmp";
    std::string name;
    name.reserve(fileName.size());
    std::size_t from = 0;
    for (std::size_t match = fileName.find(kBmp); match != std::string_view::npos;
         match = fileName.find(kBmp, from)) {
        name.append(fileName.substr(from, match - from));
        from = match + kBmp.size();
    }
    name.append(fileName.substr(from));
    return name;
}

std::string jpegNameOf(std::string_view sourcePath)
{
    return outputName(sourcePath) + ".jpg";
}
