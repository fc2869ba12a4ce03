// What the encoder's compressors share of libjpeg: their parameters, and what they rely on of the library's
// insides.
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

// jpeglib.h names the compressor's entropy coder only as an incomplete type; libjpeg (API 62, jpegint.h)
// lays it out as these three methods, in this order. The bands rely on more of the library's insides than
// this layout, all of it libjpeg-turbo's as it is today:
// - the Huffman coder (jchuff.c): startPass(FALSE) empties its bit buffer and sets every DC prediction to
//   zero; startPass(TRUE) puts counting methods in place, whose finishPass makes the tables for the picture
//   into dc_huff_tbl_ptrs and ac_huff_tbl_ptrs for the headers to carry; finishPass after coding pads the
//   last byte with ones; encodeMcu predicts each block's DC from the previous block of its component and
//   writes through cinfo.dest, whose pointers are up to date only between its calls;
// - the pipeline of a sequential single-pass compressor (jcmainct.c, jcprepct.c, jccoefct.c): a call of
//   jpeg_write_scanlines with whole MCU rows hands all their MCUs, in order, before it returns, each to the
//   encodeMcu found in cinfo.entropy at that moment (the band compressor puts its own there), its blocks
//   valid only during that call;
// - jpeg_write_scanlines with no row writes the frame and scan headers and nothing else, and
//   jpeg_finish_compress with next_scanline set to the height, no row given, only ends the coder's pass,
//   writes EOI and ends the destination.
// The band encoder's byte-equality tests fail at once if an update of the library changed any of these.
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
