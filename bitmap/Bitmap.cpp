// Reads a Windows bitmap file: its headers once at load, its pixel rows one at a time on demand.
#include "bitmap/Bitmap.h"

#include "bitmap/ColourProfile.h"
#include "bitmap/Header.h"
#include "bitmap/RleRows.h"
#include "bitmap/RowConverter.h"
#include "bitmap/Source.h"
#include "bitmap/StoredRows.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <new>

// The parts of one bitmap, wired once at load: its rows are found in the source by the stored rows or the
// RLE index, and converted by the converter its header chose. The parts refer to one another, so the
// decoder stays where it was made.
struct Bitmap::Decoder {
    explicit Decoder(Source from)
        : source(std::move(from)), header(readHeader(source)), converter(header), stored(source, header),
          rle(source, header, converter)
    {
    }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    Source source;
    BitmapHeader header;
    RowConverter converter;
    StoredRows stored;
    RleRows rle;
    mutable std::vector<std::uint8_t> profileBytes; // read when asked for
    // Rows are asked for in turn, by one thread at a time (the bands take their turns to read), as the
    // stored rows' block is.
    mutable std::int32_t rowsShort = 0;
};

Bitmap::Bitmap(std::unique_ptr<Decoder> decoder) : m_decoder(std::move(decoder)) {}
Bitmap::Bitmap(Bitmap &&) noexcept = default;
Bitmap &Bitmap::operator=(Bitmap &&) noexcept = default;
Bitmap::~Bitmap() = default;

Bitmap Bitmap::fromFile(UniqueFd fd, std::size_t size, bool checksummed)
try {
    return Bitmap(std::make_unique<Decoder>(Source(std::move(fd), size, checksummed)));
} catch (const std::bad_alloc &) {
    throw EOutOfMemory();
}

Bitmap Bitmap::fromBytes(std::vector<std::uint8_t> bytes)
try {
    return Bitmap(std::make_unique<Decoder>(Source(std::move(bytes))));
} catch (const std::bad_alloc &) {
    throw EOutOfMemory();
}

std::optional<Bitmap::ReadChecksum> Bitmap::readChecksum() const
{
    PagedReads *reads = m_decoder->source.pagedReads();
    if (!reads) return std::nullopt;
    const std::uint64_t checksum = reads->finish();
    return ReadChecksum{checksum, reads->changedWhileRead()};
}

std::int32_t Bitmap::width() const
{
    return m_decoder->header.width;
}

std::int32_t Bitmap::height() const
{
    return m_decoder->header.height;
}

bool Bitmap::pixelDataComplete() const
{
    return m_decoder->header.isRle() ? m_decoder->rle.complete() : m_decoder->stored.complete();
}

std::int32_t Bitmap::rowsMissing() const
{
    return std::min(m_decoder->rowsShort, m_decoder->header.height);
}

std::int32_t Bitmap::xPixelsPerMetre() const
{
    return m_decoder->header.info.xPelsPerMeter;
}

std::int32_t Bitmap::yPixelsPerMetre() const
{
    return m_decoder->header.info.yPelsPerMeter;
}

BitmapProfile Bitmap::colourProfile() const
{
    return ::colourProfile(m_decoder->header.info, m_decoder->source, m_decoder->profileBytes);
}

const std::uint8_t *Bitmap::rowBgr(std::int32_t y, std::uint8_t *scratch) const
{
    const Decoder &d = *m_decoder;
    const BitmapHeader &h = d.header;
    // A row outside the picture is a read past its pixels, as a read past the end of the file's headers is.
    if (y < 0 || y >= h.height) throw EReadError();
    const std::size_t rowBytes = static_cast<std::size_t>(h.width) * 3;
    if (rowBytes == 0) return scratch;
    const auto fileRow = static_cast<std::uint32_t>(h.topDown ? y : h.height - 1 - y);
    if (h.isRle()) {
        if (!d.rle.decodeRow(fileRow, scratch)) ++d.rowsShort;
        return scratch;
    }
    const std::span<const std::uint8_t> row = d.stored.row(fileRow);
    if (d.converter.isCopy() && row.size() >= rowBytes) return row.data();
    const auto width = static_cast<std::size_t>(h.width);
    const std::size_t done = std::min(width, d.converter.pixelsIn(row.size()));
    if (done < width) ++d.rowsShort;
    if (done > 0) d.converter.convert(row.data(), done, width, scratch);
    // Pixels that the file ends before are black.
    std::memset(scratch + done * 3, 0, rowBytes - done * 3);
    return scratch;
}
