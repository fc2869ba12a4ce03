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
// lays it out as methods, which the bands call and replace. The bands rely on more of the library's
// insides than this layout, all of it libjpeg-turbo's as it is in 2.x and 3.x:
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
// Before the bands are first used, a few small pictures are encoded both ways and compared
// (jpeg/LibraryCheck.h): a library that changed any of this gets the single pass.
struct EntropyMethods {
    void (*startPass)(j_compress_ptr cinfo, boolean gatherStatistics);
    boolean (*encodeMcu)(j_compress_ptr cinfo, JBLOCKROW *blocks);
    void (*finishPass)(j_compress_ptr cinfo);
};

// How the library the program runs with lays its entropy coder's methods out.
enum class EntropyLayout {
    Turbo2,  // libjpeg-turbo 1.x and 2.x: start_pass, encode_mcu, finish_pass
    Turbo3,  // 3.x, which codes lossless JPEG too: encode_mcus between encode_mcu and finish_pass
    Unknown, // a library this build knows nothing of: the bands are not used
};

// Chosen once: the generation of the library loaded, which 3.x tells by jpeg_enable_lossless, the function
// that came with encode_mcus; where the loader cannot say (a static link), the one built with
// (LIBJPEG_TURBO_VERSION_NUMBER). Unknown when this build was made with another libjpeg than a
// libjpeg-turbo of 1.x to 3.x.
EntropyLayout entropyLayout();

// The methods of the coder, from jpeg_start_compress until the compressor is finished or aborted, with an
// entropyLayout() that is known.
EntropyMethods entropyOf(const jpeg_compress_struct &cinfo);
// Puts `encodeMcu` in the coder's place, where the pipeline calls it for each MCU.
void replaceEncodeMcu(jpeg_compress_struct &cinfo, boolean (*encodeMcu)(j_compress_ptr, JBLOCKROW *));
