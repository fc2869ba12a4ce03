// A band's own libjpeg compressor, of the picture's width and settings: the colour conversion,
// down-sampling, DCT and quantisation of a band of whole MCU rows, its blocks either kept for the
// picture's entropy coder or coded at once by the band's own.
#pragma once

#include "jpeg/BandBlocks.h"
#include "jpeg/JpegEncoder.h"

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

    // The band's `height` rows into `blocks`, which has room for `capacity` blocks. EJPEG, EOutOfMemory.
    void keepBlocks(JSAMPARRAY rows, std::uint32_t height, BandBlocks &blocks, std::size_t capacity);
    // The band's `height` rows coded. EJPEG, EOutOfMemory.
    void code(JSAMPARRAY rows, std::uint32_t height, CodedBand &band);

    struct Session;

private:
    std::unique_ptr<Session> m_session;
    std::int32_t m_width;
    std::int32_t m_height;
    std::uint8_t m_quality;
    LumaSampling m_sampling;
};
