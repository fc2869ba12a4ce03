// A band through a compressor of its own. Its headers are never used; what it is for is its blocks' symbols,
// counted, or the bits its entropy coder makes of them.
//
// When it codes, the coder's bit buffer is flushed (padded with ones) after the first MCU and at the end,
// each time behind a marker MCU whose bits end in a known zero (see BandEntropy), so that the bits of the
// MCUs after the first can be told from the padding and joined to the bits of the band before.
#include "jpeg/BandCompressor.h"

#include "jpeg/BandEntropy.h"
#include "jpeg/CompressorSession.h"

#include <algorithm>
#include <cstring>

#include <jerror.h>

// The compressor and what its entropy coder's stand-ins reach, through cinfo.client_data.
struct BandCompressor::Session {
    CompressorSession compressor;
    // Coding: the band, the coder's own method, and where its parts end in band->rest.bytes.
    CodedBand *band;
    EntropyMethods coder;
    std::size_t mcus;
    std::size_t mcusCoded;
    std::size_t restBegins;
    std::size_t restEnds;
    BandMarker marker; // of the tables it was started with
    // Counting: the band's tally, and which components' first block it has seen.
    BandTally *tally;
    std::array<bool, MAX_COMPS_IN_SCAN> seen;
    // The tables it codes with: the standard ones, or those made for the picture.
    HuffmanTables standardTables;
    const HuffmanTables *wantedTables;
    bool ownTables;
    HuffmanTables tables;
    // The compressor is started for the picture's height and goes on from band to band.
    JDIMENSION pictureHeight;
    JDIMENSION mcuRowHeight;
    bool started;
};

namespace {

using Session = BandCompressor::Session;

Session &sessionOf(j_compress_ptr cinfo)
{
    return *static_cast<Session *>(cinfo->client_data);
}

// The DC value of each component's last block in an MCU.
DcPredictions dcValuesOf(const jpeg_compress_struct &cinfo, const JBLOCKROW *blocks)
{
    DcPredictions values{};
    for (int i = 0; i < cinfo.blocks_in_MCU; ++i)
        values[static_cast<std::size_t>(cinfo.MCU_membership[i])] = blocks[i][0][0];
    return values;
}

// The marker MCUs behind the bits so far, then the bits flushed to whole bytes.
void endPart(j_compress_ptr cinfo, const JBLOCKROW *blocks)
{
    Session &session = sessionOf(cinfo);
    codeMarker(*cinfo, session.coder, session.marker, dcValuesOf(*cinfo, blocks));
    session.coder.finishPass(cinfo);
}

// Stands in for the entropy coder when the band's symbols are counted: each component's first block
// without its DC, which is predicted from the band before.
boolean countMcu(j_compress_ptr cinfo, JBLOCKROW *blocks)
{
    Session &session = sessionOf(cinfo);
    BandTally &tally = *session.tally;
    tally.components = cinfo->comps_in_scan;
    for (int i = 0; i < cinfo->blocks_in_MCU; ++i) {
        const auto c = static_cast<std::size_t>(cinfo->MCU_membership[i]);
        const jpeg_component_info &component = *cinfo->cur_comp_info[c];
        const int dc = blocks[i][0][0];
        if (!session.seen[c]) tally.first[c] = dc;
        countBlock(blocks[i][0], tally.last[c], session.seen[c], tally.counts.dc[component.dc_tbl_no].data(),
                   tally.counts.ac[component.ac_tbl_no].data());
        tally.dcTable[c] = component.dc_tbl_no;
        session.seen[c] = true;
        tally.last[c] = dc;
    }
    return TRUE;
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
        session.restBegins = session.compressor.bytesOutput();
    }
    if (index + 1 == session.mcus) {
        session.band->last = dcValuesOf(*cinfo, blocks);
        endPart(cinfo, blocks);
        session.restEnds = session.compressor.bytesOutput();
    }
    return TRUE;
}

// The tables the band is to be coded with put in place where they are not; the compressor, which derives
// its coder's tables when it starts, is then started afresh.
void codeWithWantedTables(Session &session)
{
    const bool ownWanted = session.wantedTables != nullptr;
    if (ownWanted == session.ownTables && (!ownWanted || *session.wantedTables == session.tables)) return;
    jpeg_compress_struct &cinfo = session.compressor.cinfo();
    if (session.started) jpeg_abort_compress(&cinfo);
    session.started = false;
    useTables(cinfo, ownWanted ? *session.wantedTables : session.standardTables);
    session.ownTables = ownWanted;
    if (ownWanted) session.tables = *session.wantedTables;
}

// The compressor ready for a band of `height` rows with `encodeMcu` in place of its entropy coder's.
//
// The compressor is started once for the picture's height and takes the worker's bands one after the
// other: bands are whole MCU rows, and no stage looks across an MCU row's edge, so its blocks are those of
// a compressor of the band's own. Only a band whose height is not whole MCU rows, the picture's last,
// goes through a compressor of its height, which pads it as the picture's bottom is padded.
void startBand(Session &session, JDIMENSION height, boolean (*encodeMcu)(j_compress_ptr, JBLOCKROW *))
{
    jpeg_compress_struct &cinfo = session.compressor.cinfo();
    const bool bottom = height % session.mcuRowHeight != 0;
    if (bottom && session.started) {
        jpeg_abort_compress(&cinfo);
        session.started = false;
    }
    if (encodeMcu == codeMcu) codeWithWantedTables(session);
    if (!session.started) {
        cinfo.image_height = bottom ? height : session.pictureHeight;
        jpeg_start_compress(&cinfo, TRUE);
        session.coder = entropyOf(cinfo);
        session.marker = bandMarkerOf(cinfo);
        session.started = true;
    }
    if (encodeMcu == codeMcu && session.marker.mcus == 0) ERREXIT(&cinfo, JERR_NO_HUFF_TABLE);
    const std::size_t mcuRows = (height + session.mcuRowHeight - 1) / session.mcuRowHeight;
    session.mcus = std::size_t{cinfo.MCUs_per_row} * mcuRows;
    session.mcusCoded = 0;
    replaceEncodeMcu(cinfo, encodeMcu);
}

// One band through the compressor, its rows fetched an MCU row at a time outside the library's frames, so
// that a thread holds one MCU row of pixels, not the band's.
void compress(Session &session, BandRows &rows, JDIMENSION height,
              boolean (*encodeMcu)(j_compress_ptr, JBLOCKROW *))
{
    CompressorSession &compressor = session.compressor;
    compressor.run([&] { startBand(session, height, encodeMcu); });
    for (JDIMENSION first = 0; first < height; first += session.mcuRowHeight) {
        const JDIMENSION count = std::min(session.mcuRowHeight, height - first);
        JSAMPARRAY given = rows.rows(first, count);
        compressor.run([&] { jpeg_write_scanlines(&compressor.cinfo(), given, count); });
    }
    // Its headers and EOI would go nowhere; the counts or the bits are all there is to take.
    if (height % session.mcuRowHeight != 0) {
        jpeg_abort_compress(&compressor.cinfo());
        session.started = false;
    }
}

// As compress; after a failure the compressor is aborted, to be started afresh for the next band.
void compressBand(Session &session, BandRows &rows, JDIMENSION height,
                  boolean (*encodeMcu)(j_compress_ptr, JBLOCKROW *))
{
    try {
        compress(session, rows, height, encodeMcu);
    } catch (...) {
        session.band = nullptr;
        jpeg_abort_compress(&session.compressor.cinfo());
        session.started = false;
        throw;
    }
    session.band = nullptr;
    session.compressor.discardOutput();
}

} // namespace

BandCompressor::BandCompressor(std::int32_t width, std::int32_t height, const JpegSettings &settings)
    : m_session(allocateSession<Session>()), m_width(width), m_height(height), m_quality(settings.quality),
      m_sampling(settings.sampling)
{
    Session &session = *m_session;
    jpeg_compress_struct &cinfo = session.compressor.cinfo();
    cinfo.client_data = &session;
    session.band = nullptr;
    session.tally = nullptr;
    session.wantedTables = nullptr;
    session.ownTables = false;
    session.pictureHeight = static_cast<JDIMENSION>(height);
    session.mcuRowHeight = static_cast<JDIMENSION>(mcuRowHeight(settings.sampling));
    session.started = false;
    // The picture's parameters, but for the coding options that only the picture's own compressor
    // applies. Until a band is coded, its bytes go nowhere.
    JpegSettings transformOnly = settings;
    transformOnly.optimizeCoding = false;
    transformOnly.progressive = false;
    session.compressor.run([&] { setJpegParameters(cinfo, width, 1, transformOnly); });
    session.standardTables = tablesOf(cinfo);
}

BandCompressor::~BandCompressor() = default;

// The blocks depend on the size, the quantisation tables and the sampling alone: the density, the profile
// and the coding options go into headers the bands never write.
bool BandCompressor::fits(std::int32_t width, std::int32_t height, const JpegSettings &settings) const
{
    return width == m_width && height == m_height && settings.quality == m_quality &&
           settings.sampling == m_sampling;
}

void BandCompressor::newPicture()
{
    if (!m_session->started) return;
    jpeg_abort_compress(&m_session->compressor.cinfo());
    m_session->started = false;
}

std::uint32_t BandCompressor::rowsAtOnce() const
{
    return m_session->mcuRowHeight;
}

void BandCompressor::count(BandRows &rows, std::uint32_t height, BandTally &tally)
{
    Session &session = *m_session;
    tally = BandTally{};
    session.tally = &tally;
    session.seen = {};
    compressBand(session, rows, height, countMcu);
    session.tally = nullptr;
    tally.standardBits = codedBits(tally.counts, session.standardTables);
}

void BandCompressor::code(BandRows &rows, std::uint32_t height, CodedBand &band, const HuffmanTables *tables)
{
    Session &session = *m_session;
    session.wantedTables = tables;
    if (!band.first.storage) band.first.storage = allocateBlocks(C_MAX_BLOCKS_IN_MCU);
    session.band = &band;
    // The headers too go into the band's buffer, before the bits that are taken; a compressor that goes on
    // from the band before writes into it from its start.
    session.compressor.outputInto(band.rest.bytes);
    session.restBegins = 0;
    session.restEnds = 0;
    compressBand(session, rows, height, codeMcu);
    band.rest.begin = session.restBegins;
    takeBitsBeforeMarker(band.rest, session.restEnds, session.marker.lastZero);
}
