// Indexes and decodes the rows of an RLE stream.
#include "bitmap/RleRows.h"

#include "bitmap/Pixel.h"
#include "bitmap/RleCodes.h"

#include <algorithm>
#include <cstring>

namespace {

// An encoded run from pixel x of a row of w pixels, cut at the row's end.
void putRun(const RleCode &c, Layout layout, const std::uint32_t *palette, std::size_t x, std::size_t w,
            std::uint8_t *out)
{
    const std::size_t end = std::min<std::size_t>(x + c.pixels, w);
    if (layout == Layout::Rle4) {
        // An encoded RLE4 run alternates the byte's two pixels, high nibble first.
        const std::uint32_t pair[2] = {palette[c.value >> 4], palette[c.value & 0x0F]};
        for (std::size_t k = 0; x + k < end; ++k)
            putPixel(out, x + k, w, pair[k % 2]);
        return;
    }
    const std::uint32_t colour = layout == Layout::Rle8 ? palette[c.value] : c.value;
    for (; x < end; ++x)
        putPixel(out, x, w, colour);
}

} // namespace

bool RleRows::complete() const
{
    scan();
    return m_complete.load(std::memory_order_relaxed);
}

void RleRows::scan() const
{
    std::call_once(m_scanned, [this] { scanOnce(); });
}

// One pass over the stream that notes where each row it reaches begins, so that a row decodes on its own.
void RleRows::scanOnce() const
{
    m_rows.clear(); // a scan that threw is made again
    if (m_header.width == 0 || m_header.height == 0) return;
    RleReader in(m_source, m_header.pixelsBegin, m_header.layout);
    std::uint64_t row = 0;
    std::uint64_t x = 0;
    const auto rows = static_cast<std::uint64_t>(m_header.height);
    const auto w = static_cast<std::uint64_t>(m_header.width);
    m_rows.push_back({0, 0, in.offset()});
    // Only an end-of-bitmap code or the last row's end proves that the stream was not cut off.
    m_complete = false;
    const auto reachedTheEnd = [this] { m_complete = true; };
    for (;;) {
        const RleCode c = in.next();
        switch (c.kind) {
        case RleCode::Kind::Run:
        case RleCode::Kind::Absolute:
            x = std::min<std::uint64_t>(x + c.pixels, w);
            break;
        case RleCode::Kind::EndOfLine:
            ++row;
            x = 0;
            if (row >= rows) return reachedTheEnd();
            m_rows.push_back({static_cast<std::uint32_t>(row), 0, in.offset()});
            break;
        case RleCode::Kind::Delta:
            x = std::min<std::uint64_t>(x + c.dx, w);
            if (c.dy != 0) {
                row += c.dy;
                if (row >= rows) return reachedTheEnd();
                m_rows.push_back(
                    {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(x), in.offset()});
            }
            break;
        case RleCode::Kind::EndOfBitmap:
            return reachedTheEnd();
        case RleCode::Kind::StreamEnd:
            // A row whose pixels all came lacks only its end-of-line code.
            m_cutAt = x >= w ? row + 1 : row;
            return;
        }
    }
}

bool RleRows::decodeRow(std::uint32_t fileRow, std::uint8_t *out) const
{
    const auto w = static_cast<std::size_t>(m_header.width);
    std::memset(out, 0, w * 3);
    scan();
    const bool reached = fileRow < m_cutAt;
    const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), fileRow,
                                     [](const RowStart &s, std::uint32_t r) { return s.fileRow < r; });
    if (it == m_rows.end() || it->fileRow != fileRow) return reached;
    RleReader in(m_source, it->offset, m_header.layout);
    // A file that shrinks after the scan ends early all the same.
    struct NoteShortened {
        const RleReader &in;
        std::atomic<bool> &complete;
        ~NoteShortened()
        {
            if (in.shortened()) complete.store(false, std::memory_order_relaxed);
        }
    } note{in, m_complete};
    decodeCodes(in, it->x, out);
    return reached && !in.shortened();
}

void RleRows::decodeCodes(RleReader &in, std::size_t x, std::uint8_t *out) const
{
    const auto w = static_cast<std::size_t>(m_header.width);
    // Every write below stays inside the row: pixels past its end are dropped, the row does not wrap.
    const auto room = [&] { return w > x ? w - x : 0; };
    for (;;) {
        const RleCode c = in.next();
        switch (c.kind) {
        case RleCode::Kind::Run:
            putRun(c, m_header.layout, m_header.palette.data(), x, w, out);
            x = std::min<std::size_t>(x + c.pixels, w);
            break;
        case RleCode::Kind::Absolute: {
            // The stored pixels are those of a stored row of the same depth.
            const std::size_t n =
                std::min({std::size_t{c.pixels}, m_absolute.pixelsIn(c.stored.size()), room()});
            m_absolute.convert(c.stored.data(), n, room(), out + x * 3);
            x = std::min<std::size_t>(x + c.pixels, w);
            break;
        }
        case RleCode::Kind::Delta:
            // A move down ends this row; the scan noted where the row it moves to begins.
            if (c.dy != 0) return;
            x = std::min<std::size_t>(x + c.dx, w);
            break;
        case RleCode::Kind::EndOfLine:
        case RleCode::Kind::EndOfBitmap:
        case RleCode::Kind::StreamEnd:
            return;
        }
    }
}
