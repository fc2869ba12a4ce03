// Encodes rows of 24-bit pixels as a JFIF stream with libjpeg (baseline unless asked), into a sink or memory.
#pragma once

#include "jpeg/PixelRows.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The encoded stream, in the pieces it was produced in (no copy to grow one buffer).
class JpegStream {
public:
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    std::span<const std::span<const std::uint8_t>> pieces() const noexcept { return m_views; }

    // Appends bytes; finishAppending() trims the room of the last piece that no byte reached.
    void append(std::span<const std::uint8_t> bytes);
    void finishAppending();

private:
    std::uint8_t *grow(std::size_t wanted, std::size_t &room); // a new piece for `wanted` more bytes
    void finish(std::size_t unusedInLastPiece);                // trims the last piece

    std::vector<std::unique_ptr<std::uint8_t[]>> m_buffers;
    std::vector<std::span<const std::uint8_t>> m_views;
    std::size_t m_size = 0;
    std::size_t m_unused = 0; // room left at the end of the last piece while appending
};

// Where an encoded stream goes, in pieces, while it is produced.
class JpegSink {
public:
    virtual ~JpegSink() = default;
    // Takes the next bytes. What it throws ends the encoding and leaves JpegCompressor::writeTo as it is.
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

// Collects a stream in memory, for a stream that has no file to go to yet.
class MemorySink final : public JpegSink {
public:
    explicit MemorySink(JpegStream &stream) : m_stream(stream) {}
    void write(std::span<const std::uint8_t> bytes) override { m_stream.append(bytes); }

private:
    JpegStream &m_stream;
};

// The JFIF APP0 density, in JFIF's own terms: unit 0 gives only the pixel aspect ratio, 1 dots per inch,
// 2 dots per centimetre.
struct JfifDensity {
    std::uint8_t unit = 0;
    std::uint16_t x = 1;
    std::uint16_t y = 1;
    bool operator==(const JfifDensity &) const = default;
};

// The luma component's horizontal x vertical sampling factors; Cb and Cr are always sampled 1 x 1, so 2x2
// is 4:2:0, 2x1 is 4:2:2 and 1x1 is 4:4:4.
enum class LumaSampling { TwoByTwo, TwoByOne, OneByOne };

// A profile goes into APP2 ICC_PROFILE markers of at most 65,519 bytes each, counted in one byte.
inline constexpr std::size_t kMaxIccProfileBytes = std::size_t{255} * 65519;

// How to encode. The defaults, with any quality, give the baseline stream of the window: JFIF 1:1 with no
// unit, no profile, the standard Huffman tables, one sequential scan, 2x2 luma sampling.
struct JpegSettings {
    std::uint8_t quality =
        90; // the quality setting 0..255; libjpeg takes 0 as 1 and anything above 100 as 100
    JfifDensity density;
    std::span<const std::uint8_t> iccProfile; // empty: none; at most kMaxIccProfileBytes; not copied
    bool optimizeCoding = false;              // Huffman tables made for this picture
    bool progressive = false;                 // libjpeg's simple progression script
    LumaSampling sampling = LumaSampling::TwoByTwo;
};

// How many threads encode one picture. One: libjpeg's own single pass. More: bands of whole MCU rows are
// transformed and entropy-coded on that many workers and their bits joined in order; with tables made for
// the picture, the bands' symbols are counted first, in a pass of their own, and the bands coded with the
// tables made from the counts, on as many threads as are free, one included. The bytes are the single
// pass's (a progressive picture stays on one thread).
class BandPool;
struct JpegThreads {
    int count = 1;
    int bandMcuRows = 0; // a band's height in MCU rows; 0: chosen from the picture and the threads
    // The run's threads, which the bands go to; none: threads of the picture's own, started and ended
    // with it. With a pool, fewer threads are used where its processors are busy, one pass on one (but
    // for tables made for the picture, whose bands then go on the caller's thread alone).
    BandPool *pool = nullptr;
};

// A picture handed to libjpeg in two phases: the library accepts or refuses it first, without a byte
// produced, so that the caller can decide where the stream goes before it is encoded into a sink.
class JpegCompressor {
public:
    // Hands the picture and the settings to libjpeg (jpeg_start_compress). EJPEG with the library's message
    // code when it refuses them (41 for a side above 65,500 pixels); EOutOfMemory; std::length_error for a
    // profile above kMaxIccProfileBytes, before libjpeg is started. A picture without pixels is accepted
    // and gives an empty stream; libjpeg is not started for it. The picture and the profile must outlive
    // the compressor.
    // On several threads only where the bands were found to give the single pass's bytes with the libjpeg
    // loaded (jpeg/LibraryCheck.h); elsewhere in one pass.
    JpegCompressor(const PixelRows &picture, const JpegSettings &settings, JpegThreads threads = {});
    // The bands without that check: for the check itself.
    struct UncheckedBands {};
    JpegCompressor(const PixelRows &picture, const JpegSettings &settings, JpegThreads threads,
                   UncheckedBands);
    ~JpegCompressor();
    JpegCompressor(const JpegCompressor &) = delete;
    JpegCompressor &operator=(const JpegCompressor &) = delete;

    // Encodes every row into `sink` through a buffer of fixed size and returns the stream's size; once.
    // EJPEG and EOutOfMemory as above; what the picture's rows or the sink throw is thrown as it was. On
    // several threads the rows are still read in order, one at a time, and the sink is written by one thread
    // at a time, in order; where no thread can be started, the bands are encoded on the caller's.
    std::uint64_t writeTo(JpegSink &sink);

    struct Session; // the compressor and the buffer its bytes go through

private:
    std::uint64_t writeBands(JpegSink &sink);

    std::unique_ptr<Session> m_session; // none for a picture without pixels
    const PixelRows &m_picture;
    const JpegSettings m_settings;
    const JpegThreads m_threads; // the threads free for the picture
    const bool m_bands;          // else the single pass
};
