// Reading UTF-8 one character at a time, for texts that need not be valid UTF-8 (file names).
#pragma once

#include <cstddef>
#include <string_view>

struct Utf8Char {
    char32_t point = 0;
    std::size_t length = 0; // bytes; 0 when the byte at the position starts no valid character
};

// The character that starts at `at` (< text.size()). Valid means the shortest form, no surrogate, at most
// U+10FFFF, as RFC 3629 has it.
Utf8Char decodeUtf8(std::string_view text, std::size_t at);
