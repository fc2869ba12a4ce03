// Turns the output options and one bitmap's resolution and profile into the encoder's settings.
#include "conversion/OutputOptions.h"

#include <cstdio>

JfifDensity densityFromPixelsPerMetre(std::int32_t x, std::int32_t y)
{
    constexpr std::int32_t kCentimetresPerMetre = 100;
    const std::int32_t perCentimetreX = x / kCentimetresPerMetre;
    const std::int32_t perCentimetreY = y / kCentimetresPerMetre;
    // JFIF densities are 16-bit and must not be 0; a field at or below 0 (no resolution) gives 0 or less.
    const auto usable = [](std::int32_t d) { return d >= 1 && d <= 0xFFFF; };
    if (!usable(perCentimetreX) || !usable(perCentimetreY)) return {};
    constexpr std::uint8_t kDotsPerCentimetre = 2;
    return {kDotsPerCentimetre, static_cast<std::uint16_t>(perCentimetreX),
            static_cast<std::uint16_t>(perCentimetreY)};
}

namespace {

// A name from the file, fit for a terminal: bytes outside printable ASCII (control codes, and the Windows
// code page the name is stored in) are shown as \xNN.
std::string printable(const std::string &name)
{
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
    }
    return shown;
}

} // namespace

BitmapEncoding encodingFor(const Bitmap &bitmap, std::uint8_t quality, const OutputOptions &options)
{
    BitmapEncoding encoding;
    JpegSettings &settings = encoding.settings;
    settings.quality = quality;
    settings.optimizeCoding = options.optimizeCoding;
    settings.progressive = options.progressive;
    settings.sampling = options.sampling;
    if (options.keepDensity)
        settings.density = densityFromPixelsPerMetre(bitmap.xPixelsPerMetre(), bitmap.yPixelsPerMetre());
    if (!options.keepIcc) return encoding;

    const BitmapProfile profile = bitmap.colourProfile();
    const std::string notKept = "colour profile not kept: ";
    switch (profile.kind) {
    case BitmapProfile::Kind::None:
        break;
    case BitmapProfile::Kind::Embedded:
        if (profile.size > kMaxIccProfileBytes)
            encoding.note =
                notKept + "its " + std::to_string(profile.size) + " bytes are more than a JPEG file can hold";
        else
            settings.iccProfile = profile.bytes;
        break;
    case BitmapProfile::Kind::Linked:
        encoding.note = notKept + "it is linked to \"" + printable(profile.linkedName) + "\", not followed";
        break;
    case BitmapProfile::Kind::Refused:
        encoding.note = notKept + profile.problem;
        break;
    }
    return encoding;
}
