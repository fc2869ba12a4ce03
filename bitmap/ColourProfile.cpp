// Finds a V5 header's embedded or linked colour profile, and refuses one whose offset or size lies.
#include "bitmap/ColourProfile.h"

#include "jpeg/JpegEncoder.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

namespace {

// bV5CSType values that name a profile (bV5ProfileData and bV5ProfileSize say where it is).
constexpr std::uint32_t kProfileEmbedded = 0x4D424544; // 'MBED'
constexpr std::uint32_t kProfileLinked = 0x4C494E4B;   // 'LINK'

// The profile's bytes, which lie inside the source: in memory where they are, from a file read into `cache`
// (unless they are there already). Nothing when a file has shrunk since it was opened: it holds only part of
// the profile, which is no profile.
std::optional<std::span<const std::uint8_t>> storedProfile(const InfoHeader &h, bool embedded,
                                                           std::uint64_t begin, const Source &source,
                                                           std::vector<std::uint8_t> &cache)
{
    if (const std::uint8_t *bytes = source.memory()) return std::span(bytes + begin, h.profileSize);
    // A profile too large for any JPEG is never read; its size is enough to say so.
    if (embedded && h.profileSize > kMaxIccProfileBytes) return std::span<const std::uint8_t>();
    // Of a linked one only what a file name can be is read.
    constexpr std::size_t kLongestName = 64 * 1024;
    const std::size_t wanted = embedded ? h.profileSize : std::min<std::size_t>(h.profileSize, kLongestName);
    if (cache.size() != wanted) {
        cache.resize(wanted);
        if (source.read(begin, cache.data(), wanted) != wanted) {
            cache.clear();
            return std::nullopt;
        }
    }
    return std::span<const std::uint8_t>(cache);
}

} // namespace

BitmapProfile colourProfile(const InfoHeader &h, const Source &source, std::vector<std::uint8_t> &cache)
{
    const std::size_t fileSize = source.size();
    BitmapProfile profile;
    if (h.csType != kProfileEmbedded && h.csType != kProfileLinked) return profile;
    const bool embedded = h.csType == kProfileEmbedded;
    const char *const what =
        embedded ? "the embedded colour profile" : "the name of the linked colour profile";

    // bV5ProfileData counts from the start of the info header. In 64 bits neither sum can overflow.
    const std::uint64_t begin = std::uint64_t{kFileHeaderSize} + h.profileData;
    const std::uint64_t end = begin + h.profileSize;
    const auto refuse = [&](std::string problem) {
        profile.kind = BitmapProfile::Kind::Refused;
        profile.problem = what + std::move(problem);
        return profile;
    };
    if (h.profileSize == 0) return refuse(" is empty");
    const std::string where = " (" + std::to_string(h.profileSize) + " bytes at offset " +
                              std::to_string(h.profileData) + " from the info header)";
    if (end > fileSize)
        return refuse(where + " lies outside the file of " + std::to_string(fileSize) + " bytes");
    // Lenient: a profile may overlap the colour table or the pixels (nothing forbids it), never the headers.
    if (begin < kFileHeaderSize + std::uint64_t{h.size}) return refuse(where + " lies inside the headers");

    profile.size = h.profileSize;
    const auto stored = storedProfile(h, embedded, begin, source, cache);
    if (!stored) return refuse(where + " lies outside the file, which has shrunk since it was opened");
    if (embedded) {
        profile.kind = BitmapProfile::Kind::Embedded;
        profile.bytes = *stored;
        return profile;
    }
    const auto nameEnd = std::find(stored->begin(), stored->end(), std::uint8_t{0});
    if (nameEnd == stored->begin()) return refuse(" is empty");
    profile.kind = BitmapProfile::Kind::Linked;
    profile.linkedName.assign(stored->begin(), nameEnd);
    return profile;
}
