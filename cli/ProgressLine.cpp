// The progress line's text and timing; the terminal is asked only for its width.
#include "cli/ProgressLine.h"

#include "cli/Readable.h"
#include "cli/Utf8.h"
#include "platform/Terminal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Range {
    char32_t first, last;
};

// Linear scan over inclusive ranges, so a point equal to either bound matches. An empty span
// returns false.
bool within(char32_t point, const Range *begin, const Range *end)
{
    for (const Range *range = begin; range != end; ++range) {
        if (point >= range->first && point <= range->last) return true;
    }
    return false;
}

// Characters that would move the cursor, reorder the line's text or stand for a line break.
bool isControl(char32_t point)
{
    static constexpr Range kControls[] = {
        {0x00, 0x1F}, {0x7F, 0x9F}, {0x200E, 0x200F}, {0x2028, 0x202E}, {0x2066, 0x2069},
    };
    return within(point, std::begin(kControls), std::end(kControls));
}

// The common combining marks and zero-width characters; a rare one missed costs one column of slack.
int columnsOf(char32_t point)
{
    static constexpr Range kZeroWidth[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},   {0x064B, 0x065F},
        {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},   {0x200B, 0x200D},
        {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
    };
    // East Asian Wide and Fullwidth blocks, and the emoji blocks that terminals draw two columns wide.
    static constexpr Range kWide[] = {
        {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
        {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
        {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    // The zero-width table is tried before the wide one. A point listed in both would count as 0.
    if (within(point, std::begin(kZeroWidth), std::end(kZeroWidth))) return 0;
    if (within(point, std::begin(kWide), std::end(kWide))) return 2;
    return 1;
}

std::string formatted(const char *format, double value)
{
    char text[64];
    // snprintf cuts anything past 63 characters and always writes the terminator, so the array
    // converts to a proper string.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A name gets at least this many columns before figures are given up for it.
constexpr int kShortestName = 12;

} // namespace

std::string displayName(std::string_view bytes)
{
    std::string shown;
    shown.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Char decoded = decodeUtf8(bytes, at);
        if (decoded.length == 0) {
            shown += '?';
            ++at;
            continue;
        }
        if (isControl(decoded.point))
            shown += '?';
        else
            shown.append(bytes.substr(at, decoded.length));
        at += decoded.length;
    }
    return shown;
}

int displayColumns(std::string_view text)
{
    int columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char decoded = decodeUtf8(text, at);
        if (decoded.length == 0) {
            // An undecodable byte counts one column, matching the "?" that displayName puts in its
            // place.
            ++columns, ++at;
            continue;
        }
        columns += columnsOf(decoded.point);
        at += decoded.length;
    }
    return columns;
}

// Walks back from the end one character at a time. It steps over continuation bytes (10xxxxxx) to
// find each lead byte and stops before the character that would overflow the room left after
// "...". Example: 20 ASCII columns into 10 gives "..." plus the last 7 characters. Below 4 columns
// the result is empty rather than a bare ellipsis.
std::string tailInColumns(std::string_view text, int columns)
{
    if (displayColumns(text) <= columns) return std::string(text);
    const std::string_view ellipsis = "...";
    if (columns < static_cast<int>(ellipsis.size()) + 1) return std::string();
    const int room = columns - static_cast<int>(ellipsis.size());
    std::size_t start = text.size();
    int used = 0;
    while (start > 0) {
        std::size_t lead = start - 1;
        while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0u) == 0x80)
            --lead;
        const int width = displayColumns(text.substr(lead, start - lead));
        if (used + width > room) break;
        used += width;
        start = lead;
    }
    return std::string(ellipsis) + std::string(text.substr(start));
}

std::string progressLine(const ProgressFigures &figures, int width)
{
    const int done = figures.done < 0 ? 0 : figures.done;
    const int total = figures.total < done ? done : figures.total;
    // Widening to long long keeps done * 100 from overflowing int. For example, 9 of 20 gives 45.
    const long long percent = total > 0 ? static_cast<long long>(done) * 100 / total : 0;
    char core[64];
    std::snprintf(core, sizeof core, "%3lld%% %d/%d", percent, done, total);

    const double seconds = figures.seconds > 0 ? figures.seconds : 0;
    std::string rate;
    if (seconds > 0 && figures.pixels > 0)
        rate = formatted(", %.1f Mpx/s", static_cast<double>(figures.pixels) / 1e6 / seconds);
    else if (seconds > 0 && done > 0)
        rate = formatted(", %.1f files/s", done / seconds);
    const std::string size = figures.bytes > 0 ? ", " + readableSize(figures.bytes) : "";
    const std::string elapsed = ", " + clockTime(seconds) + " elapsed";
    const std::string left =
        done > 0 && done < total ? ", " + clockTime(seconds / done * (total - done)) + " left" : "";

    const std::string name = displayName(figures.current);
    const int nameColumns = displayColumns(name);
    // From the fullest line to the barest: the name keeps some room while figures can still go.
    const std::vector<std::string> forms = {
        "kelvor-convert: " + std::string(core) + rate + size + elapsed + left,
        std::string(core) + rate + elapsed + left,
        std::string(core) + left,
        std::string(core),
    };
    if (width <= 0) return name.empty() ? forms.front() : forms.front() + ": " + name;

    const int room = width - 1;
    // A name asks for ": " plus up to 12 columns. The first form that fits takes it, and the name
    // then gets every column that is left, which can be more than 12.
    const int wanted = name.empty() ? 0 : 2 + std::min(nameColumns, kShortestName);
    for (const std::string &form : forms) {
        const int fixed = static_cast<int>(form.size()); // the figures are ASCII
        if (fixed + wanted > room) continue;
        if (name.empty()) return form;
        return form + ": " + tailInColumns(name, room - fixed - 2);
    }
    // Reached only when even the barest form cannot also hold the name. The line is then that form
    // cut to the room, with no name.
    return forms.back().substr(0, static_cast<std::size_t>(room > 0 ? room : 0));
}

RateLimiter::RateLimiter(std::chrono::milliseconds interval, First first, Clock clock)
    : m_interval(interval), m_clock(std::move(clock))
{
    const auto now = m_clock();
    // AtOnce backdates the last grant by one interval, so the first allow() succeeds at once.
    // AfterInterval makes the first call wait a full interval.
    m_last = first == First::AtOnce ? now - interval : now;
}

bool RateLimiter::allow()
{
    const auto now = m_clock();
    // An elapsed time equal to the interval passes. A refused call leaves m_last alone, so
    // refusals do not push the next grant back.
    if (now - m_last < m_interval) return false;
    m_last = now;
    return true;
}

ProgressStyle progressStyleFor(bool terminal, const char *term, bool plainAsked)
{
    // A null, empty or "dumb" TERM means no redrawing even on a terminal. Plain output is then
    // used only if it was asked for.
    if (terminal && term && *term && std::strcmp(term, "dumb") != 0) return ProgressStyle::Redrawn;
    return plainAsked ? ProgressStyle::Plain : ProgressStyle::None;
}

int widthFrom(int windowColumns, const char *columnsVariable)
{
    if (windowColumns > 0) return windowColumns;
    if (columnsVariable && *columnsVariable) {
        char *end = nullptr;
        const long columns = std::strtol(columnsVariable, &end, 10);
        // The whole variable must be digits, so "80x" is rejected. Values outside 1 to 100000,
        // including negatives, fall through to 80.
        if (*end == '\0' && columns > 0 && columns <= 100000) return static_cast<int>(columns);
    }
    return 80;
}

int terminalWidth(int fd)
{
    return widthFrom(terminalColumns(fd), std::getenv("COLUMNS"));
}
