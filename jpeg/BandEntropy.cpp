// A band coded by libjpeg's own Huffman coder in a compressor of its worker, the band's bits measured
// exactly so that they can be joined to the bits of the band before.
//
// The coder's DC predictions are private to the library and start from zero at each pass. The difference
// it codes does not change when every DC value of a component is lowered by the same amount, so lowering
// them by the prediction the band before leaves gives the stream of one pass. The coder pads the band's
// last byte with ones; a marker MCU coded behind the band, whose bits end in a known zero, tells the
// padding from the band's own bits.
#include "jpeg/BandEntropy.h"

#include "jpeg/CompressorSession.h"
#include "jpeg/StuffedBits.h"
#include "platform/Exceptions.h"

#include <cstring>

#include <jerror.h>

namespace {

// A code of a Huffman table, most significant bit first.
struct HuffmanCode {
    unsigned bits = 0;
    int length = 0;
};

// The code that `table` gives `symbol`, as the standard assigns codes: length by length, in the order of
// the symbols. A length of 0 when the table has no such symbol.
HuffmanCode codeOf(const JHUFF_TBL &table, int symbol)
{
    unsigned code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < table.bits[length]; ++i, ++index, ++code) {
            if (table.huffval[index] == symbol) return {code, length};
        }
        code <<= 1;
    }
    return {};
}

} // namespace

namespace {

constexpr int kZeroRun = 0xF0; // ZRL: sixteen zeros

// The smallest value of a category: a one and zeros.
int leastOf(int category)
{
    return category == 0 ? 0 : 1 << (category - 1);
}

// The AC values of a block that `ac` codes: an end of block where it has one; else, as a table made for a
// picture whose every block ends in its 63rd value, a path of its symbols to that value, found breadth
// first over (position, after a ZRL). False when there is none.
bool markerAcOf(const JHUFF_TBL &ac, JBLOCK &values)
{
    std::memset(values, 0, sizeof(JBLOCK));
    if (codeOf(ac, 0).length != 0) return true;
    struct Step {
        int from = -1; // the state before, -1 for none reached
        int symbol = 0;
    };
    Step reached[2 * DCTSIZE2];
    std::vector<int> queue{0};
    reached[0].from = 0;
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const int state = queue[next];
        const int position = state % DCTSIZE2;
        const auto reach = [&](int to, bool afterZeroRun, int symbol) {
            const int target = to + (afterZeroRun ? DCTSIZE2 : 0);
            if (reached[target].from >= 0) return;
            reached[target] = {state, symbol};
            queue.push_back(target);
        };
        for (int run = 0; run < 16 && position + run + 1 < DCTSIZE2; ++run) {
            for (int category = 1; category <= 10; ++category) {
                if (codeOf(ac, (run << 4) + category).length != 0)
                    reach(position + run + 1, false, (run << 4) + category);
            }
        }
        // A ZRL is always followed by a value: it never reaches the end itself.
        if (position + 16 < DCTSIZE2 - 1 && codeOf(ac, kZeroRun).length != 0)
            reach(position + 16, true, kZeroRun);
    }
    if (reached[DCTSIZE2 - 1].from < 0) return false;
    for (int state = DCTSIZE2 - 1; state != 0; state = reached[state].from) {
        const int symbol = reached[state].symbol;
        if (symbol != kZeroRun)
            values[kNaturalOrder[state % DCTSIZE2]] = static_cast<JCOEF>(leastOf(symbol & 15));
    }
    return true;
}

// Bits as the coder writes them, only their count and the place of the last zero kept.
struct BitTrail {
    int position = 0;
    int lastZero = -1;

    void add(unsigned bits, int length)
    {
        for (int bit = length - 1; bit >= 0; --bit, ++position) {
            if (((bits >> bit) & 1U) == 0) lastZero = position;
        }
    }
    void addCode(const JHUFF_TBL &table, int symbol)
    {
        const HuffmanCode code = codeOf(table, symbol);
        add(code.bits, code.length);
    }
    // A value's bits behind its category's code: a negative value as its ones' complement (jchuff.c).
    void addValueBits(int value)
    {
        const int category = magnitudeCategory(value);
        const int bits = value < 0 ? value - 1 : value;
        add(static_cast<unsigned>(bits) & ((1U << category) - 1U), category);
    }
};

// A block's bits as jchuff.c's encode_one_block writes them.
void addBlock(BitTrail &trail, const JHUFF_TBL &dc, const JHUFF_TBL &ac, const JBLOCK &block, int prediction)
{
    const int difference = block[0] - prediction;
    trail.addCode(dc, magnitudeCategory(difference));
    trail.addValueBits(difference);
    forEachAcSymbol(block, [&](int symbol, int value) {
        trail.addCode(ac, symbol);
        trail.addValueBits(value);
    });
}

} // namespace

void BandMarker::fill(const jpeg_compress_struct &cinfo, const DcPredictions &last, JBLOCK *blocks) const
{
    std::array<int, MAX_COMPS_IN_SCAN> seen{};
    for (int m = 0; m < mcus; ++m) {
        for (int i = 0; i < cinfo.blocks_in_MCU; ++i, ++blocks) {
            const auto component = static_cast<std::size_t>(cinfo.MCU_membership[i]);
            std::memcpy(*blocks, ac[component], sizeof(JBLOCK));
            // Up by the step, then back: each component has an even count of blocks in two MCUs.
            const int step = seen[component]++ % 2 == 0 ? dcStep[component] : 0;
            (*blocks)[0] = static_cast<JCOEF>(last[component] + step);
        }
    }
}

void codeMarker(jpeg_compress_struct &cinfo, const EntropyMethods &coder, const BandMarker &marker,
                const DcPredictions &last)
{
    JBLOCK blocks[2 * C_MAX_BLOCKS_IN_MCU];
    JBLOCKROW rows[C_MAX_BLOCKS_IN_MCU];
    marker.fill(cinfo, last, blocks);
    for (int m = 0; m < marker.mcus; ++m) {
        for (int i = 0; i < cinfo.blocks_in_MCU; ++i)
            rows[i] = blocks + m * cinfo.blocks_in_MCU + i;
        if (!coder.encodeMcu(&cinfo, rows)) ERREXIT(&cinfo, JERR_CANT_SUSPEND);
    }
}

BandMarker bandMarkerOf(const jpeg_compress_struct &cinfo)
{
    BandMarker marker;
    std::array<const JHUFF_TBL *, MAX_COMPS_IN_SCAN> dcTables{};
    std::array<const JHUFF_TBL *, MAX_COMPS_IN_SCAN> acTables{};
    marker.mcus = 1;
    for (int c = 0; c < cinfo.comps_in_scan; ++c) {
        const jpeg_component_info &component = *cinfo.cur_comp_info[c];
        const JHUFF_TBL *dc = cinfo.dc_huff_tbl_ptrs[component.dc_tbl_no];
        const JHUFF_TBL *ac = cinfo.ac_huff_tbl_ptrs[component.ac_tbl_no];
        if (dc == nullptr || ac == nullptr || !markerAcOf(*ac, marker.ac[static_cast<std::size_t>(c)]))
            return {};
        int category = 0;
        while (category <= 11 && codeOf(*dc, category).length == 0)
            ++category;
        if (category > 11) return {};
        marker.dcStep[static_cast<std::size_t>(c)] = leastOf(category);
        if (category != 0) marker.mcus = 2;
        dcTables[static_cast<std::size_t>(c)] = dc;
        acTables[static_cast<std::size_t>(c)] = ac;
    }
    JBLOCK blocks[2 * C_MAX_BLOCKS_IN_MCU];
    marker.fill(cinfo, DcPredictions{}, blocks);
    BitTrail trail;
    DcPredictions prediction{};
    for (int b = 0; b < marker.mcus * cinfo.blocks_in_MCU; ++b) {
        const auto c = static_cast<std::size_t>(cinfo.MCU_membership[b % cinfo.blocks_in_MCU]);
        addBlock(trail, *dcTables[c], *acTables[c], blocks[b], prediction[c]);
        prediction[c] = blocks[b][0];
    }
    marker.lastZero = trail.lastZero;
    if (marker.lastZero < 0) return {};
    return marker;
}

// Room for the bits of the few MCUs this coder is given at a time, stuffed; more is grown into.
constexpr std::size_t kFewMcusBytes = 4 * 1024;

struct BandEntropyCoder::Session {
    CompressorSession compressor;
    BandMarker marker;
    bool ownTables; // not the standard ones
    HuffmanTables tables;
    std::uint8_t quality;
    LumaSampling sampling;
};

void takeBitsBeforeMarker(BandBits &bits, std::size_t end, int markerLastZero)
{
    bits.used = unstuff({bits.bytes.data() + bits.begin, end - bits.begin});
    const std::int64_t count = bitsBeforeMarker({bits.bytes.data() + bits.begin, bits.used}, markerLastZero);
    // Holds unless the library codes the marker otherwise than its tables say.
    if (count < 0) throw EJPEG(JERR_BAD_DCT_COEF);
    bits.bitCount = static_cast<std::uint64_t>(count);
}

namespace {

// The coding compressor, started once: its coder's tables are made and its MCU laid out. Its own headers
// go nowhere.
void startCoder(BandEntropyCoder::Session &session, std::int32_t width, const JpegSettings &settings)
{
    jpeg_compress_struct &cinfo = session.compressor.cinfo();
    setJpegParameters(cinfo, width, 1, settings);
    if (session.ownTables) useTables(cinfo, session.tables);
    jpeg_start_compress(&cinfo, TRUE);
    session.marker = bandMarkerOf(cinfo);
    if (session.marker.mcus == 0) ERREXIT(&cinfo, JERR_NO_HUFF_TABLE);
}

// The band's bits go into its buffer, which grows to hold them and keeps its size for the bands after.
void codeMcus(CompressorSession &compressor, const BandMarker &marker, BandBlocks &band,
              const DcPredictions &last, BandBits &bits)
{
    jpeg_compress_struct &cinfo = compressor.cinfo();
    const EntropyMethods entropy = entropyOf(cinfo);
    // A new pass: no bits pending, every prediction zero.
    entropy.startPass(&cinfo, FALSE);
    const auto perMcu = static_cast<std::size_t>(band.blocksInMcu);
    JBLOCKROW mcu[C_MAX_BLOCKS_IN_MCU];
    JBLOCK *next = band.storage.get();
    for (std::size_t m = 0; m < band.mcus; ++m, next += perMcu) {
        for (std::size_t i = 0; i < perMcu; ++i)
            mcu[i] = next + i;
        // Our destination never suspends; FALSE would mean a library that does.
        if (!entropy.encodeMcu(&cinfo, mcu)) ERREXIT(&cinfo, JERR_CANT_SUSPEND);
    }
    codeMarker(cinfo, entropy, marker, last);
    entropy.finishPass(&cinfo);
    bits.used = compressor.bytesOutput();
}

// The DC value of the blocks' last block of each component.
DcPredictions lastDcOf(const jpeg_compress_struct &cinfo, const BandBlocks &band)
{
    DcPredictions last{};
    if (band.mcus == 0) return last;
    const auto perMcu = static_cast<std::size_t>(band.blocksInMcu);
    const JBLOCK *lastMcu = band.storage.get() + (band.mcus - 1) * perMcu;
    for (std::size_t i = 0; i < perMcu; ++i)
        last[static_cast<std::size_t>(cinfo.MCU_membership[i])] = lastMcu[i][0];
    return last;
}

} // namespace

BandEntropyCoder::BandEntropyCoder(const JpegSettings &settings, const HuffmanTables *tables)
    : m_session(allocateSession<Session>())
{
    m_session->ownTables = tables != nullptr;
    if (tables) m_session->tables = *tables;
    m_session->quality = settings.quality;
    m_session->sampling = settings.sampling;
    JpegSettings codingOnly = settings;
    codingOnly.optimizeCoding = false;
    codingOnly.progressive = false;
    // The MCU's blocks and the tables do not depend on the width: one MCU wide keeps its buffers small.
    m_session->compressor.run([&] { startCoder(*m_session, 16, codingOnly); });
}

BandEntropyCoder::~BandEntropyCoder() = default;

bool BandEntropyCoder::codesWith(const JpegSettings &settings, const HuffmanTables *tables) const
{
    const Session &session = *m_session;
    if (settings.quality != session.quality || settings.sampling != session.sampling) return false;
    if (tables == nullptr) return !session.ownTables;
    return session.ownTables && *tables == session.tables;
}

void BandEntropyCoder::code(BandBlocks &band, const DcPredictions &before, BandBits &bits)
{
    CompressorSession &compressor = m_session->compressor;
    const jpeg_compress_struct &cinfo = compressor.cinfo();
    const auto perMcu = static_cast<std::size_t>(band.blocksInMcu);
    // The marker MCU repeats each component's last value, lowered as the band's are.
    DcPredictions last = lastDcOf(cinfo, band);
    for (std::size_t c = 0; c < last.size(); ++c)
        last[c] -= before[c];
    JBLOCK *block = band.storage.get();
    for (std::size_t m = 0; m < band.mcus; ++m) {
        for (std::size_t i = 0; i < perMcu; ++i, ++block)
            (*block)[0] =
                static_cast<JCOEF>((*block)[0] - before[static_cast<std::size_t>(cinfo.MCU_membership[i])]);
    }
    // A few MCUs' bits: a band's first MCU and the marker behind it.
    compressor.outputInto(bits.bytes, kFewMcusBytes);
    compressor.run([&] { codeMcus(compressor, m_session->marker, band, last, bits); });
    compressor.discardOutput();
    bits.begin = 0;
    takeBitsBeforeMarker(bits, bits.used, m_session->marker.lastZero);
}
