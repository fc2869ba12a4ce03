// The text-to-integer conversion: the syntax the custom ratio accepts, and nothing more.
#include "platform/StrToInt.h"

#include "platform/Exceptions.h"

#include <cstddef>

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::int32_t StrToInt(const std::string &text)
{
    std::size_t i = 0;
    // Blanks are the space character only; a tab or a line break fails.
    while (i < text.size() && text[i] == ' ')
        ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }

    if (i == text.size()) throw EConvertError(text); // empty, or a sign or prefix without digits

    // The magnitude is gathered in 64 bits and checked after every digit, so no digit count overflows it.
    std::uint64_t magnitude = 0;
    if (hex) {
        for (; i < text.size(); ++i) {
            const int digit = hexDigit(text[i]);
            if (digit < 0) throw EConvertError(text);
            magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
            if (magnitude > 0xFFFFFFFFu) throw EConvertError(text);
        }
        // Hexadecimal is read as 32 bits, so $FFFFFFFF is -1; a sign then negates that value
        // (so "-$1" is -1 and "-$FFFFFFFF" is 1), with unsigned wrap-around for $80000000.
        auto bits = static_cast<std::uint32_t>(magnitude);
        if (negative) bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }

    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') throw EConvertError(text);
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        if (magnitude > limit) throw EConvertError(text);
    }
    // -2147483648 has no positive twin in 32 bits; negate in 64 bits.
    const std::int64_t value =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(value);
}
