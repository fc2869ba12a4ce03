// Drives libjpeg over a picture's rows: the picture accepted first, then its stream into a sink.
#include "jpeg/JpegEncoder.h"

#include "jpeg/BandEncoder.h"
#include "jpeg/BandPool.h"
#include "jpeg/CompressorSession.h"
#include "jpeg/LibraryCheck.h"
#include "jpeg/RowsReadTwice.h"
#include "jpeg/StuffedBits.h"
#include "platform/Exceptions.h"
#include "platform/PerThread.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include <jerror.h>

std::uint8_t *JpegStream::grow(std::size_t wanted, std::size_t &room)
{
    // The first piece fits the first bytes (libjpeg hands a small picture's whole stream over at once, a
    // larger one's a buffer at a time), then pieces double up to 1 MB: a large picture needs few pieces and
    // the room allocated but never written stays below 1 MB. A small stream's piece stays below the size
    // whose release makes the allocator consolidate and trim its heap, which a run of small files held in
    // memory, allocated on one thread and released on another, would pay for every file.
    constexpr std::size_t kSmallestPiece = 4 * 1024;
    constexpr std::size_t kLargestPiece = 1024 * 1024;
    const std::size_t size = std::min(kLargestPiece, m_buffers.empty() ? std::max(kSmallestPiece, wanted)
                                                                       : m_views.back().size() * 2);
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
            grow(bytes.size(), room);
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

// The stream through a buffer into the sink, which is given for the second phase: the first produces no
// byte that does not fit the buffer. It takes both libjpeg's bytes and the bands' bits joined beside it.
class SinkOutput final : public CompressorOutput {
public:
    void setSink(JpegSink &sink) noexcept { m_sink = &sink; }
    std::uint64_t written() const noexcept { return m_written; }

    OutputWindow start() override { return {m_buffer, kOutputBufferBytes}; }
    void refill(OutputWindow &window) override
    {
        flush(window);
        window = start();
    }
    void finish(const OutputWindow &window) override { flush(window); }

private:
    void flush(const OutputWindow &window)
    {
        const auto size = static_cast<std::size_t>(window.next - m_buffer);
        if (size > 0) m_sink->write({m_buffer, size});
        m_written += size;
    }

    JpegSink *m_sink = nullptr;
    std::uint64_t m_written = 0;
    std::uint8_t m_buffer[kOutputBufferBytes];
};

} // namespace

struct JpegCompressor::Session {
    SinkOutput output;
    CompressorSession compressor; // destroyed before the output it writes into
};

namespace {

// The rows of the single pass are read in the room of its thread, which a run's next file reuses.
RowRoom &onePassRoom()
{
    static PerThread<RowRoom> rooms;
    return rooms.get();
}

// The first phase. Refuses a side above 65,500 pixels (JERR_IMAGE_TOO_BIG) before any row is asked for;
// the headers it writes stay in the buffer.
void start(jpeg_compress_struct &cinfo, const PixelRows &picture, const JpegSettings &settings)
{
    setJpegParameters(cinfo, picture.width(), picture.height(), settings);
    jpeg_start_compress(&cinfo, TRUE);
}

// The second phase. The rows are fetched between library calls, so a failing row source throws outside
// libjpeg's frames.
void encodeRows(jpeg_compress_struct &cinfo, const PixelRows &picture, RowReader *reader,
                std::span<const std::uint8_t> iccProfile)
{
    // The library splits the profile over as many APP2 markers as it needs, right behind the JFIF marker.
    if (!iccProfile.empty())
        jpeg_write_icc_profile(&cinfo, iccProfile.data(), static_cast<unsigned int>(iccProfile.size()));
    // The scratch row lives in the library's image pool, so it goes with the compressor on every path;
    // its size is bounded now that the library has accepted the width.
    auto *scratch = static_cast<std::uint8_t *>((*cinfo.mem->alloc_large)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, std::size_t{cinfo.image_width} * 3));
    while (cinfo.next_scanline < cinfo.image_height) {
        const auto y = static_cast<std::int32_t>(cinfo.next_scanline);
        JSAMPROW row = const_cast<JSAMPROW>(reader ? reader->rowBgr(y, scratch) : picture.rowBgr(y, scratch));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
}

// The headers of the frame and the scan (DQT, SOF0, DHT, SOS) go out at the first jpeg_write_scanlines;
// a call with no row writes them and nothing else.
void writeFrameHeaders(jpeg_compress_struct &cinfo)
{
    JSAMPROW none = nullptr;
    jpeg_write_scanlines(&cinfo, &none, 0);
}

// The second phase over bands, before the first band: the profile, then the headers, unless the tables
// are made for the picture, which the headers carry.
void beginBands(jpeg_compress_struct &cinfo, std::span<const std::uint8_t> iccProfile, bool optimize)
{
    if (!iccProfile.empty())
        jpeg_write_icc_profile(&cinfo, iccProfile.data(), static_cast<unsigned int>(iccProfile.size()));
    if (!optimize) writeFrameHeaders(cinfo);
}

// Every row went through the bands: the bits flushed, EOI, the rest of the buffer to the sink.
void finishBands(jpeg_compress_struct &cinfo)
{
    cinfo.next_scanline = cinfo.image_height;
    jpeg_finish_compress(&cinfo);
}

// Joins the bands' bits into the scan as they come, behind the headers in the picture's buffer. It runs
// outside libjpeg's frames, so what the sink throws goes up as it is.
class BandBitsIntoScan final : public BandJoiner {
public:
    BandBitsIntoScan(CompressorSession &compressor, SinkOutput &output)
        : m_compressor(compressor), m_output(output)
    {
    }

    void join(const BandBits &bits) override
    {
        OutputWindow window = m_compressor.window();
        m_bits.append({bits.bytes.data() + bits.begin, bits.used}, bits.bitCount, window, m_output);
        m_compressor.setWindow(window);
    }
    // The last byte padded, as the coder's own end of pass would.
    void finish()
    {
        OutputWindow window = m_compressor.window();
        m_bits.finish(window, m_output);
        m_compressor.setWindow(window);
    }

private:
    CompressorSession &m_compressor;
    SinkOutput &m_output;
    StuffedBits m_bits;
};

} // namespace

// The single pass's first phase makes no table for the picture when it goes over bands: the counting
// and the tables are the bands' own (writeBands), and libjpeg keeps no picture-sized buffer.
namespace {

JpegSettings firstPhaseSettings(JpegSettings settings, bool bands)
{
    if (bands) settings.optimizeCoding = false;
    return settings;
}

JpegThreads usableThreads(JpegThreads threads, const JpegSettings &settings)
{
    // Progressive scans each go over the whole picture: they stay with libjpeg's own passes.
    if (settings.progressive || threads.count < 1) threads.count = 1;
    // Where the run's processors are busy, fewer threads; on one, the single pass, which costs least.
    if (threads.count > 1 && threads.pool) threads.count = threads.pool->threadsFor(threads.count);
    return threads;
}

// The bands are asked for the check only where they are wanted; before the machine's load is looked at, so
// that a refusal is told whatever the load.
JpegThreads checkedThreads(JpegThreads threads, const JpegSettings &settings)
{
    if (threads.count > 1 && !settings.progressive && !bandGate().bandsUsable()) threads.count = 1;
    return threads;
}

// Over bands where more than one thread is free; with tables made for the picture, wherever bands are
// asked for, even where the machine's load or a lack of memory leaves one thread: libjpeg's own pass would
// keep every block of the picture for its tables, the bands a few megabytes a thread.
bool overBands(const JpegThreads &asked, const JpegThreads &usable, const JpegSettings &settings)
{
    return usable.count > 1 || (settings.optimizeCoding && !settings.progressive && asked.count > 1);
}

} // namespace

JpegCompressor::JpegCompressor(const PixelRows &picture, const JpegSettings &settings, JpegThreads threads)
    : JpegCompressor(picture, settings, checkedThreads(threads, settings), UncheckedBands{})
{
}

JpegCompressor::JpegCompressor(const PixelRows &picture, const JpegSettings &settings, JpegThreads threads,
                               UncheckedBands)
    : m_picture(picture), m_settings(settings), m_threads(usableThreads(threads, settings)),
      m_bands(overBands(threads, m_threads, settings))
{
    if (picture.width() <= 0 || picture.height() <= 0) return;
    // jpeg_write_icc_profile would write a marker count that wrapped past 255.
    if (settings.iccProfile.size() > kMaxIccProfileBytes)
        throw std::length_error("a colour profile of " + std::to_string(settings.iccProfile.size()) +
                                " bytes is more than a JPEG file can hold");
    m_session = allocateSession<Session>();
    CompressorSession &compressor = m_session->compressor;
    compressor.outputTo(m_session->output);
    const JpegSettings firstPhase = firstPhaseSettings(settings, m_bands);
    compressor.run([&] { start(compressor.cinfo(), picture, firstPhase); });
}

JpegCompressor::~JpegCompressor() = default;

std::uint64_t JpegCompressor::writeTo(JpegSink &sink)
{
    if (!m_session) return 0;
    if (m_bands) return writeBands(sink);
    m_session->output.setSink(sink);
    CompressorSession &compressor = m_session->compressor;
    try {
        // Made outside libjpeg's frames, which no object with a destructor may be left through.
        const std::unique_ptr<RowReader> reader =
            m_picture.hasReaders() ? m_picture.reader(onePassRoom()) : nullptr;
        compressor.run(
            [&] { encodeRows(compressor.cinfo(), m_picture, reader.get(), m_settings.iccProfile); });
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory();
    }
    return m_session->output.written();
}

std::uint64_t JpegCompressor::writeBands(JpegSink &sink)
{
    m_session->output.setSink(sink);
    CompressorSession &compressor = m_session->compressor;
    jpeg_compress_struct &cinfo = compressor.cinfo();
    const bool optimize = m_settings.optimizeCoding;
    try {
        compressor.run([&] { beginBands(cinfo, m_settings.iccProfile, optimize); });
        const BandPlan plan =
            bandPlanFor(m_picture.width(), m_picture.height(), m_settings.sampling, m_threads);
        BandBitsIntoScan joiner(compressor, m_session->output);
        if (optimize) {
            // Two passes over the bands, as libjpeg makes two over its blocks: the symbols counted, then
            // coded with the tables made from the counts, which the headers carry.
            // A row that reads otherwise the second time fails the picture: the tables may lack its codes.
            RowsReadTwice rows(m_picture);
            const BandCounts counts = countBands(rows, m_settings, plan, m_threads.pool);
            HuffmanTables tables;
            compressor.run([&] {
                tables = optimalTables(cinfo, counts.symbols);
                useTables(cinfo, tables);
                writeFrameHeaders(cinfo);
            });
            rows.secondPass();
            codeBands(rows, m_settings, withTablesMade(plan, counts.largestBandBits), joiner, m_threads.pool,
                      &tables);
        } else {
            codeBands(m_picture, m_settings, plan, joiner, m_threads.pool);
        }
        joiner.finish();
        compressor.run([&] { finishBands(cinfo); });
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory();
    }
    return m_session->output.written();
}
