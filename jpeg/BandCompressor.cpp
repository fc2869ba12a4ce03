// A band through a compressor of its own. Its headers are never used; what it is for is its blocks, or the
// bits its entropy coder makes of them.
//
// When it codes, the coder's bit buffer is flushed (padded with ones) after the first MCU and at the end,
// each time behind a marker MCU whose bits end in a known zero (see BandEntropy), so that the bits of the
// MCUs after the first can be told from the padding and joined to the bits of the band before.
#include "jpeg/BandCompressor.h"

#include "jpeg/BandEntropy.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <new>

#include <jerror.h>

// The compressor and everything its callbacks reach, in one plain struct: the frames its error exit jumps
// to hold nothing with a destructor.
struct BandCompressor::Session {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    jpeg_destination_mgr destination;
    std::jmp_buf exitJump;
    JOCTET discarded[4096]; // the headers and EOI, never used
    // Keeping blocks: where the next MCU's go.
    JBLOCK *next;
    JBLOCK *end;
    // Coding: the band, the coder's own method, and where its parts end in band->rest.bytes.
    CodedBand *band;
    EntropyMethods coder;
    std::size_t mcus;
    std::size_t mcusCoded;
    std::size_t restBegins;
    std::size_t restEnds;
    // The compressor is started for the picture's height and goes on from band to band.
    JDIMENSION pictureHeight;
    JDIMENSION mcuRowHeight;
    bool started;
};

namespace {

using Session = BandCompressor::Session;

Session &sessionOf(j_common_ptr cinfo)
{
    return *static_cast<Session *>(cinfo->client_data);
}

Session &sessionOf(j_compress_ptr cinfo)
{
    return sessionOf(reinterpret_cast<j_common_ptr>(cinfo));
}

[[noreturn]] void leaveBand(j_common_ptr cinfo)
{
    std::longjmp(sessionOf(cinfo).exitJump, 1);
}

void discardFromStart(j_compress_ptr cinfo)
{
    Session &session = sessionOf(cinfo);
    cinfo->dest->next_output_byte = session.discarded;
    cinfo->dest->free_in_buffer = sizeof session.discarded;
}

// Coding, the headers too go into the band's buffer, before the bits that are taken.
void startOutput(j_compress_ptr cinfo)
{
    Session &session = sessionOf(cinfo);
    if (session.band == nullptr) {
        discardFromStart(cinfo);
        return;
    }
    std::vector<std::uint8_t> &bytes = session.band->rest.bytes;
    cinfo->dest->next_output_byte = bytes.data();
    cinfo->dest->free_in_buffer = bytes.size();
}

std::size_t bytesCoded(j_compress_ptr cinfo)
{
    const Session &session = sessionOf(cinfo);
    return session.band->rest.bytes.size() - cinfo->dest->free_in_buffer;
}

// Coding: the bits go into the band's buffer, which grows to hold them and keeps its size for the bands
// after. Otherwise they go nowhere.
boolean moreRoom(j_compress_ptr cinfo)
{
    Session &session = sessionOf(cinfo);
    if (session.band == nullptr) {
        discardFromStart(cinfo);
        return TRUE;
    }
    if (!growForMore(session.band->rest.bytes, *cinfo->dest)) {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    return TRUE;
}

void keepAll(j_compress_ptr) {}

// Stands in for the entropy coder when the blocks are kept: the MCU's blocks, in the order they came.
boolean keepMcu(j_compress_ptr cinfo, JBLOCKROW *blocks)
{
    Session &session = sessionOf(cinfo);
    const auto count = static_cast<std::size_t>(cinfo->blocks_in_MCU);
    // Checked against the band's size before its first row: this holds unless libjpeg changed its MCUs.
    if (session.end - session.next < static_cast<std::ptrdiff_t>(count)) ERREXIT(cinfo, JERR_BUFFER_SIZE);
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(session.next + i, blocks[i], sizeof(JBLOCK));
    session.next += count;
    return TRUE;
}

// The DC value of each component's last block in an MCU.
DcPredictions dcValuesOf(const jpeg_compress_struct &cinfo, const JBLOCKROW *blocks)
{
    DcPredictions values{};
    for (int i = 0; i < cinfo.blocks_in_MCU; ++i)
        values[static_cast<std::size_t>(cinfo.MCU_membership[i])] = blocks[i][0][0];
    return values;
}

// The marker MCU behind the bits so far, then the bits flushed to whole bytes.
void endPart(j_compress_ptr cinfo, const JBLOCKROW *blocks)
{
    Session &session = sessionOf(cinfo);
    JBLOCK marker[C_MAX_BLOCKS_IN_MCU];
    JBLOCKROW rows[C_MAX_BLOCKS_IN_MCU];
    markerMcuOf(*cinfo, dcValuesOf(*cinfo, blocks), marker);
    for (int i = 0; i < cinfo->blocks_in_MCU; ++i)
        rows[i] = marker + i;
    if (!session.coder.encodeMcu(cinfo, rows)) ERREXIT(cinfo, JERR_CANT_SUSPEND);
    session.coder.finishPass(cinfo);
}

// Stands in for the entropy coder when the band is coded: the coder's own, with the first MCU kept and
// its part ended, and the last part ended.
boolean codeMcu(j_compress_ptr cinfo, JBLOCKROW *blocks)
{
    Session &session = sessionOf(cinfo);
    if (!session.coder.encodeMcu(cinfo, blocks)) ERREXIT(cinfo, JERR_CANT_SUSPEND);
    const std::size_t index = session.mcusCoded++;
    if (index == 0) {
        BandBlocks &first = session.band->first;
        for (int i = 0; i < cinfo->blocks_in_MCU; ++i)
            std::memcpy(first.storage.get() + i, blocks[i], sizeof(JBLOCK));
        first.mcus = 1;
        first.blocksInMcu = cinfo->blocks_in_MCU;
        endPart(cinfo, blocks);
        session.restBegins = bytesCoded(cinfo);
    }
    if (index + 1 == session.mcus) {
        session.band->last = dcValuesOf(*cinfo, blocks);
        endPart(cinfo, blocks);
        session.restEnds = bytesCoded(cinfo);
    }
    return TRUE;
}

// The compressor's parameters are the picture's, but for the coding options that only the picture's own
// compressor applies. False when libjpeg failed.
bool create(Session &session, std::int32_t width, const JpegSettings &settings)
{
    if (setjmp(session.exitJump) != 0) return false;
    jpeg_create_compress(&session.cinfo);
    session.cinfo.client_data = &session;
    session.cinfo.dest = &session.destination;
    JpegSettings transformOnly = settings;
    transformOnly.optimizeCoding = false;
    transformOnly.progressive = false;
    setJpegParameters(session.cinfo, width, 1, transformOnly);
    return true;
}

// One band, its rows already read, through the compressor with `encodeMcu` in place of its entropy
// coder's. False when libjpeg failed.
//
// The compressor is started once for the picture's height and takes the worker's bands one after the
// other: bands are whole MCU rows, and no stage looks across an MCU row's edge, so its blocks are those of
// a compressor of the band's own. Only a band whose height is not whole MCU rows, the picture's last,
// goes through a compressor of its height, which pads it as the picture's bottom is padded.
bool compress(Session &session, JSAMPARRAY rows, JDIMENSION height, std::size_t capacity,
              boolean (*encodeMcu)(j_compress_ptr, JBLOCKROW *))
{
    jpeg_compress_struct &cinfo = session.cinfo;
    if (setjmp(session.exitJump) != 0) {
        session.band = nullptr;
        jpeg_abort_compress(&cinfo);
        session.started = false;
        return false;
    }
    const bool bottom = height % session.mcuRowHeight != 0;
    if (bottom && session.started) {
        jpeg_abort_compress(&cinfo);
        session.started = false;
    }
    if (!session.started) {
        cinfo.image_height = bottom ? height : session.pictureHeight;
        jpeg_start_compress(&cinfo, TRUE);
        session.coder = entropyOf(cinfo);
        session.started = true;
    }
    const std::size_t mcuRows = (height + session.mcuRowHeight - 1) / session.mcuRowHeight;
    session.mcus = std::size_t{cinfo.MCUs_per_row} * mcuRows;
    session.mcusCoded = 0;
    if (session.mcus * static_cast<std::size_t>(cinfo.blocks_in_MCU) > capacity)
        ERREXIT(&cinfo, JERR_BUFFER_SIZE);
    entropyOf(cinfo).encodeMcu = encodeMcu;
    jpeg_write_scanlines(&cinfo, rows, height);
    // Its headers and EOI would go nowhere; the blocks or the bits are all there is to take.
    if (bottom) {
        jpeg_abort_compress(&cinfo);
        session.started = false;
    }
    session.band = nullptr;
    return true;
}

[[noreturn]] void throwFailure(const Session &session)
{
    if (session.errors.msg_code == JERR_OUT_OF_MEMORY) throw EOutOfMemory();
    throw EJPEG(session.errors.msg_code);
}

void destroy(Session *session)
{
    jpeg_destroy_compress(&session->cinfo); // a zeroed compressor that was never created destroys as a no-op
    delete session;
}

} // namespace

BandCompressor::BandCompressor(std::int32_t width, std::int32_t height, const JpegSettings &settings)
    : m_session(nullptr, destroy)
{
    try {
        m_session.reset(new Session);
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory();
    }
    Session &session = *m_session;
    prepareCompressor(session.cinfo, session.errors, leaveBand, session.destination,
                      {startOutput, moreRoom, keepAll});
    session.cinfo.client_data = &session;
    session.band = nullptr;
    session.pictureHeight = static_cast<JDIMENSION>(height);
    session.mcuRowHeight = static_cast<JDIMENSION>(mcuRowHeight(settings.sampling));
    session.started = false;
    if (!create(session, width, settings)) throwFailure(session);
}

BandCompressor::~BandCompressor() = default;

void BandCompressor::keepBlocks(JSAMPARRAY rows, std::uint32_t height, BandBlocks &blocks,
                                std::size_t capacity)
{
    Session &session = *m_session;
    session.next = blocks.storage.get();
    session.end = session.next + capacity;
    if (!compress(session, rows, height, capacity, keepMcu)) throwFailure(session);
    blocks.mcus = session.mcus;
    blocks.blocksInMcu = session.cinfo.blocks_in_MCU;
}

void BandCompressor::code(JSAMPARRAY rows, std::uint32_t height, CodedBand &band)
{
    Session &session = *m_session;
    if (!band.first.storage) band.first.storage = allocateBlocks(C_MAX_BLOCKS_IN_MCU);
    if (band.rest.bytes.empty()) band.rest.bytes.resize(64 * 1024);
    session.band = &band;
    // A compressor that goes on from the band before writes into this band's buffer from its start.
    if (session.started) startOutput(&session.cinfo);
    session.restBegins = 0;
    session.restEnds = 0;
    if (!compress(session, rows, height, std::numeric_limits<std::size_t>::max(), codeMcu))
        throwFailure(session);
    band.rest.begin = session.restBegins;
    takeBitsBeforeMarker(band.rest, session.restEnds, markerLastZeroOf(session.cinfo));
}
