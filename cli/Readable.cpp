// Decimal units, as disks and file managers count, so that a figure matches what `ls -l --si` shows.
#include "cli/Readable.h"

#include <cmath>
#include <cstdio>

std::string counted(std::uint64_t count, std::string_view one, std::string_view many)
{
    return counted(std::to_string(count), one, many);
}

std::string counted(const std::string &number, std::string_view one, std::string_view many)
{
    return number + " " + std::string(number == "1" ? one : many);
}

std::string readableSize(std::uint64_t bytes)
{
    if (bytes < 1000) return counted(bytes, "byte", "bytes");
    constexpr const char *kUnits[] = {"kB", "MB", "GB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // Round first: 999,960 bytes is "1.0 MB", not "1000.0 kB".
    while (unit + 1 < std::size(kUnits) && std::round(value * 10.0) >= 10000.0) {
        value /= 1000.0;
        ++unit;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string clockTime(double seconds)
{
    const auto whole = static_cast<long long>(seconds > 0 && std::isfinite(seconds) ? seconds : 0.0);
    char text[48];
    if (whole < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

std::string readableDuration(double seconds)
{
    if (!(seconds >= 0) || !std::isfinite(seconds)) seconds = 0;
    // 59.96 s would print as "60.0 s": from there on the clock reading reads better.
    if (seconds < 59.95) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", seconds);
        return text;
    }
    return clockTime(seconds);
}
