// Loaded with LD_PRELOAD, in place of libjpeg's jpeg_write_scanlines: a call with no row, which only the
// bands make (to write the headers before their bits), first writes a comment marker. The bands then give
// other bytes than the single pass, as they would with a library whose insides changed.
#include <cstdio> // jpeglib.h needs FILE and size_t declared before it

#include <dlfcn.h>
#include <jpeglib.h>

extern "C" JDIMENSION jpeg_write_scanlines(j_compress_ptr cinfo, JSAMPARRAY rows, JDIMENSION count)
{
    using Write = JDIMENSION (*)(j_compress_ptr, JSAMPARRAY, JDIMENSION);
    static const auto library = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "jpeg_write_scanlines"));
    if (count == 0 && cinfo->next_scanline == 0) {
        static const JOCTET kComment[] = {'b', 'a', 'n', 'd'};
        jpeg_write_marker(cinfo, JPEG_COM, kComment, sizeof kComment);
    }
    return library(cinfo, rows, count);
}
