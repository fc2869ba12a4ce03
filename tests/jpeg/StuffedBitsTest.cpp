// Bit strings joined into a scan's entropy-coded segment, against a plain bit-by-bit model of it.
#include "jpeg/StuffedBits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A window of `size` bytes, refilled into `out`: a small one refills in the middle of every path.
class Collector final : public WindowRefill {
public:
    explicit Collector(std::size_t size) : m_buffer(size) {}
    OutputWindow start() { return {m_buffer.data(), m_buffer.size()}; }
    void refill(OutputWindow &window) override
    {
        out.insert(out.end(), m_buffer.data(), window.next);
        window = start();
    }
    Bytes out;

private:
    Bytes m_buffer;
};

// The model: every bit as a character, padded with ones to a whole byte, a 0x00 behind every 0xFF.
Bytes modelOf(std::string bits)
{
    while (bits.size() % 8 != 0)
        bits += '1';
    Bytes bytes;
    for (std::size_t at = 0; at < bits.size(); at += 8) {
        const auto byte = static_cast<std::uint8_t>(std::stoi(bits.substr(at, 8), nullptr, 2));
        bytes.push_back(byte);
        if (byte == 0xFF) bytes.push_back(0);
    }
    return bytes;
}

std::string bitsOf(const Bytes &bytes, std::size_t count)
{
    std::string bits;
    for (std::size_t i = 0; i < count; ++i)
        bits += static_cast<char>('0' + ((bytes[i / 8] >> (7 - i % 8)) & 1));
    return bits;
}

struct Piece {
    Bytes bytes;
    std::size_t bits;
};

Bytes joined(const std::vector<Piece> &pieces, std::size_t window)
{
    Collector collector(window);
    OutputWindow output = collector.start();
    StuffedBits stuffed;
    for (const Piece &piece : pieces)
        stuffed.append(piece.bytes, piece.bits, output, collector);
    stuffed.finish(output, collector);
    collector.refill(output);
    return collector.out;
}

std::string modelBits(const std::vector<Piece> &pieces)
{
    std::string bits;
    for (const Piece &piece : pieces)
        bits += bitsOf(piece.bytes, piece.bits);
    return bits;
}

} // namespace

TEST(StuffedBits, JoinsBitStringsAtAnyOffsetAndStuffsEveryFF)
{
    const Bytes ones(24, 0xFF);
    const std::vector<std::pair<std::string, std::vector<Piece>>> cases = {
        {"nothing", {}},
        {"empty pieces", {{{}, 0}, {{0xAB}, 0}}},
        {"one bit, padded", {{{0x00}, 1}}},
        {"aligned, with 0xFF", {{{0x12, 0xFF, 0x34}, 24}, {{0xFF, 0xFF}, 16}}},
        {"a 0xFF made across two pieces", {{{0xF0}, 4}, {{0xF0}, 4}}},
        {"ones at an odd offset", {{{0x80}, 3}, {ones, 190}}},
        {"ones that end in the padding", {{{0xFE}, 7}}},
        {"words shifted by each offset", {{{0xA5}, 5}, {Bytes(40, 0x5A), 317}, {{0xC3, 0x3C}, 13}}},
    };
    for (const auto &[name, pieces] : cases) {
        for (const std::size_t window : {16, 17, 64, 4096}) {
            EXPECT_EQ(joined(pieces, window), modelOf(modelBits(pieces))) << name << ", window " << window;
        }
    }
}

TEST(StuffedBits, JoinsRandomBitStringsAsTheModelDoes)
{
    std::mt19937 random(20261217);
    for (int trial = 0; trial < 500; ++trial) {
        std::vector<Piece> pieces(random() % 6);
        for (Piece &piece : pieces) {
            piece.bits = random() % 300;
            piece.bytes.resize(piece.bits / 8 + 1);
            // Dense in 0xFF, so that the byte-by-byte paths run often.
            for (std::uint8_t &byte : piece.bytes)
                byte = random() % 3 == 0 ? 0xFF : static_cast<std::uint8_t>(random());
        }
        ASSERT_EQ(joined(pieces, 16 + random() % 100), modelOf(modelBits(pieces))) << "trial " << trial;
    }
}

TEST(StuffedBits, UnstuffsInPlaceAndFindsTheBitsBeforeTheMarker)
{
    Bytes stuffed = {0x12, 0xFF, 0x00, 0xFF, 0x00, 0x34, 0xFF, 0x00};
    EXPECT_EQ(unstuff(stuffed), 5u);
    EXPECT_EQ(Bytes(stuffed.begin(), stuffed.begin() + 5), (Bytes{0x12, 0xFF, 0xFF, 0x34, 0xFF}));

    // Bits "101", then a marker "0011" whose last zero is at 1, then padding ones: 1010 0111.
    EXPECT_EQ(bitsBeforeMarker(Bytes{0xA7}, 1), 3);
    // The marker's trailing ones run into a byte of ones: 1000 0111 1111 1111 with marker "0111...".
    EXPECT_EQ(bitsBeforeMarker(Bytes{0x87, 0xFF}, 0), 4);
    // A marker that ends on the byte's last bit: no padding.
    EXPECT_EQ(bitsBeforeMarker(Bytes{0xF0}, 3), 4);
    // No zero bit at all, or too few bits for the marker.
    EXPECT_EQ(bitsBeforeMarker(Bytes{0xFF, 0xFF}, 0), -1);
    EXPECT_EQ(bitsBeforeMarker(Bytes{}, 0), -1);
    EXPECT_EQ(bitsBeforeMarker(Bytes{0x7F}, 2), -1);
}
