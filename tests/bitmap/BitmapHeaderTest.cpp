// The bitmap reader's headers: every refusal carries its exact message and the check that refused the file,
// which has a text of its own; a file that ends inside its headers is a read error, and a header without
// pixels is an empty picture.
#include "bitmap/Bitmap.h"

#include "platform/Exceptions.h"
#include "tests/bitmap/BitmapCases.h"
#include "tests/support/BmpWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

// Names a refusal reason in a failing assertion (GoogleTest finds it by argument-dependent lookup).
void PrintTo(EInvalidGraphic::Reason reason, std::ostream *out)
{
    *out << "reason " << static_cast<int>(reason) << " (" << refusalReasonText(reason) << ")";
}

namespace {

TEST(Bitmap, ZeroByteFileIsAnEmptyPicture)
{
    const Bitmap bitmap = Bitmap::fromBytes({});
    EXPECT_EQ(bitmap.width(), 0);
    EXPECT_EQ(bitmap.height(), 0);
    EXPECT_TRUE(bitmap.isEmpty());
}

TEST(Bitmap, HeaderWithNoPixelsIsAnEmptyPicture)
{
    for (const Picture &picture : {Picture(0, 4), Picture(5, 0)}) {
        const Bitmap bitmap = Bitmap::fromBytes(bmpBytes(picture));
        EXPECT_EQ(bitmap.width(), picture.width);
        EXPECT_EQ(bitmap.height(), picture.height);
        EXPECT_TRUE(bitmap.isEmpty());
    }
}

TEST(Bitmap, FileEndingInsideAHeaderTheMasksOrTheTableIsAReadError)
{
    struct Case {
        const char *name;
        BmpOptions options;
    };
    BmpOptions indexed;
    indexed.bitsPerPixel = 8;
    BmpOptions core = indexed;
    core.headerSize = kCoreHeader;
    BmpOptions fields;
    fields.bitsPerPixel = 16;
    fields.compression = Compression::AlphaBitfields;
    fields.masks = {0xF00, 0xF0, 0xF, 0xF000};
    BmpOptions v5 = indexed;
    v5.headerSize = kV5Header;
    const Case cases[] = {{"info header, table", indexed},
                          {"core header, table", core},
                          {"info header, masks", fields},
                          {"V5 header, table", v5}};
    const Picture picture = palettePicture(5, 3, distinctColours(4));
    for (const Case &c : cases) {
        const BmpFile file = buildBmp(picture, c.options);
        ASSERT_LT(file.masksBegin, file.pixelsBegin);
        // Every length from one byte up to the last byte of the colour table (or of the masks).
        for (std::size_t length = 1; length < file.pixelsBegin; ++length) {
            SCOPED_TRACE(std::string(c.name) + ", cut to " + std::to_string(length) + " bytes");
            const std::vector<std::uint8_t> cut(file.bytes.begin(),
                                                file.bytes.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_EQ(failureOf<EReadError>(cut), "Stream read error");
        }
    }
    // A header that states a size longer than the file.
    std::vector<std::uint8_t> bytes = bmpBytes(gradientPicture(2, 2));
    putLe32(bytes, kFileHeaderSize, 4000);
    EXPECT_EQ(failureOf<EReadError>(bytes), "Stream read error");
}

// Which check refused the bytes, with the message every refusal shows; or what happened instead.
struct Refusal {
    std::optional<EInvalidGraphic::Reason> reason;
    std::string message;
};

Refusal refusalOf(const std::vector<std::uint8_t> &bytes)
{
    try {
        Bitmap::fromBytes(bytes);
    } catch (const EInvalidGraphic &e) {
        return {e.reason(), e.message()};
    } catch (const std::exception &e) {
        return {std::nullopt, std::string("another failure: ") + e.what()};
    }
    return {std::nullopt, "no failure"};
}

TEST(Bitmap, ARowOutsideThePictureIsAReadError)
{
    const Bitmap bitmap = Bitmap::fromBytes(bmpBytes(gradientPicture(3, 2)));
    std::vector<std::uint8_t> scratch(3 * 3);
    for (const std::int32_t y : {-1, 2, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE("row " + std::to_string(y));
        EXPECT_EQ(failureOf<EReadError>([&] { bitmap.rowBgr(y, scratch.data()); }), "Stream read error");
    }
}

// The bytes of a file to refuse, made when its case runs.
using Bytes = std::function<std::vector<std::uint8_t>()>;

// A 3 x 2 file of `bpp` bits with its options changed.
Bytes with(std::function<void(BmpOptions &)> change, std::uint16_t bpp = 24)
{
    return [=] {
        BmpOptions o;
        o.bitsPerPixel = bpp;
        change(o);
        return bmpBytes(bpp <= 8 ? Picture(3, 2) : gradientPicture(3, 2), o);
    };
}

// A 3 x 2 file of 24 bits with a field of `size` bytes at `offset` set by hand.
Bytes patched(std::size_t offset, std::uint32_t value, int size)
{
    return [=] {
        std::vector<std::uint8_t> bytes = bmpBytes(gradientPicture(3, 2));
        if (size == 2)
            putLe16(bytes, offset, static_cast<std::uint16_t>(value));
        else
            putLe32(bytes, offset, value);
        return bytes;
    };
}

Bytes fields(Masks masks, std::uint16_t bpp = 16)
{
    return with(
        [=](BmpOptions &o) {
            o.compression = Compression::Bitfields;
            o.masks = masks;
        },
        bpp);
}

Bytes os2(Compression compression, std::uint16_t bpp)
{
    return with(
        [=](BmpOptions &o) {
            o.headerSize = kOs2FullHeader;
            o.compression = compression;
            o.masks = {0xF800, 0x07E0, 0x001F, 0};
        },
        bpp);
}

TEST(Bitmap, RefusesWhatNoPictureCanBeMadeOfAndNamesTheCheckThatRefusedIt)
{
    using Reason = EInvalidGraphic::Reason;
    struct Case {
        const char *name;
        Bytes bytes;
        Reason reason;
    };
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D,
                                           'I',  'H', 'D', 'R', 0,    0,    0,    1,    0, 0, 0, 1};
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I',
                                            'F',  0,    1,    1,    0, 0,    1,   0,   1};
    const Case cases[] = {
        {"a PNG file", [&] { return png; }, Reason::NotABitmapFile},
        {"a JPEG file", [&] { return jpeg; }, Reason::NotABitmapFile},
        {"magic BA", with([](BmpOptions &o) { o.magic[1] = 'A'; }), Reason::NotABitmapFile},
        {"magic bm", with([](BmpOptions &o) { o.magic[0] = 'b', o.magic[1] = 'm'; }), Reason::NotABitmapFile},
        {"2 planes", with([](BmpOptions &o) { o.planes = 2; }), Reason::Planes},
        {"0 planes", with([](BmpOptions &o) { o.planes = 0; }), Reason::Planes},
        {"2 planes, core header", with([](BmpOptions &o) { o.planes = 2, o.headerSize = kCoreHeader; }),
         Reason::Planes},
        {"header size 8", patched(kFileHeaderSize, 8, 4), Reason::HeaderSize},
        {"header size 14", patched(kFileHeaderSize, 14, 4), Reason::HeaderSize},
        {"0 bits per pixel", patched(kBitCountOffset, 0, 2), Reason::Depth},
        {"3 bits per pixel", patched(kBitCountOffset, 3, 2), Reason::Depth},
        {"48 bits per pixel", patched(kBitCountOffset, 48, 2), Reason::Depth},
        {"BI_JPEG", patched(kCompressionOffset, 4, 4), Reason::EmbeddedJpeg},
        {"BI_PNG", patched(kCompressionOffset, 5, 4), Reason::EmbeddedPng},
        {"compression 11 (CMYK)", patched(kCompressionOffset, 11, 4), Reason::UnknownCompression},
        {"RLE8 at 4 bits", with([](BmpOptions &o) { o.compression = Compression::Rle8; }, 4),
         Reason::RleDepth},
        {"RLE4 at 8 bits", with([](BmpOptions &o) { o.compression = Compression::Rle4; }, 8),
         Reason::RleDepth},
        {"RLE8 at 24 bits", patched(kCompressionOffset, 1, 4), Reason::RleDepth},
        {"RLE24 at 8 bits", os2(Compression::Rle24, 8), Reason::Rle24Depth},
        {"bit fields at 24 bits", patched(kCompressionOffset, 3, 4), Reason::BitfieldsDepth},
        {"bit fields at 8 bits", fields({0xE0, 0x1C, 0x03, 0}, 8), Reason::BitfieldsDepth},
        {"compression 3 in an OS/2 2.x header (Huffman 1D)", os2(Compression::Bitfields, 16),
         Reason::Huffman1D},
        {"compression 6 in an OS/2 2.x header", os2(Compression::AlphaBitfields, 16),
         Reason::UnknownCompression},
        {"zero red mask", fields({0, 0x03E0, 0x001F, 0}), Reason::EmptyMask},
        {"zero masks", fields({0, 0, 0, 0}), Reason::EmptyMask},
        {"overlapping masks", fields({0x7C00, 0x07E0, 0x001F, 0}), Reason::OverlappingMasks},
        {"the same mask twice", fields({0x00FF0000, 0x0000FF00, 0x0000FF00, 0}, 32),
         Reason::OverlappingMasks},
        {"mask with a hole", fields({0x6C00, 0x03E0, 0x001F, 0}), Reason::MaskWithGap},
        {"mask beyond 16 bits", fields({0x7C000, 0x03E0, 0x001F, 0}), Reason::MaskBeyondPixel},
        {"height INT32_MIN", patched(kHeightOffset, 0x80000000u, 4), Reason::HeightWithoutTwin},
        {"negative width", patched(kWidthOffset, static_cast<std::uint32_t>(-3), 4), Reason::NegativeWidth},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Refusal refusal = refusalOf(c.bytes());
        EXPECT_EQ(refusal.message, "Bitmap image is not valid");
        EXPECT_EQ(refusal.reason, c.reason);
    }
}

// Every refusal shows one message; a report that shows the reason beside it needs a text of its own for each.
TEST(Bitmap, EveryRefusalReasonHasATextOfItsOwn)
{
    using Reason = EInvalidGraphic::Reason;
    // A value outside the enumeration, which no check raises, gets the text of a reason without one.
    const std::string unnamed = refusalReasonText(static_cast<Reason>(-1));
    std::set<std::string> texts;
    int named = 0;
    // The reasons are numbered from 0; the first value without a text ends them, so one added later is
    // counted too.
    for (; named < 256; ++named) {
        const auto reason = static_cast<Reason>(named);
        const std::string text = refusalReasonText(reason);
        if (text == unnamed) break;
        EXPECT_FALSE(text.empty()) << testing::PrintToString(reason);
        EXPECT_TRUE(texts.insert(text).second) << "shared text: " << text;
    }
    EXPECT_GT(named, static_cast<int>(Reason::OverlappingMasks)) << "the reasons up to the last have a text";
}

} // namespace
