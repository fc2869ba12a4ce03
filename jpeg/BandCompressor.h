// A band's own libjpeg compressor, of the picture's width and settings: the colour conversion,
// down-sampling, DCT and quantisation of a band of whole MCU rows, its blocks' symbols counted for tables
// made for the picture, or its blocks coded at once by the band's own entropy coder.
#pragma once

#include "jpeg/BandBlocks.h"
#include "jpeg/HuffmanTables.h"
#include "jpeg/JpegEncoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// A band coded by its own compressor's entropy coder, whose DC predictions start from zero: every MCU
// but the first is coded as in one pass, the first waits for the band before.
struct CodedBand {
    BandBits rest;        // the bits of every MCU after the first
    BandBlocks first;     // the first MCU's blocks, one MCU
    DcPredictions last{}; // the DC value of the band's last block of each component
};

// A band's symbols counted for tables made for the picture, its first block of each component without its
// DC, and the DC values the band before's last and the band after's first are predicted from.
struct BandTally {
    SymbolCounts counts;
    DcPredictions first{};
    DcPredictions last{};
    std::array<int, MAX_COMPS_IN_SCAN> dcTable{}; // of each component
    int components = 0;                           // in the scan
    std::uint64_t standardBits = 0;               // its counts coded with the standard tables
};

// A band's rows, handed to its compressor a few at a time, between the library's calls: what it throws goes
// up as it is.
class BandRows {
public:
    virtual ~BandRows() = default;
    // Rows [first, first + count) of the band, valid until the next call.
    virtual JSAMPARRAY rows(std::uint32_t first, std::uint32_t count) = 0;
};

class BandCompressor {
public:
    // For the bands of a picture `width` x `height`. EJPEG, EOutOfMemory.
    BandCompressor(std::int32_t width, std::int32_t height, const JpegSettings &settings);
    ~BandCompressor();
    BandCompressor(const BandCompressor &) = delete;
    BandCompressor &operator=(const BandCompressor &) = delete;

    // Whether it transforms the bands of a picture `width` x `height` with these settings as one made for
    // them would; then newPicture() readies it for that picture's bands.
    bool fits(std::int32_t width, std::int32_t height, const JpegSettings &settings) const;
    void newPicture();

    // The rows the compressor asks for at a time: one MCU row.
    std::uint32_t rowsAtOnce() const;
    // The band's `height` rows counted. EJPEG, EOutOfMemory, and what the rows throw.
    void count(BandRows &rows, std::uint32_t height, BandTally &tally);
    // The band's `height` rows coded with `tables` (none: the standard ones). EJPEG, EOutOfMemory, and what
    // the rows throw.
    void code(BandRows &rows, std::uint32_t height, CodedBand &band, const HuffmanTables *tables);

    struct Session;

private:
    std::unique_ptr<Session> m_session;
    std::int32_t m_width;
    std::int32_t m_height;
    std::uint8_t m_quality;
    LumaSampling m_sampling;
};
