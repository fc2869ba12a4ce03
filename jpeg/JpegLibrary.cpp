// The parameters every compressor of a picture is given, and the layout of the library's entropy coder.
#include "jpeg/JpegLibrary.h"

#include "platform/SharedLibraries.h"

#include <optional>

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

namespace {

// jpegint.h's struct jpeg_entropy_encoder of each generation. encode_mcus codes lossless JPEG, never
// ours; its type names one of the library's private types, so it stands here as any function.
struct Turbo2Methods {
    void (*startPass)(j_compress_ptr, boolean);
    boolean (*encodeMcu)(j_compress_ptr, JBLOCKROW *);
    void (*finishPass)(j_compress_ptr);
};
struct Turbo3Methods {
    void (*startPass)(j_compress_ptr, boolean);
    boolean (*encodeMcu)(j_compress_ptr, JBLOCKROW *);
    void (*encodeMcus)();
    void (*finishPass)(j_compress_ptr);
};

constexpr EntropyLayout builtLayout()
{
#if defined(LIBJPEG_TURBO_VERSION_NUMBER) && LIBJPEG_TURBO_VERSION_NUMBER < 3000000
    return EntropyLayout::Turbo2;
#elif defined(LIBJPEG_TURBO_VERSION_NUMBER) && LIBJPEG_TURBO_VERSION_NUMBER < 4000000
    return EntropyLayout::Turbo3;
#else
    return EntropyLayout::Unknown;
#endif
}

EntropyLayout loadedLayout()
{
    if (builtLayout() == EntropyLayout::Unknown) return EntropyLayout::Unknown;
    // jpeg_std_error fills in the library's own methods: an address that is surely in the library loaded,
    // where the program's own pointer to an exported function may be a stub in the program.
    jpeg_error_mgr errors;
    jpeg_std_error(&errors);
    const std::optional<bool> lossless =
        libraryOfExports(reinterpret_cast<void (*)()>(errors.format_message), "jpeg_enable_lossless");
    if (!lossless) return builtLayout();
    return *lossless ? EntropyLayout::Turbo3 : EntropyLayout::Turbo2;
}

} // namespace

EntropyLayout entropyLayout()
{
    static const EntropyLayout layout = loadedLayout();
    return layout;
}

EntropyMethods entropyOf(const jpeg_compress_struct &cinfo)
{
    if (entropyLayout() == EntropyLayout::Turbo3) {
        const auto &methods = *reinterpret_cast<const Turbo3Methods *>(cinfo.entropy);
        return {methods.startPass, methods.encodeMcu, methods.finishPass};
    }
    const auto &methods = *reinterpret_cast<const Turbo2Methods *>(cinfo.entropy);
    return {methods.startPass, methods.encodeMcu, methods.finishPass};
}

void replaceEncodeMcu(jpeg_compress_struct &cinfo, boolean (*encodeMcu)(j_compress_ptr, JBLOCKROW *))
{
    // The second method in both layouts.
    reinterpret_cast<Turbo2Methods *>(cinfo.entropy)->encodeMcu = encodeMcu;
}
