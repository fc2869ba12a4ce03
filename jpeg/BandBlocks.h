// What a band of a picture becomes on its worker: its first MCU's quantised blocks, and its bits.
#pragma once

#include "jpeg/GrowingBytes.h"
#include "jpeg/JpegLibrary.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

// 64-byte aligned, as libjpeg's own block buffers are, for the library's vector code.
struct AlignedBlocksFree {
    void operator()(JBLOCK *blocks) const { ::operator delete[](blocks, std::align_val_t{64}); }
};
using BlockStorage = std::unique_ptr<JBLOCK[], AlignedBlocksFree>;

// One band's quantised blocks, MCU after MCU, each MCU's blocks in the order the entropy coder takes them.
struct BandBlocks {
    BlockStorage storage;
    std::size_t mcus = 0;
    int blocksInMcu = 0;
};

// The DC value of each component of a scan that the next block of that component is predicted from.
using DcPredictions = std::array<int, MAX_COMPS_IN_SCAN>;

// Bits entropy-coded on their own, without stuffing or padding: `bitCount` bits from bytes[begin].
struct BandBits {
    GrowingBytes bytes; // kept from band to band: its pages are touched once
    std::size_t begin = 0;
    std::size_t used = 0; // bytes from `begin`
    std::uint64_t bitCount = 0;
};

inline BlockStorage allocateBlocks(std::size_t count)
{
    return BlockStorage(
        static_cast<JBLOCK *>(::operator new[](count * sizeof(JBLOCK), std::align_val_t{64})));
}
