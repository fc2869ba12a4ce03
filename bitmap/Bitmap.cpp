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
#include <mutex>
#include <new>
#include <vector>

namespace {

// The rows found short, each counted once however often it is read (tables made for a picture read its rows
// twice), from several threads at once. Rows are rarely short: the lock is taken only for them.
class ShortRows {
public:
    void add(std::uint32_t fileRow)
    {
        const std::lock_guard lock(m_mutex);
        if (fileRow >= m_rows.size()) m_rows.resize(std::size_t{fileRow} + 1);
        if (m_rows[fileRow]) return;
        m_rows[fileRow] = true;
        ++m_count;
    }
    std::int32_t count() const
    {
        const std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<bool> m_rows;
    std::int32_t m_count = 0;
};

} // namespace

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
    mutable ShortRows rowsShort;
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
    return std::min(m_decoder->rowsShort.count(), m_decoder->header.height);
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

namespace {

// Row y of the bitmap, its stored rows found through `stored`; a row the file ends in counts in `short`.
const std::uint8_t *rowOf(const BitmapHeader &h, const RowConverter &converter, const RleRows &rle,
                          StoredRows::Cursor *stored, const StoredRows &own, ShortRows &rowsShort,
                          std::int32_t y, std::uint8_t *scratch)
{
    // A row outside the picture is a read past its pixels, as a read past the end of the file's headers is.
    if (y < 0 || y >= h.height) throw EReadError();
    const std::size_t rowBytes = static_cast<std::size_t>(h.width) * 3;
    if (rowBytes == 0) return scratch;
    const auto fileRow = static_cast<std::uint32_t>(h.topDown ? y : h.height - 1 - y);
    if (h.isRle()) {
        if (!rle.decodeRow(fileRow, scratch)) rowsShort.add(fileRow);
        return scratch;
    }
    const std::span<const std::uint8_t> row = stored ? stored->row(fileRow) : own.row(fileRow);
    if (converter.isCopy() && row.size() >= rowBytes) return row.data();
    const auto width = static_cast<std::size_t>(h.width);
    const std::size_t done = std::min(width, converter.pixelsIn(row.size()));
    if (done < width) rowsShort.add(fileRow);
    if (done > 0) converter.convert(row.data(), done, width, scratch);
    // Pixels that the file ends before are black.
    std::memset(scratch + done * 3, 0, rowBytes - done * 3);
    return scratch;
}

} // namespace

const std::uint8_t *Bitmap::rowBgr(std::int32_t y, std::uint8_t *scratch) const
{
    const Decoder &d = *m_decoder;
    return rowOf(d.header, d.converter, d.rle, nullptr, d.stored, d.rowsShort, y, scratch);
}

namespace {

class BitmapReader final : public RowReader {
public:
    BitmapReader(const BitmapHeader &header, const RowConverter &converter, const RleRows &rle,
                 const StoredRows &stored, ShortRows &rowsShort, RowRoom &room)
        : m_header(header), m_converter(converter), m_rle(rle), m_stored(stored), m_rowsShort(rowsShort),
          m_cursor(stored, room)
    {
    }
    const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) override
    {
        return rowOf(m_header, m_converter, m_rle, &m_cursor, m_stored, m_rowsShort, y, scratch);
    }

private:
    const BitmapHeader &m_header;
    const RowConverter &m_converter;
    const RleRows &m_rle;
    const StoredRows &m_stored;
    ShortRows &m_rowsShort;
    StoredRows::Cursor m_cursor;
};

} // namespace

std::unique_ptr<RowReader> Bitmap::reader(RowRoom &room) const
{
    const Decoder &d = *m_decoder;
    return std::make_unique<BitmapReader>(d.header, d.converter, d.rle, d.stored, d.rowsShort, room);
}
