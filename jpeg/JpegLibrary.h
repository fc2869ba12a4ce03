// What the encoder's compressors share of libjpeg: their callbacks, their parameters and their entropy
// coder's methods.
#pragma once

#include "jpeg/JpegEncoder.h"

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared before it

#include <jpeglib.h>

// The parameters of a picture `width` x `height` with these settings, all but the destination: the one
// place they are set, so that a band's compressor transforms its rows exactly as the picture's would.
void setJpegParameters(jpeg_compress_struct &cinfo, std::int32_t width, std::int32_t height,
                       const JpegSettings &settings);

// The height in pixel rows of one row of MCUs: Y's vertical factor times 8.
inline std::int32_t mcuRowHeight(LumaSampling sampling)
{
    return sampling == LumaSampling::TwoByTwo ? 16 : 8;
}

// jpeglib.h names the compressor's entropy coder only as an incomplete type. libjpeg (API 62) lays it out
// as these three methods, in this order, and nothing else of the library's insides is relied on. The band
// encoder's byte-equality tests fail at once if an update of the library moved them.
struct EntropyMethods {
    void (*startPass)(j_compress_ptr cinfo, boolean gatherStatistics);
    boolean (*encodeMcu)(j_compress_ptr cinfo, JBLOCKROW *blocks);
    void (*finishPass)(j_compress_ptr cinfo);
};

// Valid from jpeg_start_compress until the compressor is finished or aborted.
inline EntropyMethods &entropyOf(jpeg_compress_struct &cinfo)
{
    return *reinterpret_cast<EntropyMethods *>(cinfo.entropy);
}
