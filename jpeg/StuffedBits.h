// Bit strings joined into one entropy-coded segment, as a JPEG scan holds it: each string goes on where the
// one before ended, a 0x00 follows every 0xFF byte, and the last byte is padded with one bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Where the bytes go: `room` bytes free from `next`.
struct OutputWindow {
    std::uint8_t *next = nullptr;
    std::size_t room = 0;
};

class WindowRefill {
public:
    virtual ~WindowRefill() = default;
    // Takes what the window holds and gives it room again (at least 16 bytes); may throw.
    virtual void refill(OutputWindow &window) = 0;
};

class StuffedBits {
public:
    // The first `bitCount` bits of `bytes`, most significant first, without stuffing.
    void append(std::span<const std::uint8_t> bytes, std::uint64_t bitCount, OutputWindow &window,
                WindowRefill &refill);
    // Pads the unfinished byte with ones, if there is one.
    void finish(OutputWindow &window, WindowRefill &refill);

private:
    void appendWholeBytes(const std::uint8_t *bytes, std::size_t count, OutputWindow &window,
                          WindowRefill &refill);
    void appendBits(unsigned bits, int count, OutputWindow &window, WindowRefill &refill);

    std::uint32_t m_partial = 0; // the unfinished byte's bits, in the low m_partialBits
    int m_partialBits = 0;       // 0 to 7
};

// The count of a coded band's own bits, from its unstuffed bytes: a marker was coded behind the band's bits
// and the last byte was padded with ones, so the stream's last zero bit is the marker's last zero bit, at
// `markerLastZero` bits from the marker's start. -1 when the bytes hold no zero bit there can be.
std::int64_t bitsBeforeMarker(std::span<const std::uint8_t> bytes, int markerLastZero);

// Removes in place the 0x00 that follows every 0xFF; the count of bytes left.
std::size_t unstuff(std::span<std::uint8_t> bytes);
