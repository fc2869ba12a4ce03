// Blocks entropy-coded on a band's worker with the fixed tables the picture's compressor codes with, their
// DC values predicted from the band before: a band's first MCU, once the band before is known.
#pragma once

#include "jpeg/BandBlocks.h"
#include "jpeg/HuffmanTables.h"
#include "jpeg/JpegEncoder.h"

#include <array>
#include <cstdint>
#include <memory>

// The marker MCUs that are coded behind a band's bits before the coder pads them: each block of a component
// codes with the shortest DC category and AC symbols its tables have (a zero difference and an end of block
// where they have them), and the blocks' DC values leave the component's prediction at its last value.
struct BandMarker {
    int mcus = 0;      // 1, or 2 where a DC difference is not zero and must be taken back
    int lastZero = -1; // where the marker's last zero bit is, from its first bit; no code is all ones
    std::array<int, MAX_COMPS_IN_SCAN> dcStep{};
    std::array<JBLOCK, MAX_COMPS_IN_SCAN> ac{}; // each component's AC values, DC zero

    // The marker MCUs, mcus * blocks_in_MCU blocks, behind a band whose last DC values are `last`.
    void fill(const jpeg_compress_struct &cinfo, const DcPredictions &last, JBLOCK *blocks) const;
};
// The marker of the tables of a started compressor; mcus 0 where a table cannot code one.
BandMarker bandMarkerOf(const jpeg_compress_struct &cinfo);
// The marker MCUs through the coder, whose predictions are `last` and stay so.
void codeMarker(jpeg_compress_struct &cinfo, const EntropyMethods &coder, const BandMarker &marker,
                const DcPredictions &last);
// The coded bytes bits.bytes[bits.begin, end), which end in the marker MCU and the padding: unstuffed in
// place, and the bits before the marker counted into `bits`. EJPEG when they do not end so.
void takeBitsBeforeMarker(BandBits &bits, std::size_t end, int markerLastZero);

class BandEntropyCoder {
public:
    // A compressor of the picture's settings that only codes, with `tables` (none: the standard ones).
    // EJPEG, EOutOfMemory.
    BandEntropyCoder(const JpegSettings &settings, const HuffmanTables *tables);
    ~BandEntropyCoder();
    BandEntropyCoder(const BandEntropyCoder &) = delete;
    BandEntropyCoder &operator=(const BandEntropyCoder &) = delete;

    // The band's bits, its first block of each component predicted from `before`, as libjpeg's coder
    // predicts it when it goes on from the band before. Changes the blocks' DC values. EJPEG, EOutOfMemory.
    void code(BandBlocks &band, const DcPredictions &before, BandBits &bits);
    // Whether it codes with these settings and tables.
    bool codesWith(const JpegSettings &settings, const HuffmanTables *tables) const;

    struct Session;

private:
    std::unique_ptr<Session> m_session;
};
