// A band coded by libjpeg's own Huffman coder in a compressor of its worker, the band's bits measured
// exactly so that they can be joined to the bits of the band before.
//
// The coder's DC predictions are private to the library and start from zero at each pass. The difference
// it codes does not change when every DC value of a component is lowered by the same amount, so lowering
// them by the prediction the band before leaves gives the stream of one pass. The coder pads the band's
// last byte with ones; a marker MCU coded behind the band, whose bits end in a known zero, tells the
// padding from the band's own bits.
#include "jpeg/BandEntropy.h"

#include "jpeg/StuffedBits.h"
#include "platform/Exceptions.h"

#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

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
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    jpeg_destination_mgr destination;
    std::jmp_buf exitJump;
    BandBits *bits;         // where the band being coded goes
    JOCTET discarded[4096]; // the compressor's own headers, never used
    int markerLastZero;     // where the marker MCU's last zero bit is, from its first bit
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

using Session = BandEntropyCoder::Session;

Session &sessionOf(j_common_ptr cinfo)
{
    return *static_cast<Session *>(cinfo->client_data);
}

[[noreturn]] void leaveCoder(j_common_ptr cinfo)
{
    std::longjmp(sessionOf(cinfo).exitJump, 1);
}

void discardFromStart(j_compress_ptr cinfo)
{
    Session &session = sessionOf(reinterpret_cast<j_common_ptr>(cinfo));
    cinfo->dest->next_output_byte = session.discarded;
    cinfo->dest->free_in_buffer = sizeof session.discarded;
}

// Headers go nowhere; a band's bits go into its buffer, which grows to hold them and keeps its size for
// the bands after.
boolean moreRoom(j_compress_ptr cinfo)
{
    Session &session = sessionOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (session.bits == nullptr) {
        discardFromStart(cinfo);
        return TRUE;
    }
    if (!growForMore(session.bits->bytes, *cinfo->dest)) {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    return TRUE;
}

void keepAll(j_compress_ptr) {}

// The coding compressor, started once: its coder's tables are made and its MCU laid out. False when
// libjpeg failed.
bool startCoder(Session &session, std::int32_t width, const JpegSettings &settings)
{
    jpeg_compress_struct &cinfo = session.cinfo;
    if (setjmp(session.exitJump) != 0) return false;
    jpeg_create_compress(&cinfo);
    cinfo.client_data = &session;
    cinfo.dest = &session.destination;
    setJpegParameters(cinfo, width, 1, settings);
    jpeg_start_compress(&cinfo, TRUE);
    session.markerLastZero = markerLastZeroOf(cinfo);
    if (session.markerLastZero < 0) ERREXIT(&cinfo, JERR_NO_HUFF_TABLE);
    return true;
}

bool codeMcus(Session &session, BandBlocks &band, const DcPredictions &last, BandBits &bits)
{
    jpeg_compress_struct &cinfo = session.cinfo;
    if (setjmp(session.exitJump) != 0) {
        session.bits = nullptr;
        return false;
    }
    EntropyMethods &entropy = entropyOf(cinfo);
    session.bits = &bits;
    if (bits.bytes.empty()) bits.bytes.resize(64 * 1024);
    cinfo.dest->next_output_byte = bits.bytes.data();
    cinfo.dest->free_in_buffer = bits.bytes.size();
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
    bits.used = bits.bytes.size() - cinfo.dest->free_in_buffer;
    session.bits = nullptr;
    return true;
}

[[noreturn]] void throwFailure(const Session &session)
{
    if (session.errors.msg_code == JERR_OUT_OF_MEMORY) throw EOutOfMemory();
    throw EJPEG(session.errors.msg_code);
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

BandEntropyCoder::BandEntropyCoder(const JpegSettings &settings)
{
    try {
        m_session = std::make_unique_for_overwrite<Session>();
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory();
    }
    Session &session = *m_session;
    prepareCompressor(session.cinfo, session.errors, leaveCoder, session.destination,
                      {discardFromStart, moreRoom, keepAll});
    session.cinfo.client_data = &session;
    session.bits = nullptr;
    JpegSettings codingOnly = settings;
    codingOnly.optimizeCoding = false;
    codingOnly.progressive = false;
    // The MCU's blocks and the tables do not depend on the width: one MCU wide keeps its buffers small.
    if (!startCoder(session, 16, codingOnly)) {
        // No destructor runs for an object whose constructor throws: the compressor goes here.
        jpeg_destroy_compress(&session.cinfo);
        throwFailure(session);
    }
}

BandEntropyCoder::~BandEntropyCoder()
{
    if (m_session) jpeg_destroy_compress(&m_session->cinfo);
}

void BandEntropyCoder::code(BandBlocks &band, const DcPredictions &before, BandBits &bits)
{
    Session &session = *m_session;
    const auto perMcu = static_cast<std::size_t>(band.blocksInMcu);
    // The marker MCU repeats each component's last value, lowered as the band's are.
    DcPredictions last = lastDcOf(session.cinfo, band);
    for (std::size_t c = 0; c < last.size(); ++c)
        last[c] -= before[c];
    JBLOCK *block = band.storage.get();
    for (std::size_t m = 0; m < band.mcus; ++m) {
        for (std::size_t i = 0; i < perMcu; ++i, ++block)
            (*block)[0] = static_cast<JCOEF>(
                (*block)[0] - before[static_cast<std::size_t>(session.cinfo.MCU_membership[i])]);
    }
    if (!codeMcus(session, band, last, bits)) throwFailure(session);
    bits.begin = 0;
    takeBitsBeforeMarker(bits, bits.used, session.markerLastZero);
}
