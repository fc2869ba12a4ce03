// The parameters every compressor of a picture is given.
#include "jpeg/JpegLibrary.h"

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
