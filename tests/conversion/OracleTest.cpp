// Whole conversions compared byte for byte with cjpeg of the same library, given the true pixels as a PPM.
// One comparison checks the bitmap decoding, the byte order, the row order, the segments and the quality.
#include "conversion/ConvertFile.h"

#include "tests/support/BmpWriter.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A bitmap variant: how the file is written, and the picture it must read back as.
struct Variant {
    std::string name;
    BmpOptions options;
    enum class Content { Gradient, Colours, Masked } content = Content::Gradient;
    std::size_t colours = 0; // Content::Colours: how many distinct colours the picture uses
};

std::vector<Variant> variants()
{
    std::vector<Variant> all;
    auto add = [&](std::string name, auto setUp) {
        Variant v;
        v.name = std::move(name);
        setUp(v);
        all.push_back(std::move(v));
    };
    using Content = Variant::Content;
    add("24", [](Variant &) {});
    add("24TopDown", [](Variant &v) { v.options.topDown = true; });
    add("24Core", [](Variant &v) { v.options.headerSize = kCoreHeader; });
    add("24V5", [](Variant &v) { v.options.headerSize = kV5Header; });
    add("24Os2", [](Variant &v) { v.options.headerSize = kOs2FullHeader; });
    add("24GapBeforePixels", [](Variant &v) { v.options.gapBeforePixels = 7; });
    add("32", [](Variant &v) { v.options.bitsPerPixel = 32; });
    add("32Bitfields10Bit", [](Variant &v) {
        v.options.bitsPerPixel = 32;
        v.options.compression = Compression::Bitfields;
        v.options.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0};
        v.content = Content::Masked;
    });
    add("32AlphaBitfieldsV4", [](Variant &v) {
        v.options.headerSize = kV4Header;
        v.options.bitsPerPixel = 32;
        v.options.compression = Compression::AlphaBitfields;
        v.options.masks = {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF};
        v.content = Content::Masked;
    });
    add("16", [](Variant &v) {
        v.options.bitsPerPixel = 16;
        v.options.masks = masks555();
        v.content = Content::Masked;
    });
    add("16Bitfields565TopDown", [](Variant &v) {
        v.options.bitsPerPixel = 16;
        v.options.compression = Compression::Bitfields;
        v.options.masks = {0xF800, 0x07E0, 0x001F, 0};
        v.options.topDown = true;
        v.content = Content::Masked;
    });
    add("8", [](Variant &v) {
        v.options.bitsPerPixel = 8;
        v.content = Content::Colours;
        v.colours = 200;
    });
    add("8Core", [](Variant &v) {
        v.options.headerSize = kCoreHeader;
        v.options.bitsPerPixel = 8;
        v.content = Content::Colours;
        v.colours = 256;
    });
    add("8Rle", [](Variant &v) {
        v.options.bitsPerPixel = 8;
        v.options.compression = Compression::Rle8;
        v.content = Content::Colours;
        v.colours = 9;
    });
    add("8RleAbsolute", [](Variant &v) {
        v.options.bitsPerPixel = 8;
        v.options.compression = Compression::Rle8;
        v.options.rleStyle = RleStyle::Absolute;
        v.content = Content::Colours;
        v.colours = 60;
    });
    // OS/2 2.x RLE24: runs of one colour; in absolute mode, absolute runs of three pixels (9 bytes and a
    // padding byte) between encoded runs of four, or of a gradient's whole rows.
    struct Rle24 {
        const char *name;
        RleStyle style;
        std::size_t colours; // 0: the gradient
    };
    for (const Rle24 &rle :
         {Rle24{"24Rle24", RleStyle::Runs, 9}, Rle24{"24Rle24Absolute", RleStyle::Absolute, 60},
          Rle24{"24Rle24AbsoluteGradient", RleStyle::Absolute, 0}})
        add(rle.name, [&](Variant &v) {
            v.options.headerSize = kOs2FullHeader;
            v.options.compression = Compression::Rle24;
            v.options.rleStyle = rle.style;
            if (rle.colours > 0) v.content = Content::Colours, v.colours = rle.colours;
        });
    add("4", [](Variant &v) {
        v.options.bitsPerPixel = 4;
        v.content = Content::Colours;
        v.colours = 16;
    });
    add("4Rle", [](Variant &v) {
        v.options.bitsPerPixel = 4;
        v.options.compression = Compression::Rle4;
        v.options.rleStyle = RleStyle::Absolute;
        v.content = Content::Colours;
        v.colours = 5;
    });
    add("2", [](Variant &v) {
        v.options.bitsPerPixel = 2;
        v.content = Content::Colours;
        v.colours = 4;
    });
    add("1", [](Variant &v) {
        v.options.bitsPerPixel = 1;
        v.content = Content::Colours;
        v.colours = 2;
    });
    return all;
}

Variant variantNamed(const std::string &name)
{
    for (Variant &v : variants())
        if (v.name == name) return v;
    throw std::logic_error("no variant " + name);
}

Picture pictureFor(const Variant &variant, std::int32_t width, std::int32_t height)
{
    switch (variant.content) {
    case Variant::Content::Colours:
        return palettePicture(width, height, distinctColours(variant.colours));
    case Variant::Content::Masked:
        return snappedToMasks(gradientPicture(width, height), variant.options.masks);
    case Variant::Content::Gradient:
        break;
    }
    return gradientPicture(width, height);
}

std::vector<std::uint8_t> converted(const TempDir &dir, const std::string &name,
                                    const std::vector<std::uint8_t> &bmp, std::int32_t resolvedQuality)
{
    const std::string source = dir.file(name + ".bmp");
    writeBytes(source, bmp);
    const std::string written = convertFile(source, dir.path(), resolvedQuality, [] {});
    EXPECT_EQ(written, dir.file(name + ".jpg"));
    return readBytes(written);
}

struct Size {
    std::int32_t width, height;
};
const Size kSizes[] = {{1, 1}, {1, 9}, {9, 1}, {17, 13}, {33, 8}};

TEST(Oracle, EveryVariantAndSizeEncodesLikeCjpegOfItsTruePixels)
{
    TempDir dir;
    for (const Variant &variant : variants()) {
        for (const Size size : kSizes) {
            const Picture truth = pictureFor(variant, size.width, size.height);
            const std::string name =
                variant.name + "_" + std::to_string(size.width) + "x" + std::to_string(size.height);
            EXPECT_EQ(converted(dir, name, bmpBytes(truth, variant.options), 100), cjpegOfPicture(truth, 100))
                << name;
        }
    }
}

TEST(Oracle, TheResolvedQualityEncodesAtItsLowByteWithinLibjpegsLimits)
{
    struct Case {
        std::int32_t resolved;
        int cjpegQuality;
    };
    const Case cases[] = {{100, 100}, {50, 50}, {1, 1},    {0, 1},     {300, 44},
                          {-206, 50}, {256, 1}, {-1, 100}, {101, 100}, {255, 100}};
    TempDir dir;
    const Variant colours = variantNamed("8Rle");
    for (const Case c : cases) {
        const Picture gradient = gradientPicture(17, 13);
        EXPECT_EQ(converted(dir, "g", bmpBytes(gradient), c.resolved),
                  cjpegOfPicture(gradient, c.cjpegQuality))
            << "resolved " << c.resolved;
        const Picture indexed = pictureFor(colours, 23, 11);
        EXPECT_EQ(converted(dir, "p", bmpBytes(indexed, colours.options), c.resolved),
                  cjpegOfPicture(indexed, c.cjpegQuality))
            << "resolved " << c.resolved;
    }
}

TEST(Oracle, TheBitmapsResolutionIsNotCarriedOver)
{
    TempDir dir;
    const Picture picture = gradientPicture(8, 8);
    std::vector<std::uint8_t> bmp = bmpBytes(picture);
    putLe32(bmp, 38, 2835); // biXPelsPerMeter, 72 dpi
    putLe32(bmp, 42, 2835); // biYPelsPerMeter
    EXPECT_EQ(converted(dir, "dpi", bmp, 90), cjpegOfPicture(picture, 90));
}

TEST(Oracle, APureRedPixelStaysRed)
{
    TempDir dir;
    Picture red(4, 4);
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 4; ++x)
            red.set(x, y, 0, 0, 255);
    for (const std::uint16_t bpp : {std::uint16_t{24}, std::uint16_t{8}}) {
        BmpOptions options;
        options.bitsPerPixel = bpp;
        const Picture decoded = djpegDecode(converted(dir, "red", bmpBytes(red, options), 100));
        ASSERT_EQ(decoded.width, 4);
        const std::uint8_t *bgr = decoded.pixel(1, 1);
        EXPECT_GE(bgr[2], 250) << bpp;
        EXPECT_LE(bgr[0], 5) << bpp;
        EXPECT_LE(bgr[1], 5) << bpp;
    }
}

} // namespace
