// Huffman tables made for a picture: its symbols counted as libjpeg's counting pass counts them, on any
// thread and in any order, the counts summed, and the tables made from them by libjpeg itself.
#pragma once

#include "jpeg/JpegLibrary.h"

#include <array>
#include <cstdint>

// The counts of each table's symbols, as jchuff.c's counting pass keeps them (257 for jpeg_gen_optimal_table,
// which reserves the last).
struct SymbolCounts {
    std::array<std::array<long, 257>, NUM_HUFF_TBLS> dc{};
    std::array<std::array<long, 257>, NUM_HUFF_TBLS> ac{};

    void add(const SymbolCounts &other);
};

// The JPEG zig-zag order: position k's place in a block's natural order (jutils.c's jpeg_natural_order).
inline constexpr int kNaturalOrder[DCTSIZE2] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The category of a DC difference or of an AC value: the bits of its magnitude.
int magnitudeCategory(int value);

// The AC symbols jchuff.c codes a block's values with, in order: take(symbol, value), value 0 for a ZRL
// and the end of block.
template <class Take> void forEachAcSymbol(const JBLOCK &block, Take &&take)
{
    int run = 0;
    for (int k = 1; k < DCTSIZE2; ++k) {
        const int value = block[kNaturalOrder[k]];
        if (value == 0) {
            ++run;
            continue;
        }
        // A run of more than 15 zeros goes as ZRL symbols of 16 each.
        for (; run > 15; run -= 16)
            take(0xF0, 0);
        take((run << 4) + magnitudeCategory(value), value);
        run = 0;
    }
    if (run > 0) take(0, 0);
}

// The block's symbols into `dc` and `ac`, its DC as a difference from `prediction`; without the DC where
// `countDc` is false, for a block whose prediction is not known yet.
void countBlock(const JBLOCK &block, int prediction, bool countDc, long *dc, long *ac);

// The tables a scan codes with, DC and AC, by table number.
struct HuffmanTables {
    std::array<JHUFF_TBL, NUM_HUFF_TBLS> dc{};
    std::array<JHUFF_TBL, NUM_HUFF_TBLS> ac{};
    std::array<bool, NUM_HUFF_TBLS> hasDc{};
    std::array<bool, NUM_HUFF_TBLS> hasAc{};

    bool operator==(const HuffmanTables &other) const;
};

// The tables of the scan's components made from `counts` with jpeg_gen_optimal_table, in the order
// jchuff.c's end of the counting pass makes them. Inside the compressor's run.
HuffmanTables optimalTables(jpeg_compress_struct &cinfo, const SymbolCounts &counts);
// The bits the counted symbols take when coded with `tables`, their values' bits included; a symbol a
// table lacks, or a table that is not there, is taken at the longest code, 16 bits.
std::uint64_t codedBits(const SymbolCounts &counts, const HuffmanTables &tables);
// The tables the compressor has now.
HuffmanTables tablesOf(const jpeg_compress_struct &cinfo);
// Puts `tables` in the compressor's place, to be written by its headers and coded with from its next
// jpeg_start_compress.
void useTables(jpeg_compress_struct &cinfo, const HuffmanTables &tables);
