// Blocks entropy-coded on a band's worker with the fixed tables the picture's compressor codes with, their
// DC values predicted from the band before: a band's first MCU, once the band before is known.
#pragma once

#include "jpeg/BandBlocks.h"
#include "jpeg/JpegEncoder.h"

#include <cstdint>
#include <memory>

// The marker MCU that is coded behind a band's bits before the coder pads them: every block holds its
// component's last DC value and no AC, so that it codes as zero differences and ends of block.
void markerMcuOf(const jpeg_compress_struct &cinfo, const DcPredictions &last, JBLOCK *blocks);
// Where the marker MCU's last zero bit is, counted from its first bit; its codes hold a zero, as no code
// of a table is all ones. -1 when a table lacks a code the marker needs.
int markerLastZeroOf(const jpeg_compress_struct &cinfo);
// The coded bytes bits.bytes[bits.begin, end), which end in the marker MCU and the padding: unstuffed in
// place, and the bits before the marker counted into `bits`. EJPEG when they do not end so.
void takeBitsBeforeMarker(BandBits &bits, std::size_t end, int markerLastZero);

class BandEntropyCoder {
public:
    // A compressor of the picture's settings that only codes. EJPEG, EOutOfMemory.
    explicit BandEntropyCoder(const JpegSettings &settings);
    ~BandEntropyCoder();
    BandEntropyCoder(const BandEntropyCoder &) = delete;
    BandEntropyCoder &operator=(const BandEntropyCoder &) = delete;

    // The band's bits, its first block of each component predicted from `before`, as libjpeg's coder
    // predicts it when it goes on from the band before. Changes the blocks' DC values. EJPEG, EOutOfMemory.
    void code(BandBlocks &band, const DcPredictions &before, BandBits &bits);

    struct Session;

private:
    std::unique_ptr<Session> m_session;
};
