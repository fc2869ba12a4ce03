// Counts symbols as jchuff.c's htest_one_block does, and hands them to jpeg_gen_optimal_table.
#include "jpeg/HuffmanTables.h"

#include <cstring>

#include <jerror.h>

// libjpeg exports it (jchuff.c) but declares it only in jpegint.h, which a program does not include.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL *htbl, long freq[]);

void SymbolCounts::add(const SymbolCounts &other)
{
    for (std::size_t t = 0; t < dc.size(); ++t) {
        for (std::size_t s = 0; s < dc[t].size(); ++s) {
            dc[t][s] += other.dc[t][s];
            ac[t][s] += other.ac[t][s];
        }
    }
}

int magnitudeCategory(int value)
{
    unsigned magnitude = value < 0 ? static_cast<unsigned>(-value) : static_cast<unsigned>(value);
    int bits = 0;
    for (; magnitude != 0; magnitude >>= 1)
        ++bits;
    return bits;
}

void countBlock(const JBLOCK &block, int prediction, bool countDc, long *dc, long *ac)
{
    if (countDc) ++dc[magnitudeCategory(block[0] - prediction)];
    forEachAcSymbol(block, [ac](int symbol, int) { ++ac[symbol]; });
}

namespace {

// Each symbol's code length in `table`, 16 where it has none.
std::array<int, 256> codeLengths(const JHUFF_TBL &table)
{
    std::array<int, 256> lengths{};
    lengths.fill(16);
    std::size_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < table.bits[length] && k < lengths.size(); ++i, ++k)
            lengths[table.huffval[k]] = length;
    }
    return lengths;
}

// `counts`' bits: each symbol's code and the value bits behind it, the low `valueBitsMask` bits of the
// symbol (a DC symbol is its value's bit count, an AC symbol has it in its low four bits).
std::uint64_t bitsOf(const std::array<long, 257> &counts, const std::array<int, 256> &lengths,
                     int valueBitsMask)
{
    std::uint64_t bits = 0;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const auto valueBits = static_cast<std::uint64_t>(static_cast<int>(s) & valueBitsMask);
        bits += static_cast<std::uint64_t>(counts[s]) * (static_cast<std::uint64_t>(lengths[s]) + valueBits);
    }
    return bits;
}

} // namespace

std::uint64_t codedBits(const SymbolCounts &counts, const HuffmanTables &tables)
{
    const JHUFF_TBL none{};
    std::uint64_t bits = 0;
    for (std::size_t t = 0; t < counts.dc.size(); ++t) {
        bits += bitsOf(counts.dc[t], codeLengths(tables.hasDc[t] ? tables.dc[t] : none), 0xFF);
        bits += bitsOf(counts.ac[t], codeLengths(tables.hasAc[t] ? tables.ac[t] : none), 0x0F);
    }
    return bits;
}

bool HuffmanTables::operator==(const HuffmanTables &other) const
{
    const auto same = [](const JHUFF_TBL &a, const JHUFF_TBL &b) {
        return std::memcmp(a.bits, b.bits, sizeof a.bits) == 0 &&
               std::memcmp(a.huffval, b.huffval, sizeof a.huffval) == 0;
    };
    for (std::size_t t = 0; t < dc.size(); ++t) {
        if (hasDc[t] != other.hasDc[t] || hasAc[t] != other.hasAc[t]) return false;
        if (hasDc[t] && !same(dc[t], other.dc[t])) return false;
        if (hasAc[t] && !same(ac[t], other.ac[t])) return false;
    }
    return true;
}

HuffmanTables optimalTables(jpeg_compress_struct &cinfo, const SymbolCounts &counts)
{
    HuffmanTables tables = tablesOf(cinfo);
    std::array<bool, NUM_HUFF_TBLS> didDc{};
    std::array<bool, NUM_HUFF_TBLS> didAc{};
    for (int ci = 0; ci < cinfo.comps_in_scan; ++ci) {
        const jpeg_component_info &component = *cinfo.cur_comp_info[ci];
        const auto dcTable = static_cast<std::size_t>(component.dc_tbl_no);
        const auto acTable = static_cast<std::size_t>(component.ac_tbl_no);
        // jpeg_gen_optimal_table changes the counts it is given.
        if (!didDc[dcTable]) {
            std::array<long, 257> freq = counts.dc[dcTable];
            jpeg_gen_optimal_table(&cinfo, &tables.dc[dcTable], freq.data());
            tables.hasDc[dcTable] = didDc[dcTable] = true;
        }
        if (!didAc[acTable]) {
            std::array<long, 257> freq = counts.ac[acTable];
            jpeg_gen_optimal_table(&cinfo, &tables.ac[acTable], freq.data());
            tables.hasAc[acTable] = didAc[acTable] = true;
        }
    }
    return tables;
}

HuffmanTables tablesOf(const jpeg_compress_struct &cinfo)
{
    HuffmanTables tables;
    for (std::size_t t = 0; t < tables.dc.size(); ++t) {
        if (const JHUFF_TBL *dc = cinfo.dc_huff_tbl_ptrs[t]) {
            tables.dc[t] = *dc;
            tables.hasDc[t] = true;
        }
        if (const JHUFF_TBL *ac = cinfo.ac_huff_tbl_ptrs[t]) {
            tables.ac[t] = *ac;
            tables.hasAc[t] = true;
        }
    }
    return tables;
}

namespace {

void put(jpeg_compress_struct &cinfo, JHUFF_TBL *&slot, const JHUFF_TBL &table)
{
    if (slot == nullptr) slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&cinfo));
    std::memcpy(slot->bits, table.bits, sizeof table.bits);
    std::memcpy(slot->huffval, table.huffval, sizeof table.huffval);
    // Written by the next scan header that uses it, as a table made by the counting pass is.
    slot->sent_table = FALSE;
}

} // namespace

void useTables(jpeg_compress_struct &cinfo, const HuffmanTables &tables)
{
    for (std::size_t t = 0; t < tables.dc.size(); ++t) {
        if (tables.hasDc[t]) put(cinfo, cinfo.dc_huff_tbl_ptrs[t], tables.dc[t]);
        if (tables.hasAc[t]) put(cinfo, cinfo.ac_huff_tbl_ptrs[t], tables.ac[t]);
    }
}
