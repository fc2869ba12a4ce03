// The text-to-integer conversion of the custom ratio (and of the batch command's -q).
#pragma once

#include <cstdint>
#include <string>

// Leading spaces, an optional sign, then decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or
// "0X"; nothing may follow. Decimals lie in the 32-bit signed range; hexadecimal goes up to $FFFFFFFF and
// is read as 32 bits ($FFFFFFFF is -1). EConvertError "'%s' is not a valid integer value" otherwise.
std::int32_t StrToInt(const std::string &text);
