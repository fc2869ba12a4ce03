// Drives libjpeg over a picture's rows: the picture accepted first, then its stream into a sink.
#include "jpeg/JpegEncoder.h"

#include "jpeg/BandEncoder.h"
#include "jpeg/JpegLibrary.h"
#include "jpeg/StuffedBits.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include <jerror.h>

std::uint8_t *JpegStream::grow(std::size_t &room)
{
    // Pieces double from 64 KB up to 1 MB: a small picture costs little, a large one needs few pieces, and
    // the room allocated but never written stays below 1 MB (and untouched pages are never made resident).
    constexpr std::size_t kFirstPiece = 64 * 1024;
    constexpr std::size_t kLargestPiece = 1024 * 1024;
    const std::size_t size =
        m_buffers.empty() ? kFirstPiece : std::min(kLargestPiece, m_views.back().size() * 2);
    m_buffers.reserve(m_buffers.size() + 1);
    m_views.reserve(m_views.size() + 1);
    m_buffers.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(size));
    m_views.emplace_back(m_buffers.back().get(), size);
    m_size += size;
    room = size;
    return m_buffers.back().get();
}

void JpegStream::finish(std::size_t unusedInLastPiece)
{
    if (m_views.empty()) return;
    auto &last = m_views.back();
    const std::size_t unused = std::min(unusedInLastPiece, last.size());
    last = last.first(last.size() - unused);
    m_size -= unused;
    if (last.empty()) {
        m_views.pop_back();
        m_buffers.pop_back();
    }
}

void JpegStream::append(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        if (m_unused == 0) {
            std::size_t room = 0;
            grow(room);
            m_unused = room;
        }
        auto &last = m_views.back();
        const std::size_t used = last.size() - m_unused;
        const std::size_t step = std::min(m_unused, bytes.size());
        std::copy_n(bytes.data(), step, m_buffers.back().get() + used);
        m_unused -= step;
        bytes = bytes.subspan(step);
    }
}

void JpegStream::finishAppending()
{
    finish(m_unused);
    m_unused = 0;
}

namespace {

// The room libjpeg writes into before the bytes go to the sink: fixed, whatever the picture.
constexpr std::size_t kOutputBufferBytes = 128 * 1024;

} // namespace

// Everything libjpeg's callbacks reach, in one plain struct: the frames the error exit jumps to hold
// nothing with a destructor.
struct JpegCompressor::Session {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    jpeg_destination_mgr destination;
    std::jmp_buf exitJump;
    JpegSink *sink; // set for the second phase; the first produces no byte
    std::uint8_t buffer[kOutputBufferBytes];
    std::uint64_t written;
    std::exception_ptr sinkFailure; // what the sink threw, rethrown once libjpeg is left
};

namespace {

using Session = JpegCompressor::Session;

Session &sessionOf(j_common_ptr cinfo)
{
    // cinfo is the first member of Session, so the compressor's address is the session's.
    return *reinterpret_cast<Session *>(cinfo);
}

[[noreturn]] void leaveLibrary(j_common_ptr cinfo)
{
    std::longjmp(sessionOf(cinfo).exitJump, 1);
}

// Hands the bytes to the sink. Its failure must not unwind through libjpeg, so it is kept and the library
// is left through its error exit.
void toSink(j_compress_ptr cinfo, std::size_t size)
{
    Session &session = sessionOf(reinterpret_cast<j_common_ptr>(cinfo));
    bool failed = false;
    try {
        // The headers of the first phase fit the buffer, so bytes come only once there is a sink.
        if (size > 0) session.sink->write({session.buffer, size});
        session.written += size;
    } catch (...) {
        session.sinkFailure = std::current_exception();
        failed = true;
    }
    if (failed) (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    cinfo->dest->next_output_byte = session.buffer;
    cinfo->dest->free_in_buffer = kOutputBufferBytes;
}

// Called from jpeg_start_compress before the picture is accepted: nothing reaches the sink yet.
void initDestination(j_compress_ptr cinfo)
{
    Session &session = sessionOf(reinterpret_cast<j_common_ptr>(cinfo));
    cinfo->dest->next_output_byte = session.buffer;
    cinfo->dest->free_in_buffer = kOutputBufferBytes;
}

// libjpeg has filled the buffer to its end; only term_destination leaves room unused.
boolean emptyOutputBuffer(j_compress_ptr cinfo)
{
    toSink(cinfo, kOutputBufferBytes);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    toSink(cinfo, kOutputBufferBytes - cinfo->dest->free_in_buffer);
}

// The first phase, every call into libjpeg in the library's order. The error exit jumps back here; this
// frame holds no object with a destructor, so nothing is skipped. False when the library failed.
bool start(Session &session, const PixelRows &picture, const JpegSettings &settings)
{
    jpeg_compress_struct &cinfo = session.cinfo;
    if (setjmp(session.exitJump) != 0) return false;
    jpeg_create_compress(&cinfo);
    cinfo.dest = &session.destination;
    setJpegParameters(cinfo, picture.width(), picture.height(), settings);
    // Refuses a side above 65,500 pixels (JERR_IMAGE_TOO_BIG) before any row is asked for; the headers
    // it writes stay in the buffer.
    jpeg_start_compress(&cinfo, TRUE);
    return true;
}

// The second phase, as the first. The rows are fetched between library calls, so a failing row source
// throws outside libjpeg's frames.
bool encodeRows(Session &session, const PixelRows &picture, std::span<const std::uint8_t> iccProfile)
{
    jpeg_compress_struct &cinfo = session.cinfo;
    if (setjmp(session.exitJump) != 0) return false;
    // The library splits the profile over as many APP2 markers as it needs, right behind the JFIF marker.
    if (!iccProfile.empty())
        jpeg_write_icc_profile(&cinfo, iccProfile.data(), static_cast<unsigned int>(iccProfile.size()));
    // The scratch row lives in the library's image pool, so it goes with the compressor on every path;
    // its size is bounded now that the library has accepted the width.
    auto *scratch = static_cast<std::uint8_t *>((*cinfo.mem->alloc_large)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, std::size_t{cinfo.image_width} * 3));
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(picture.rowBgr(static_cast<std::int32_t>(cinfo.next_scanline), scratch));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

// The failure of a phase that libjpeg left through its error exit.
[[noreturn]] void throwFailure(const Session &session)
{
    if (session.sinkFailure) std::rethrow_exception(session.sinkFailure);
    if (session.errors.msg_code == JERR_OUT_OF_MEMORY) throw EOutOfMemory();
    throw EJPEG(session.errors.msg_code);
}

// The headers of the frame and the scan (DQT, SOF0, DHT, SOS) go out at the first jpeg_write_scanlines;
// a call with no row writes them and nothing else.
void writeFrameHeaders(jpeg_compress_struct &cinfo)
{
    JSAMPROW none = nullptr;
    jpeg_write_scanlines(&cinfo, &none, 0);
}

// The second phase over bands, before the first band: the profile, then the headers, or, for tables made
// for the picture, the entropy coder set to count the symbols first. As the first phase.
bool beginBands(Session &session, std::span<const std::uint8_t> iccProfile, bool optimize)
{
    jpeg_compress_struct &cinfo = session.cinfo;
    if (setjmp(session.exitJump) != 0) return false;
    if (!iccProfile.empty())
        jpeg_write_icc_profile(&cinfo, iccProfile.data(), static_cast<unsigned int>(iccProfile.size()));
    if (optimize)
        entropyOf(cinfo).startPass(&cinfo, TRUE);
    else
        writeFrameHeaders(cinfo);
    return true;
}

// One band's blocks through the picture's entropy coder, which carries the DC predictions and the bits
// from band to band as in one pass.
bool codeBlocks(Session &session, const BandBlocks &band)
{
    jpeg_compress_struct &cinfo = session.cinfo;
    if (setjmp(session.exitJump) != 0) return false;
    const auto encodeMcu = entropyOf(cinfo).encodeMcu;
    JBLOCKROW mcu[C_MAX_BLOCKS_IN_MCU];
    JBLOCK *next = band.storage.get();
    const auto perMcu = static_cast<std::size_t>(band.blocksInMcu);
    for (std::size_t m = 0; m < band.mcus; ++m, next += perMcu) {
        for (std::size_t i = 0; i < perMcu; ++i)
            mcu[i] = next + i;
        // Our destination never suspends; FALSE would mean a library that does.
        if (!encodeMcu(&cinfo, mcu)) ERREXIT(&cinfo, JERR_CANT_SUSPEND);
    }
    return true;
}

// After the counting pass: the tables made from the counts (the coder's end of pass makes them, as in
// libjpeg's own second pass), the coder set to code with them, and the headers that carry them.
bool useOptimalTables(Session &session)
{
    jpeg_compress_struct &cinfo = session.cinfo;
    if (setjmp(session.exitJump) != 0) return false;
    entropyOf(cinfo).finishPass(&cinfo);
    entropyOf(cinfo).startPass(&cinfo, FALSE);
    writeFrameHeaders(cinfo);
    return true;
}

// Every row went through the bands: the bits flushed, EOI, the rest of the buffer to the sink.
bool finishBands(Session &session)
{
    jpeg_compress_struct &cinfo = session.cinfo;
    if (setjmp(session.exitJump) != 0) return false;
    cinfo.next_scanline = cinfo.image_height;
    jpeg_finish_compress(&cinfo);
    return true;
}

// Hands the bands' blocks to the picture's entropy coder as they come; when the tables are made for the
// picture, keeps them for the coding pass once every band is counted.
class BandsIntoEntropy final : public BandCoder {
public:
    BandsIntoEntropy(Session &session, bool keep) : m_session(session), m_keep(keep) {}

    void code(BandBlocks &band) override
    {
        if (!codeBlocks(m_session, band)) throwFailure(m_session);
        if (m_keep) m_kept.push_back(std::move(band));
    }
    void codeKept()
    {
        for (BandBlocks &band : m_kept) {
            if (!codeBlocks(m_session, band)) throwFailure(m_session);
            band.storage.reset();
        }
    }

private:
    Session &m_session;
    const bool m_keep;
    std::vector<BandBlocks> m_kept;
};

// Joins the bands' bits into the scan as they come, behind the headers in the picture's buffer. It runs
// outside libjpeg's frames, so what the sink throws goes up as it is.
class BandBitsIntoScan final : public BandJoiner, private WindowRefill {
public:
    explicit BandBitsIntoScan(Session &session) : m_session(session) {}

    void join(const BandBits &bits) override
    {
        OutputWindow window = windowOf();
        m_bits.append({bits.bytes.data() + bits.begin, bits.used}, bits.bitCount, window, *this);
        keep(window);
    }
    // The last byte padded, as the coder's own end of pass would.
    void finish()
    {
        OutputWindow window = windowOf();
        m_bits.finish(window, *this);
        keep(window);
    }

private:
    OutputWindow windowOf() const
    {
        return {m_session.cinfo.dest->next_output_byte, m_session.cinfo.dest->free_in_buffer};
    }
    void keep(const OutputWindow &window)
    {
        m_session.cinfo.dest->next_output_byte = window.next;
        m_session.cinfo.dest->free_in_buffer = window.room;
    }
    void refill(OutputWindow &window) override
    {
        const std::size_t size = kOutputBufferBytes - window.room;
        m_session.sink->write({m_session.buffer, size});
        m_session.written += size;
        window = {m_session.buffer, kOutputBufferBytes};
    }

    Session &m_session;
    StuffedBits m_bits;
};

} // namespace

// The single pass's first phase makes no table for the picture when it goes over bands: the counting
// and the tables are the bands' own (writeBands), and libjpeg keeps no picture-sized buffer.
namespace {

JpegSettings firstPhaseSettings(JpegSettings settings, const JpegThreads &threads)
{
    if (threads.count > 1) settings.optimizeCoding = false;
    return settings;
}

JpegThreads usableThreads(JpegThreads threads, const JpegSettings &settings)
{
    // Progressive scans each go over the whole picture: they stay with libjpeg's own passes.
    if (settings.progressive || threads.count < 1) threads.count = 1;
    return threads;
}

} // namespace

JpegCompressor::JpegCompressor(const PixelRows &picture, const JpegSettings &settings, JpegThreads threads)
    : m_picture(picture), m_settings(settings), m_threads(usableThreads(threads, settings))
{
    if (picture.width() <= 0 || picture.height() <= 0) return;
    // jpeg_write_icc_profile would write a marker count that wrapped past 255.
    if (settings.iccProfile.size() > kMaxIccProfileBytes)
        throw std::length_error("a colour profile of " + std::to_string(settings.iccProfile.size()) +
                                " bytes is more than a JPEG file can hold");
    try {
        m_session = std::make_unique_for_overwrite<Session>();
        Session &session = *m_session;
        session.sink = nullptr;
        session.written = 0;
        prepareCompressor(session.cinfo, session.errors, leaveLibrary, session.destination,
                          {initDestination, emptyOutputBuffer, termDestination});
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory();
    }
    if (!start(*m_session, picture, firstPhaseSettings(settings, m_threads))) {
        // No destructor runs for an object whose constructor throws: the compressor goes here.
        jpeg_destroy_compress(&m_session->cinfo);
        throwFailure(*m_session);
    }
}

JpegCompressor::~JpegCompressor()
{
    // A zeroed compressor that was never created destroys as a no-op.
    if (m_session) jpeg_destroy_compress(&m_session->cinfo);
}

std::uint64_t JpegCompressor::writeTo(JpegSink &sink)
{
    if (!m_session) return 0;
    if (m_threads.count > 1) return writeBands(sink);
    m_session->sink = &sink;
    try {
        if (!encodeRows(*m_session, m_picture, m_settings.iccProfile)) throwFailure(*m_session);
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory();
    }
    return m_session->written;
}

std::uint64_t JpegCompressor::writeBands(JpegSink &sink)
{
    Session &session = *m_session;
    session.sink = &sink;
    const bool optimize = m_settings.optimizeCoding;
    try {
        if (!beginBands(session, m_settings.iccProfile, optimize)) throwFailure(session);
        const BandPlan plan =
            bandPlanFor(m_picture.width(), m_picture.height(), m_settings.sampling, m_threads);
        if (optimize) {
            // The tables need every band's counts first: the blocks are kept and coded in one pass.
            BandsIntoEntropy coder(session, true);
            transformBands(m_picture, m_settings, plan, coder);
            if (!useOptimalTables(session)) throwFailure(session);
            coder.codeKept();
        } else {
            BandBitsIntoScan joiner(session);
            codeBands(m_picture, m_settings, plan, joiner);
            joiner.finish();
        }
        if (!finishBands(session)) throwFailure(session);
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory();
    }
    return session.written;
}

std::uint64_t encodeJpeg(const PixelRows &picture, const JpegSettings &settings, JpegSink &sink,
                         JpegThreads threads)
{
    JpegCompressor compressor(picture, settings, threads);
    return compressor.writeTo(sink);
}

JpegStream encodeJpeg(const PixelRows &picture, const JpegSettings &settings, JpegThreads threads)
{
    JpegStream stream;
    MemorySink sink(stream);
    encodeJpeg(picture, settings, sink, threads);
    stream.finishAppending();
    return stream;
}

JpegStream encodeJpeg(const PixelRows &picture, std::uint8_t quality)
{
    JpegSettings settings;
    settings.quality = quality;
    return encodeJpeg(picture, settings);
}
