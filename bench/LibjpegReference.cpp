// The library's own encode of pixels in memory, without the program's reader or encoder around it.
#include "bench/LibjpegReference.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include <jpeglib.h>

namespace {

std::uint32_t le32(const std::vector<std::uint8_t> &bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

} // namespace

LibjpegStream libjpegEncodeBmp24(const std::vector<std::uint8_t> &file, int quality)
{
    if (file.size() < 54 || file[28] != 24) throw std::invalid_argument("not a 24-bit bitmap");
    const std::uint32_t offBits = le32(file, 10);
    const auto width = static_cast<JDIMENSION>(le32(file, 18));
    const auto height = static_cast<JDIMENSION>(le32(file, 22));
    const std::size_t stride = (std::size_t{width} * 3 + 3) & ~std::size_t{3};
    if (offBits + stride * height > file.size()) throw std::invalid_argument("short bitmap");

    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors); // the default exit ends the process, which suits a yardstick
    jpeg_create_compress(&cinfo);
    // Untouched pages of the buffer cost nothing; a baseline stream of noise stays below the bitmap's size.
    unsigned long outSize = file.size();
    auto *out = static_cast<unsigned char *>(std::malloc(outSize));
    if (out == nullptr) throw std::bad_alloc();
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Bottom-up: the top row of the picture is the last one stored.
        auto *row = const_cast<JSAMPROW>(file.data() + offBits + stride * (height - 1 - cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    LibjpegStream stream;
    stream.buffer.reset(out);
    stream.size = outSize;
    return stream;
}
