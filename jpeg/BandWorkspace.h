// What a band thread keeps from picture to picture, and the rows of a band as its compressor asks for them.
#pragma once

#include "jpeg/BandCompressor.h"
#include "jpeg/BandEntropy.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A band between its thread and the joiner.
struct Slot {
    CodedBand coded;   // all but the first MCU,
    BandBits firstMcu; // and the first
};

// What a thread keeps from picture to picture: its band compressor while the pictures' sizes and settings
// stay, its rows' buffer, the room its row reader reads in, its coder of first MCUs and its band's counts.
struct Workspace {
    std::unique_ptr<BandCompressor> compressor;
    std::unique_ptr<std::uint8_t[]> pixels;
    std::size_t pixelBytes = 0;
    std::vector<JSAMPROW> rows;
    RowRoom room;
    std::unique_ptr<BandEntropyCoder> firstMcuCoder;
    BandTally tally;
    std::vector<Slot> slots; // the ring of the pictures this thread is the caller of
};

// The calling thread's workspace, made when first asked for; it ends with its thread, or when released.
Workspace &workspace();
// A caller's thread that lacked memory, or whose pool keeps no threads, lets go of it at once.
void releaseWorkspace();

// The workspace ready for a picture's bands, of whose rows it holds `heldRows` at a time (0: as many as its
// compressor takes at once).
void prepare(Workspace &ws, const PixelRows &picture, const JpegSettings &settings, std::int32_t heldRows);
// The workspace's coder of first MCUs, made afresh where it codes with other settings or tables.
BandEntropyCoder &firstMcuCoder(Workspace &ws, const JpegSettings &settings, const HuffmanTables *tables);
// Rows [first, first + count) of the picture into the workspace's, from its first; through `reader`, or
// the picture's own rowBgr where there is none.
void readRows(const PixelRows &picture, Workspace &ws, RowReader *reader, std::int32_t first,
              std::int32_t count);

// Whether a band's rows are read as its compressor asks for them, or were read whole before.
enum class BandRead { Streamed, Whole };

// A band's rows as its compressor asks for them: read then by the thread's own reader, into rows for one
// MCU row, or read whole before, in turn, where the picture has no readers.
class RowsOfBand final : public BandRows {
public:
    RowsOfBand(const PixelRows &picture, Workspace &ws, BandRead read, RowReader *reader, std::int32_t top)
        : m_picture(picture), m_ws(ws), m_read(read), m_reader(reader), m_top(top)
    {
    }
    JSAMPARRAY rows(std::uint32_t first, std::uint32_t count) override;

private:
    const PixelRows &m_picture;
    Workspace &m_ws;
    BandRead m_read;
    RowReader *m_reader;
    std::int32_t m_top; // the band's first row in the picture
};
