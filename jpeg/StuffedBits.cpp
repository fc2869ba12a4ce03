// Bit strings joined and stuffed as a scan's entropy-coded segment.
#include "jpeg/StuffedBits.h"

#include <bit>
#include <cstring>

namespace {

// Room for two bytes is made first, since a 0xFF takes its stuffed 0x00 with it.
void put(std::uint8_t byte, OutputWindow &window, WindowRefill &refill)
{
    if (window.room < 2) refill.refill(window);
    *window.next++ = byte;
    --window.room;
    if (byte == 0xFF) {
        *window.next++ = 0;
        --window.room;
    }
}

std::uint64_t bigEndian64(const std::uint8_t *bytes)
{
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    // The memcpy reads eight bytes at any alignment; on a little-endian machine the swap makes the
    // first byte the most significant, as the bit stream orders them.
    return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
}

// True when one of the word's eight bytes is 0xFF.
bool holdsFF(std::uint64_t word)
{
    const std::uint64_t inverted = ~word;
    // Inverting turns each 0xFF byte into 0x00, and the well-known zero-byte test then finds
    // whether any byte of the inverted word is zero.
    return ((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) != 0;
}

} // namespace

void StuffedBits::appendWholeBytes(const std::uint8_t *bytes, std::size_t count, OutputWindow &window,
                                   WindowRefill &refill)
{
    std::size_t at = 0;
    if (m_partialBits == 0) {
        // Aligned: runs up to each 0xFF are copied as they stand.
        while (at < count) {
            // The bytes before the next 0xFF need no stuffing and go in by memcpy, as much as the
            // window takes each time.
            const auto *ff = static_cast<const std::uint8_t *>(std::memchr(bytes + at, 0xFF, count - at));
            const std::size_t runEnd = ff != nullptr ? static_cast<std::size_t>(ff - bytes) : count;
            while (at < runEnd) {
                if (window.room < 2) refill.refill(window);
                const std::size_t take = std::min(runEnd - at, window.room - 1);
                std::memcpy(window.next, bytes + at, take);
                window.next += take;
                window.room -= take;
                at += take;
            }
            if (ff != nullptr) put(bytes[at++], window, refill);
        }
        return;
    }
    // Shifted: eight bytes at a time, byte by byte only around a 0xFF. The window is kept in locals, which
    // the compiler cannot assume of a reference the refill may change.
    const int shift = m_partialBits;
    // For shift 3, low is 0b111: the word's last three bits stay behind as the new partial, and
    // each output word is the three old partial bits followed by the word's top 61.
    const std::uint32_t low = (1U << shift) - 1;
    std::uint64_t partial = m_partial;
    std::uint8_t *next = window.next;
    std::size_t room = window.room;
    for (; at + 8 <= count; at += 8) {
        const std::uint64_t word = bigEndian64(bytes + at);
        const std::uint64_t out = (partial << (64 - shift)) | (word >> shift);
        partial = word & low;
        // One word gives at most 16 bytes, when each of its eight bytes is 0xFF and gains a 0x00.
        if (room < 16) {
            window = {next, room};
            refill.refill(window);
            next = window.next;
            room = window.room;
        }
        if (!holdsFF(out)) {
            const std::uint64_t stored =
                std::endian::native == std::endian::little ? __builtin_bswap64(out) : out;
            std::memcpy(next, &stored, sizeof stored);
            next += 8;
            room -= 8;
            continue;
        }
        for (int byte = 7; byte >= 0; --byte) {
            const auto value = static_cast<std::uint8_t>(out >> (8 * byte));
            *next++ = value;
            --room;
            if (value == 0xFF) {
                *next++ = 0;
                --room;
            }
        }
    }
    window = {next, room};
    // At most shift bits are left, so the partial fits its 32-bit field again.
    m_partial = static_cast<std::uint32_t>(partial);
    for (; at < count; ++at) {
        // Example, shift 3: partial 0b101 and byte 0xC0 join as 0b10111000000; its top eight bits,
        // 0xB8, go out and the low three, 0b000, stay.
        const std::uint32_t joined = (m_partial << 8) | bytes[at];
        put(static_cast<std::uint8_t>(joined >> shift), window, refill);
        m_partial = joined & ((1U << shift) - 1);
    }
}

void StuffedBits::appendBits(unsigned bits, int count, OutputWindow &window, WindowRefill &refill)
{
    // Callers here pass 1 to 7 bits onto at most 7 pending, so at most 14 are held, and one byte
    // out brings the count back to 0 to 7.
    m_partial = (m_partial << count) | bits;
    m_partialBits += count;
    if (m_partialBits >= 8) {
        m_partialBits -= 8;
        put(static_cast<std::uint8_t>(m_partial >> m_partialBits), window, refill);
        m_partial &= (1U << m_partialBits) - 1;
    }
}

void StuffedBits::append(std::span<const std::uint8_t> bytes, std::uint64_t bitCount, OutputWindow &window,
                         WindowRefill &refill)
{
    const auto whole = static_cast<std::size_t>(bitCount / 8);
    const int rest = static_cast<int>(bitCount % 8);
    appendWholeBytes(bytes.data(), whole, window, refill);
    // For bitCount 19, two whole bytes go first, then the top three bits of bytes[2].
    if (rest > 0) appendBits(static_cast<unsigned>(bytes[whole] >> (8 - rest)), rest, window, refill);
}

void StuffedBits::finish(OutputWindow &window, WindowRefill &refill)
{
    if (m_partialBits == 0) return;
    // With 5 bits pending, three ones (0b111) complete the byte, which put then stuffs if it came
    // out 0xFF.
    appendBits((1U << (8 - m_partialBits)) - 1, 8 - m_partialBits, window, refill);
}

std::int64_t bitsBeforeMarker(std::span<const std::uint8_t> bytes, int markerLastZero)
{
    std::size_t at = bytes.size();
    while (at > 0 && bytes[at - 1] == 0xFF)
        --at;
    // Only ones follow the stream's last zero bit: the marker's trailing ones and the padding.
    if (at == 0) return -1;
    // Example: ten bytes ending in two 0xFF, with bytes[7] = 0xFB: at is 8 and two ones lie below
    // its zero, so the last zero is bit 61 from the start; a markerLastZero of 5 leaves 56 bits.
    const int onesBelow = std::countr_one(static_cast<unsigned>(bytes[at - 1]));
    const std::int64_t lastZero = static_cast<std::int64_t>(at) * 8 - 1 - onesBelow;
    const std::int64_t bits = lastZero - markerLastZero;
    return bits >= 0 ? bits : -1;
}

std::size_t unstuff(std::span<std::uint8_t> bytes)
{
    std::uint8_t *const data = bytes.data();
    const std::size_t count = bytes.size();
    std::size_t read = 0;
    std::size_t written = 0;
    while (read < count) {
        const auto *ff = static_cast<const std::uint8_t *>(std::memchr(data + read, 0xFF, count - read));
        // The run ends just after the 0xFF, which is kept; memmove is used because the regions
        // overlap, with the write position never past the read one.
        const std::size_t runEnd = ff != nullptr ? static_cast<std::size_t>(ff - data) + 1 : count;
        if (written != read) std::memmove(data + written, data + read, runEnd - read);
        written += runEnd - read;
        read = runEnd;
        // Only a 0x00 right after a 0xFF is dropped; any other byte there stays as data.
        if (ff != nullptr && read < count && data[read] == 0) ++read;
    }
    return written;
}
