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

void markerMcuOf(const jpeg_compress_struct &cinfo, const DcPredictions &last, JBLOCK *blocks)
{
    for (int i = 0; i < cinfo.blocks_in_MCU; ++i) {
        std::memset(blocks[i], 0, sizeof(JBLOCK));
        blocks[i][0] = static_cast<JCOEF>(last[static_cast<std::size_t>(cinfo.MCU_membership[i])]);
    }
}

int markerLastZeroOf(const jpeg_compress_struct &cinfo)
{
    int position = 0;
    int lastZero = -1;
    for (int block = 0; block < cinfo.blocks_in_MCU; ++block) {
        const jpeg_component_info &component = *cinfo.cur_comp_info[cinfo.MCU_membership[block]];
        const JHUFF_TBL *dc = cinfo.dc_huff_tbl_ptrs[component.dc_tbl_no];
        const JHUFF_TBL *ac = cinfo.ac_huff_tbl_ptrs[component.ac_tbl_no];
        if (dc == nullptr || ac == nullptr) return -1;
        for (const HuffmanCode code : {codeOf(*dc, 0), codeOf(*ac, 0)}) {
            if (code.length == 0) return -1;
            for (int bit = code.length - 1; bit >= 0; --bit, ++position) {
                if (((code.bits >> bit) & 1U) == 0) lastZero = position;
            }
        }
    }
    return lastZero;
}

struct BandEntropyCoder::Session {
    CompressorSession compressor;
    int markerLastZero; // where the marker MCU's last zero bit is, from its first bit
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
    jpeg_start_compress(&cinfo, TRUE);
    session.markerLastZero = markerLastZeroOf(cinfo);
    if (session.markerLastZero < 0) ERREXIT(&cinfo, JERR_NO_HUFF_TABLE);
}

// The band's bits go into its buffer, which grows to hold them and keeps its size for the bands after.
void codeMcus(CompressorSession &compressor, BandBlocks &band, const DcPredictions &last, BandBits &bits)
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
    JBLOCK marker[C_MAX_BLOCKS_IN_MCU];
    markerMcuOf(cinfo, last, marker);
    for (std::size_t i = 0; i < perMcu; ++i)
        mcu[i] = marker + i;
    if (!entropy.encodeMcu(&cinfo, mcu)) ERREXIT(&cinfo, JERR_CANT_SUSPEND);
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

BandEntropyCoder::BandEntropyCoder(const JpegSettings &settings) : m_session(allocateSession<Session>())
{
    JpegSettings codingOnly = settings;
    codingOnly.optimizeCoding = false;
    codingOnly.progressive = false;
    // The MCU's blocks and the tables do not depend on the width: one MCU wide keeps its buffers small.
    m_session->compressor.run([&] { startCoder(*m_session, 16, codingOnly); });
}

BandEntropyCoder::~BandEntropyCoder() = default;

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
    compressor.outputInto(bits.bytes);
    compressor.run([&] { codeMcus(compressor, band, last, bits); });
    compressor.discardOutput();
    bits.begin = 0;
    takeBitsBeforeMarker(bits, bits.used, m_session->markerLastZero);
}
