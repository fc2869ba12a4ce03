// What the encoder's routes share of libjpeg: a compressor's callbacks and its parameters.
#include "jpeg/JpegLibrary.h"

#include <cstring>

namespace {

void dropMessage(j_common_ptr, int) {}
void dropOutput(j_common_ptr) {}

} // namespace

void prepareCompressor(jpeg_compress_struct &cinfo, jpeg_error_mgr &errors, void (*errorExit)(j_common_ptr),
                       jpeg_destination_mgr &destination, const DestinationMethods &methods)
{
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = errorExit;
    errors.emit_message = dropMessage;
    errors.output_message = dropOutput;
    destination.init_destination = methods.init;
    destination.empty_output_buffer = methods.empty;
    destination.term_destination = methods.term;
}

void setJpegParameters(jpeg_compress_struct &cinfo, std::int32_t width, std::int32_t height,
                       const JpegSettings &settings)
{
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    // The rows are passed as stored, blue, green, red; jpeg_set_defaults derives the YCbCr output from it.
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    cinfo.density_unit = settings.density.unit;
    cinfo.X_density = settings.density.x;
    cinfo.Y_density = settings.density.y;
    // jpeg_set_defaults samples Y 2x2 and Cb, Cr 1x1; only Y's factors are ever changed.
    cinfo.comp_info[0].h_samp_factor = settings.sampling == LumaSampling::OneByOne ? 1 : 2;
    cinfo.comp_info[0].v_samp_factor = settings.sampling == LumaSampling::TwoByTwo ? 2 : 1;
    cinfo.optimize_coding = settings.optimizeCoding ? TRUE : FALSE;
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&cinfo, settings.quality, TRUE);
    if (settings.progressive) jpeg_simple_progression(&cinfo);
}
