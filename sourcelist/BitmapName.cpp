// Which names are bitmaps'.
#include "sourcelist/BitmapName.h"

bool hasBitmapName(std::string_view name)
{
    // Four bytes is the least, so ".bmp" alone, a dot-file, matches.
    if (name.size() < 4) return false;
    const std::string_view tail = name.substr(name.size() - 4);
    // Only ASCII A–Z are lowered, so "x.BmP" matches but no multi-byte character does.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return tail[0] == '.' && lower(tail[1]) == 'b' && lower(tail[2]) == 'm' && lower(tail[3]) == 'p';
}
