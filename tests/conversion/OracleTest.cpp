// Whole conversions compared byte for byte with cjpeg of the same library, given the true pixels as a PPM.
// One comparison checks the bitmap decoding, the byte order, the row order, the segments and the quality.
#include "bitmap/Bitmap.h"
#include "conversion/OutputOptions.h"
#include "conversion/Quality.h"
#include "tests/conversion/ConvertOne.h"

#include "tests/support/BmpWriter.h"
#include "tests/support/EncodeJpeg.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace {

// A bitmap variant: how the file is written, and the picture it must read back as.
struct Variant {
    // Becomes the stem of each converted file's name, the text in failure messages and the key
    // variantNamed looks up.
    std::string name;
    BmpOptions options;
    // Chooses how pictureFor builds the expected picture: Colours draws on `colours` distinct
    // colours, Masked passes the gradient through snappedToMasks with the options' masks, and
    // Gradient uses the plain gradient.
    enum class Content { Gradient, Colours, Masked } content = Content::Gradient;
    std::size_t colours = 0; // Content::Colours: how many distinct colours the picture uses
};

// size: table
std::vector<Variant> variants()
{
    std::vector<Variant> all;
    // Each variant starts from a default Variant, a 24-bit gradient with default BmpOptions, and
    // setUp changes only what differs. The order of the calls is the order the tests walk through.
    auto add = [&](std::string name, auto setUp) {
        Variant v;
        v.name = std::move(name);
        setUp(v);
        all.push_back(std::move(v));
    };
    using Content = Variant::Content;
    // Every default kept: the baseline the other variants differ from.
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
        // Ten bits for each of red, green and blue and no alpha mask. With Masked content, the
        // expected picture is the gradient put through these masks.
        v.options.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0};
        v.content = Content::Masked;
    });
    add("32AlphaBitfieldsV4", [](Variant &v) {
        v.options.headerSize = kV4Header;
        v.options.bitsPerPixel = 32;
        v.options.compression = Compression::AlphaBitfields;
        // The alpha mask takes the low byte and the colour masks take the three bytes above it, so
        // no channel keeps its usual byte position.
        v.options.masks = {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF};
        v.content = Content::Masked;
    });
    add("16", [](Variant &v) {
        v.options.bitsPerPixel = 16;
        // The 5-5-5 masks are given without Bitfields compression, unlike the 5-6-5 variant below,
        // which declares its masks.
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
        // 200 colours leave part of the 256-entry palette unused.
        v.colours = 200;
    });
    add("8Core", [](Variant &v) {
        v.options.headerSize = kCoreHeader;
        v.options.bitsPerPixel = 8;
        v.content = Content::Colours;
        // 256 colours fill the whole palette the core header allows.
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
    // Three RLE24 variants share one setup and differ only in style and colour count. A count of 0
    // leaves the content as the gradient.
    for (const Rle24 &rle :
         {Rle24{"24Rle24", RleStyle::Runs, 9}, Rle24{"24Rle24Absolute", RleStyle::Absolute, 60},
          Rle24{"24Rle24AbsoluteGradient", RleStyle::Absolute, 0}})
        add(rle.name, [&](Variant &v) {
            v.options.headerSize = kOs2FullHeader;
            v.options.compression = Compression::Rle24;
            v.options.rleStyle = rle.style;
            // The comma joins two assignments, so the content and the colour count are both set,
            // or both left alone.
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
        // 4-bit RLE is written in the absolute style with 5 colours.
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

// Builds the whole list on every call and returns a copy of the match. An unknown name throws
// std::logic_error, so a misspelt name fails the test instead of testing nothing.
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
    // Gradient leaves the switch and reaches the return below, and so does any value outside the
    // enum.
    case Variant::Content::Gradient:
        break;
    }
    return gradientPicture(width, height);
}

// Writes the bitmap as `name`.bmp, converts it into the same folder at the given resolved quality,
// and returns the JPEG's bytes.
std::vector<std::uint8_t> converted(const TempDir &dir, const std::string &name,
                                    const std::vector<std::uint8_t> &bmp, std::int32_t resolvedQuality)
{
    const std::string source = dir.file(name + ".bmp");
    writeBytes(source, bmp);
    const std::string written = convertFile(source, dir.path(), resolvedQuality, [] {});
    // EXPECT instead of ASSERT: a wrong output name is reported, and the file is still read back.
    EXPECT_EQ(written, dir.file(name + ".jpg"));
    return readBytes(written);
}

struct Size {
    std::int32_t width, height;
};
// 1x1 is the smallest picture, and 1x9 and 9x1 are a single column and a single row. 17x13 and
// 33x8 are sizes that are not multiples of 16. The padding of a bitmap row to 4 bytes also varies:
// at 24 bits, 9 pixels are 27 bytes, padded to 28.
const Size kSizes[] = {{1, 1}, {1, 9}, {9, 1}, {17, 13}, {33, 8}};

TEST(Oracle, EveryVariantAndSizeEncodesLikeCjpegOfItsTruePixels)
{
    TempDir dir;
    for (const Variant &variant : variants()) {
        for (const Size size : kSizes) {
            const Picture truth = pictureFor(variant, size.width, size.height);
            const std::string name =
                variant.name + "_" + std::to_string(size.width) + "x" + std::to_string(size.height);
            // Each name is unique, for example "8Rle_17x13". The reference is cjpeg fed the true
            // pixels at quality 100, so any decoding error shows as a byte difference.
            EXPECT_EQ(converted(dir, name, bmpBytes(truth, variant.options), 100), cjpegOfPicture(truth, 100))
                << name;
        }
    }
}

TEST(Oracle, EveryVariantEncodesInBandsOnTwoThreadsAsInOnePass)
{
    for (const Variant &variant : variants())
        for (const Size size : {Size{1, 1}, Size{17, 13}, Size{33, 47}}) {
            // The bitmap is decoded once. The same Bitmap then goes to both encoder calls at every
            // quality.
            const Bitmap bitmap =
                Bitmap::fromBytes(bmpBytes(pictureFor(variant, size.width, size.height), variant.options));
            for (const int quality : {1, 50, 75, 100}) {
                JpegSettings settings;
                settings.quality = static_cast<std::uint8_t>(quality);
                // The encoding with JpegThreads{2, 1} must give exactly the bytes of the default
                // single call.
                EXPECT_EQ(bytesOf(encodeJpeg(bitmap, settings, JpegThreads{2, 1})),
                          bytesOf(encodeJpeg(bitmap, settings)))
                    << variant.name << " " << size.width << "x" << size.height << " at " << quality;
            }
        }
}

TEST(Oracle, TheResolvedQualityEncodesAtItsLowByteWithinLibjpegsLimits)
{
    struct Case {
        std::int32_t resolved;
        int cjpegQuality;
    };
    // The resolved quality is cut to its low byte, which is then clamped to 1..100. 300 is 0x12C,
    // whose low byte 0x2C is 44. -206 ends in the byte 0x32, which is 50. The low byte of 256 is
    // 0, clamped up to 1. -1 ends in 0xFF, which is 255, clamped down to 100.
    const Case cases[] = {{100, 100}, {50, 50}, {1, 1},    {0, 1},     {300, 44},
                          {-206, 50}, {256, 1}, {-1, 100}, {101, 100}, {255, 100}};
    TempDir dir;
    // 8Rle gives a palette picture, so the indexed and RLE decoding is also tried at each quality.
    const Variant colours = variantNamed("8Rle");
    for (const Case c : cases) {
        // bmpBytes with no options writes the default 24-bit file.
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
    // Offsets 38 and 42 are the info header's resolution fields, after the 14-byte file header.
    // 2835 pixels per metre is about 72 dots per inch. The plain conversion must still match cjpeg
    // of a PPM, which carries no resolution.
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
    // 24 bits stores the colour directly. 8 bits stores it through a palette entry.
    for (const std::uint16_t bpp : {std::uint16_t{24}, std::uint16_t{8}}) {
        BmpOptions options;
        options.bitsPerPixel = bpp;
        const Picture decoded = djpegDecode(converted(dir, "red", bmpBytes(red, options), 100));
        ASSERT_EQ(decoded.width, 4);
        // An inside pixel. The limits of 5 leave room for JPEG's lossy colour conversion.
        const std::uint8_t *bgr = decoded.pixel(1, 1);
        EXPECT_GE(bgr[2], 250) << bpp;
        EXPECT_LE(bgr[0], 5) << bpp;
        EXPECT_LE(bgr[1], 5) << bpp;
    }
}

// The batch command's encoding of a bitmap file with output options: load, the settings the options give,
// encode. Returns the stream and the note for the file's log line.
struct WithOptions {
    std::vector<std::uint8_t> jpeg;
    std::string note;
};

// Each call overwrites options.bmp. The stream is encoded in memory, with the note that would go
// on the file's log line.
WithOptions convertedWith(const TempDir &dir, const std::vector<std::uint8_t> &bmp,
                          std::int32_t resolvedQuality, const OutputOptions &options)
{
    const std::string source = dir.file("options.bmp");
    writeBytes(source, bmp);
    const EncodedInMemory encoded = encodeInMemory(source, resolvedQuality, options);
    return {bytesOf(encoded.stream), encoded.facts.note};
}

OutputOptions archiveOptions()
{
    // Progressive coding and sampling stay at their defaults.
    OutputOptions archive;
    archive.keepDensity = true;
    archive.keepIcc = true;
    archive.optimizeCoding = true;
    return archive;
}

// An option and the cjpeg switches that do the same.
struct CodingOption {
    const char *name;
    OutputOptions options;
    std::vector<std::string> switches;
};

// `o = {}` before each entry means every option carries only its own setting. The last entry
// combines three settings.
std::vector<CodingOption> codingOptions()
{
    std::vector<CodingOption> all;
    OutputOptions o;
    o.optimizeCoding = true;
    all.push_back({"--optimize", o, {"-optimize"}});
    o = {};
    o.progressive = true;
    all.push_back({"--progressive", o, {"-progressive"}});
    // `text` is both the entry's name and the argument to cjpeg's -sample switch.
    for (const auto &[sampling, text] :
         {std::pair{LumaSampling::TwoByTwo, "2x2"}, std::pair{LumaSampling::TwoByOne, "2x1"},
          std::pair{LumaSampling::OneByOne, "1x1"}}) {
        o = {};
        o.sampling = sampling;
        all.push_back({text, o, {"-sample", text}});
    }
    o = {};
    o.optimizeCoding = o.progressive = true;
    o.sampling = LumaSampling::OneByOne;
    all.push_back(
        {"--optimize --progressive --sample 1x1", o, {"-optimize", "-progressive", "-sample", "1x1"}});
    return all;
}

TEST(OracleWithOptions, EveryVariantEncodesLikeCjpegWithTheSameCodingSwitches)
{
    TempDir dir;
    for (const CodingOption &option : codingOptions())
        for (const Variant &variant : variants())
            for (const Size size : {Size{1, 1}, Size{17, 13}}) {
                const Picture truth = pictureFor(variant, size.width, size.height);
                const WithOptions got =
                    convertedWith(dir, bmpBytes(truth, variant.options), 90, option.options);
                EXPECT_EQ(got.jpeg, cjpegOfPicture(truth, 90, option.switches))
                    << option.name << " " << variant.name << " " << size.width << "x" << size.height;
                // A coding option alone must never leave a note.
                EXPECT_EQ(got.note, "");
            }
}

TEST(OracleWithOptions, KeepDensityWritesWhatCjpegWritesWhenItReadsTheBitmap)
{
    struct Case {
        std::int32_t x, y;
        bool cjpegsDensityIsValid; // false: cjpeg writes 0 or a value wrapped around 65,536; we keep 1:1
    };
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // The limits sit at 100 and 6,553,599. This fits a dots-per-centimetre density of the value
    // divided by 100: 99 gives 0, 6,553,600 gives 65,536, which wraps to 0, and 6,553,599 gives
    // 65,535. Zero and negative fields are marked valid.
    const Case cases[] = {
        {2835, 2835, true}, {11811, 11811, true},  {3780, 2835, true},  {199, 150, true},
        {100, 100, true},   {6553599, 100, true},  {0, 2835, true},     {2835, 0, true},
        {-100, 2835, true}, {-2835, -2835, true},  {0, 0, true},        {99, 99, false},
        {2835, 99, false},  {6553600, 100, false}, {kMax, kMax, false},
    };
    OutputOptions keep;
    keep.keepDensity = true;
    TempDir dir;
    const Picture truth = gradientPicture(13, 11);
    // The stream without any density from the bitmap: what the conversion writes when no valid
    // density is kept.
    const std::vector<std::uint8_t> today = cjpegOfPicture(truth, 85);
    // cjpeg reads the 40-byte header and the 64-byte OS/2 2.x one, which keeps the fields in the same place.
    for (const std::uint32_t headerSize : {kInfoHeader, kOs2FullHeader})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(headerSize) + "-byte header, " + std::to_string(c.x) + " x " +
                         std::to_string(c.y) + " pixels per metre");
            BmpOptions o;
            o.headerSize = headerSize;
            o.xPixelsPerMetre = c.x;
            o.yPixelsPerMetre = c.y;
            const std::vector<std::uint8_t> bmp = bmpBytes(truth, o);
            writeBytes(dir.file("cjpeg.bmp"), bmp);
            // Here cjpeg reads the bitmap file itself, so its reading of the resolution is the
            // reference.
            const std::vector<std::uint8_t> cjpegs = cjpegOfFile(dir.file("cjpeg.bmp"), 85);
            const WithOptions got = convertedWith(dir, bmp, 85, keep);
            if (c.cjpegsDensityIsValid) {
                EXPECT_EQ(got.jpeg, cjpegs);
            } else {
                // Checks that cjpeg really writes something else here, so the equality on the next
                // line shows that 1:1 was kept.
                EXPECT_NE(cjpegs, today);
                EXPECT_EQ(got.jpeg, today);
            }
            // Without keepDensity the bitmap's resolution never changes the stream, valid or not.
            EXPECT_EQ(convertedWith(dir, bmp, 85, OutputOptions{}).jpeg, today);
        }

    // Headers cjpeg does not read: a core header has no resolution; a V5 header has it where the info
    // header has, so it converts like its 40-byte twin.
    BmpOptions core;
    core.headerSize = kCoreHeader;
    writeBytes(dir.file("core.bmp"), bmpBytes(truth, core));
    // The core file converts with keepDensity exactly as cjpeg converts the same core file.
    EXPECT_EQ(convertedWith(dir, bmpBytes(truth, core), 85, keep).jpeg,
              cjpegOfFile(dir.file("core.bmp"), 85));
    BmpOptions twin;
    // Different x and y values, so swapped fields would show.
    twin.xPixelsPerMetre = 5906;
    twin.yPixelsPerMetre = 11811;
    writeBytes(dir.file("twin.bmp"), bmpBytes(truth, twin));
    // A copy of the twin with only the header size changed, so any difference comes from the V5
    // header.
    BmpOptions v5 = twin;
    v5.headerSize = kV5Header;
    EXPECT_EQ(convertedWith(dir, bmpBytes(truth, v5), 85, keep).jpeg, cjpegOfFile(dir.file("twin.bmp"), 85));
}

// A V5 bitmap whose embedded profile Windows stores behind the pixels.
BmpOptions withProfile(BmpOptions options, std::vector<std::uint8_t> profile)
{
    options.headerSize = kV5Header;
    options.colourSpaceType = kProfileEmbedded;
    options.profile = std::move(profile);
    return options;
}

// The profile as the bitmap's bytes hold it, found by its fields, not by what the writer was given.
std::vector<std::uint8_t> profileInFile(const std::vector<std::uint8_t> &bmp)
{
    // Reads a little-endian 32-bit field. `at` throws std::out_of_range if the field lies beyond
    // the bytes.
    const auto field = [&](std::size_t at) {
        return std::size_t{bmp.at(at)} | std::size_t{bmp.at(at + 1)} << 8 |
               std::size_t{bmp.at(at + 2)} << 16 | std::size_t{bmp.at(at + 3)} << 24;
    };
    // The V5 profile offset counts from the start of the info header, so the 14-byte file header
    // is added to it.
    const std::size_t begin = kFileHeaderSize + field(kProfileDataOffset);
    return {bmp.begin() + static_cast<std::ptrdiff_t>(begin),
            bmp.begin() + static_cast<std::ptrdiff_t>(begin + field(kProfileSizeOffset))};
}

TEST(OracleWithOptions, KeepIccWritesTheBitmapsProfileAsCjpegIccDoes)
{
    OutputOptions keep;
    keep.keepIcc = true;
    TempDir dir;
    for (const char *name : {"24", "8Rle", "16Bitfields565TopDown", "32"}) {
        const Variant variant = variantNamed(name);
        const Picture truth = pictureFor(variant, 17, 13);
        writePpmFile(dir.file("truth.ppm"), truth);
        // 560 bytes fit in one APP2 segment. 140,000 bytes need three segments, since each carries
        // at most 65,519 profile bytes.
        for (const std::size_t size : {std::size_t{560}, std::size_t{140000}}) {
            SCOPED_TRACE(std::string(name) + ", a profile of " + std::to_string(size) + " bytes");
            const std::vector<std::uint8_t> bmp =
                bmpBytes(truth, withProfile(variant.options, sampleProfile(size)));
            const std::vector<std::uint8_t> profile = profileInFile(bmp);
            // Checks that the bitmap really holds the profile before the conversion is judged
            // against it.
            ASSERT_EQ(profile, sampleProfile(size));
            const WithOptions got = convertedWith(dir, bmp, 100, keep);
            // The reference embeds the profile with cjpeg's own switch into the same true pixels,
            // read from the PPM.
            EXPECT_EQ(got.jpeg, cjpegWithProfile(dir.file("truth.ppm"), 100, profile));
            EXPECT_EQ(got.note, "");
            // The profile comes back out of the JPEG byte for byte.
            EXPECT_EQ(djpegProfile(got.jpeg), profile);
            // Without the option the profile stays behind, and the stream is today's.
            EXPECT_EQ(convertedWith(dir, bmp, 100, OutputOptions{}).jpeg, cjpegOfPicture(truth, 100));
        }
    }
}

TEST(OracleWithOptions, ALinkedProfileIsReportedAndNotFollowed)
{
    TempDir dir;
    const Picture truth = gradientPicture(9, 9);
    // The named file exists: following the link would show.
    const std::string linked = dir.file("linked.icc");
    writeBytes(linked, sampleProfile(900));
    // A linked profile's data is the file name's bytes plus a terminating zero, pushed on the next
    // line.
    BmpOptions o = withProfile({}, {linked.begin(), linked.end()});
    o.profile.push_back(0);
    o.colourSpaceType = kProfileLinked;
    OutputOptions keep;
    keep.keepIcc = true;
    const WithOptions got = convertedWith(dir, bmpBytes(truth, o), 100, keep);
    // Nothing is embedded: the stream equals a plain conversion.
    EXPECT_EQ(got.jpeg, cjpegOfPicture(truth, 100));
    EXPECT_EQ(got.note, "colour profile not kept: it is linked to \"" + linked + "\", not followed");
}

TEST(OracleWithOptions, ArchiveKeepsDensityAndProfileWithOptimisedTablesLikeCjpeg)
{
    TempDir dir;
    for (const char *name : {"24", "8", "32AlphaBitfieldsV4"}) {
        SCOPED_TRACE(name);
        const Variant variant = variantNamed(name);
        const Picture truth = pictureFor(variant, 33, 8);
        // 70,000 bytes span two APP2 segments.
        const std::vector<std::uint8_t> profile = sampleProfile(70000);
        BmpOptions o = withProfile(variant.options, profile);
        o.xPixelsPerMetre = 11811; // 300 dpi
        o.yPixelsPerMetre = 11811;
        const std::vector<std::uint8_t> bmp = bmpBytes(truth, o);
        // cjpeg reads the resolution from the 40-byte twin of the same pixels, and the profile from a file.
        BmpOptions twin;
        twin.xPixelsPerMetre = o.xPixelsPerMetre;
        twin.yPixelsPerMetre = o.yPixelsPerMetre;
        writeBytes(dir.file("twin.bmp"), bmpBytes(truth, twin));

        const WithOptions archived = convertedWith(dir, bmp, 90, archiveOptions());
        EXPECT_EQ(archived.jpeg, cjpegWithProfile(dir.file("twin.bmp"), 90, profile, {"-optimize"}));
        EXPECT_EQ(djpegProfile(archived.jpeg), profile);
        // Optimised tables change only the entropy coding, so the decoded pixels equal those of a
        // plain quality-90 conversion.
        EXPECT_EQ(djpegDecode(archived.jpeg), djpegDecode(cjpegOfPicture(truth, 90)));

        // Progressive coding and 2x1 sampling are added on top of the archive options and must
        // match cjpeg with all four switches.
        OutputOptions more = archiveOptions();
        more.progressive = true;
        more.sampling = LumaSampling::TwoByOne;
        EXPECT_EQ(convertedWith(dir, bmp, 90, more).jpeg,
                  cjpegWithProfile(dir.file("twin.bmp"), 90, profile,
                                   {"-optimize", "-progressive", "-sample", "2x1"}));

        // The per-file conversion of the window ignores both.
        EXPECT_EQ(converted(dir, "archive", bmp, 90), cjpegOfPicture(truth, 90));
    }
}

} // namespace
