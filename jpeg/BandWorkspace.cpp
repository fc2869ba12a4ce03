// A band thread's buffers, grown to what the pictures need and kept.
#include "jpeg/BandWorkspace.h"

#include "platform/PerThread.h"

#include <cstring>

namespace {

// Not a C++ thread_local: registering its destructor would end the program where no memory is left.
PerThread<Workspace> g_workspaces;

} // namespace

Workspace &workspace()
{
    return g_workspaces.get();
}

void releaseWorkspace()
{
    g_workspaces.reset();
}

// The compressor is kept when it fits the picture's size and settings, and made afresh otherwise;
// each row takes 3 bytes a pixel, so a width of 100 with 16 held rows needs 4800 bytes.
void prepare(Workspace &ws, const PixelRows &picture, const JpegSettings &settings, std::int32_t heldRows)
{
    if (ws.compressor && ws.compressor->fits(picture.width(), picture.height(), settings))
        ws.compressor->newPicture();
    else
        ws.compressor = std::make_unique<BandCompressor>(picture.width(), picture.height(), settings);
    if (heldRows == 0) heldRows = static_cast<std::int32_t>(ws.compressor->rowsAtOnce());
    const auto rowBytes = static_cast<std::size_t>(picture.width()) * 3;
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(heldRows);
    // The buffer only grows, and the old one is freed before the new is allocated, so the two are
    // never held at once.
    if (bytes > ws.pixelBytes) {
        ws.pixels.reset();
        ws.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        ws.pixelBytes = bytes;
    }
    // Row pointers are set again every time, since the buffer may have moved or the count changed.
    ws.rows.resize(static_cast<std::size_t>(heldRows));
    for (std::size_t y = 0; y < ws.rows.size(); ++y)
        ws.rows[y] = ws.pixels.get() + rowBytes * y;
}

BandEntropyCoder &firstMcuCoder(Workspace &ws, const JpegSettings &settings, const HuffmanTables *tables)
{
    // Reset before remaking, for the same reason as the pixel buffer.
    if (!ws.firstMcuCoder || !ws.firstMcuCoder->codesWith(settings, tables)) {
        ws.firstMcuCoder.reset();
        ws.firstMcuCoder = std::make_unique<BandEntropyCoder>(settings, tables);
    }
    return *ws.firstMcuCoder;
}

void readRows(const PixelRows &picture, Workspace &ws, RowReader *reader, std::int32_t first,
              std::int32_t count)
{
    const auto width = static_cast<std::size_t>(picture.width()) * 3;
    for (std::int32_t y = first; y < first + count; ++y) {
        std::uint8_t *row = ws.rows[static_cast<std::size_t>(y - first)];
        // A reader may hand back rows of its own instead of filling `row`; those are copied in.
        const std::uint8_t *given = reader ? reader->rowBgr(y, row) : picture.rowBgr(y, row);
        if (given != row) std::memcpy(row, given, width);
    }
}

JSAMPARRAY RowsOfBand::rows(std::uint32_t first, std::uint32_t count)
{
    // Whole bands were read before, so `first` indexes them; a streamed band reads each request
    // into the buffer's start.
    if (m_read == BandRead::Whole) return m_ws.rows.data() + first;
    readRows(m_picture, m_ws, m_reader, m_top + static_cast<std::int32_t>(first),
             static_cast<std::int32_t>(count));
    return m_ws.rows.data();
}
