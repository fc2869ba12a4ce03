// The names of the temporaries a JPEG is written into before it is renamed onto its own.
#include "platform/TemporaryName.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

namespace {

constexpr const char *kTemporaryPrefix = ".kelvor-";
constexpr const char *kTemporarySuffix = ".part";

// Six letters or digits, different for each temporary of the process: a random start taken once, then a
// counter through SplitMix64's mixing, so that no temporary costs a call for randomness and the runs of
// other processes in the same folder still rarely meet one (O_EXCL settles it when they do).
std::string randomTag()
{
    static const std::uint64_t start = [] {
        std::uint64_t value = 0;
        if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value))
            value = static_cast<std::uint64_t>(::getpid()) * 2654435761u;
        return value;
    }();
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t mixed = start + 0x9E3779B97F4A7C15u * ++counter;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    mixed ^= mixed >> 31;
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string tag;
    for (int i = 0; i < 6; ++i, mixed /= sizeof kAlphabet - 1)
        tag += kAlphabet[mixed % (sizeof kAlphabet - 1)];
    return tag;
}

} // namespace

// ".kelvor-<tag>-<name>.part", the name shortened so that the whole stays within one file name's limit.
std::string temporaryName(const std::string &name)
{
    const std::string head = kTemporaryPrefix + randomTag() + "-";
    std::size_t room =
        std::min(NAME_MAX - head.size() - std::char_traits<char>::length(kTemporarySuffix), name.size());
    // Cut between characters, never inside one: file systems that store UTF-16 (exFAT, FAT, NTFS) refuse
    // a name that ends inside a UTF-8 sequence. A continuation byte is 10xxxxxx.
    while (room > 0 && room < name.size() && (static_cast<unsigned char>(name[room]) & 0xC0) == 0x80)
        --room;
    return head + name.substr(0, room) + kTemporarySuffix;
}
