// Checksums over XXH3, compiled in from libxxhash's header as it allows: one shared library fewer to map and
// relocate at each start, which scripts pay once per file.
#include "platform/ContentHash.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"

#include <algorithm>
#include <new>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

struct StreamHash::State {
    XXH3_state_t *state;
    State() : state(XXH3_createState())
    {
        if (!state) throw EOutOfMemory();
        XXH3_64bits_reset(state);
    }
    ~State() { XXH3_freeState(state); }
    State(const State &) = delete;
    State &operator=(const State &) = delete;
};

StreamHash::StreamHash() : m_state(std::make_unique<State>()) {}
StreamHash::~StreamHash() = default;
StreamHash::StreamHash(StreamHash &&) noexcept = default;
StreamHash &StreamHash::operator=(StreamHash &&) noexcept = default;

void StreamHash::add(std::span<const std::uint8_t> bytes)
{
    XXH3_64bits_update(m_state->state, bytes.data(), bytes.size());
}

std::uint64_t StreamHash::digest() const
{
    return XXH3_64bits_digest(m_state->state);
}

std::uint64_t checksumOf(std::span<const std::uint8_t> bytes)
{
    return XXH3_64bits(bytes.data(), bytes.size());
}

std::uint64_t hashFileContent(int fd, std::uint64_t size)
{
    // Large enough that the system call costs nothing beside the hashing, small beside any picture.
    constexpr std::size_t kBlock = 1 << 20;
    StreamHash hash;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(size, kBlock)));
    for (std::uint64_t offset = 0; offset < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kBlock));
        const std::size_t got = readAt(fd, offset, block.data(), want);
        hash.add({block.data(), got});
        if (got < want) break; // it shrank: what is there is what it holds
        offset += got;
    }
    return hash.digest();
}
