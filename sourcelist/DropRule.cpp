// A path's extension, the text from its last "." when no "/" follows, and the drop test built on it.
#include "sourcelist/DropRule.h"

std::string_view fileExtension(std::string_view path)
{
    // No byte of a UTF-8 multi-byte character is "." or "/", so a plain byte search is exact.
    const std::size_t found = path.find_last_of("./");
    if (found == std::string_view::npos || path[found] != '.') return {};
    return path.substr(found);
}

bool isDroppedBitmap(std::string_view path)
{
    // Byte for byte: a drop of x.BMP is not listed, unlike the folder scan.
    return fileExtension(path) == ".bmp";
}
