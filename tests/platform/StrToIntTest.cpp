// The text-to-integer conversion: exactly the syntax the custom ratio accepts.
#include "platform/StrToInt.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

namespace {

struct Accepted {
    const char *text;
    std::int32_t value;
};

// Accepted texts have spaces before them only, one optional sign, then decimal digits or
// hexadecimal after $, 0x, 0X, x or X. Hexadecimal keeps its 32 bits as two's complement once
// leading zeros are dropped, so "$FFFFFFFF" is -1 and " -$FFFFFFFF" negates that to 1.
const Accepted kAccepted[] = {
    {"50", 50},
    {" 50", 50},
    {"   100", 100},
    {"+7", 7},
    {"-0", 0},
    {"-12", -12},
    {"007", 7},
    {"$64", 100},
    {"0x1F", 31},
    {"0X1f", 31},
    {"x10", 16},
    {"X10", 16},
    {"$aBcD", 0xABCD},
    {"$FFFFFFFF", -1},
    {"$80000000", std::numeric_limits<std::int32_t>::min()},
    {"$000000000064", 100}, // leading zeros do not count against the 32 bits
    {"-$1", -1},            // the sign applies to hexadecimal too
    {" -$FFFFFFFF", 1},
    {"2147483647", 2147483647},
    {"-2147483648", std::numeric_limits<std::int32_t>::min()},
    {"00000000002147483647", 2147483647},
};

// Rejected texts include trailing or inner spaces, tabs and newlines, a sign or prefix alone, a
// sign after the prefix, decimal outside int32, and hexadecimal with more than 32 significant
// bits.
const char *const kRejected[] = {
    "",           " ",           "-",          "+",           "$",
    "0x",         "-0x",         "x",          "50 ",         "5 0",
    "\t5",        "\n5",         "1e3",        "abc",         "12a",
    "$G",         "0x1G",        "+-5",        "--5",         "- 5",
    "$-5",        "0$5",         "2147483648", "-2147483649", "99999999999999999999",
    "$100000000", "0x1FFFFFFFF",
    "５", // a full-width digit is no digit
};

} // namespace

TEST(StrToInt, AcceptsSpacesSignDecimalAndEveryHexPrefix)
{
    for (const Accepted &c : kAccepted)
        EXPECT_EQ(StrToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(StrToInt, RejectsEverythingElseNamingTheWholeText)
{
    for (const char *text : kRejected) {
        try {
            const std::int32_t value = StrToInt(text);
            // A text that converts is itself the failure, and its value shows which case slipped
            // through.
            ADD_FAILURE() << '"' << text << "\" gave " << value;
        } catch (const EConvertError &e) {
            // Only EConvertError is caught, so any other exception fails the test; the message
            // quotes the text unchanged, its spaces included.
            EXPECT_EQ(e.message(), std::string("'") + text + "' is not a valid integer value");
        }
    }
}
