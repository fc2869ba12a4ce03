// The JPEG encoder against cjpeg of the same library, and its handling of rows, limits and failures.
#include "jpeg/JpegEncoder.h"

#include "platform/Exceptions.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/EncodeJpeg.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// The two ways a row source may answer: a pointer into its own pixels, or a copy into the scratch
// row the encoder passes. The oracle test runs both, so the encoder must give the same bytes
// whether or not the returned pointer is its own scratch.
enum class RowStyle { PointsIntoPicture, FillsScratch };

// A picture in memory that records which rows the encoder asks for.
class MemoryRows final : public PixelRows {
public:
    // Takes the picture by value and moves it in, so the object owns its pixels; a call such as
    // MemoryRows(picture) copies the caller's picture.
    explicit MemoryRows(Picture picture, RowStyle style = RowStyle::PointsIntoPicture)
        : m_picture(std::move(picture)), m_style(style)
    {
    }
    // A picture that claims a size and holds no pixels; any row asked for fails the test.
    MemoryRows(std::int32_t width, std::int32_t height) : m_claimedWidth(width), m_claimedHeight(height) {}

    // A claimed size wins whenever the optional is engaged, even at zero: MemoryRows(0, 10)
    // reports width 0, not the width of its empty picture.
    std::int32_t width() const override { return m_claimedWidth ? *m_claimedWidth : m_picture.width; }
    std::int32_t height() const override { return m_claimedHeight ? *m_claimedHeight : m_picture.height; }
    // Const because the encoder reads rows through a const PixelRows; the request log is mutable
    // for that reason.
    const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) const override
    {
        // Every request is logged before anything else, including requests to a claimed picture,
        // so tests can prove that a refused or empty picture was never read.
        m_asked.push_back(y);
        // A claimed picture has no pixels to copy. It reports the failure and hands back a zeroed
        // scratch row of width×3 bytes, so the encoder can still run to its end.
        if (m_claimedWidth) {
            ADD_FAILURE() << "row " << y << " asked of a picture that must not be encoded";
            std::memset(scratch, 0, static_cast<std::size_t>(width()) * 3);
            return scratch;
        }
        // Leaves the scratch untouched and returns the picture's own row.
        if (m_style == RowStyle::PointsIntoPicture) return m_picture.row(y);
        // Copies one BGR row of width×3 bytes, so the encoder gets its own scratch pointer back.
        std::memcpy(scratch, m_picture.row(y), static_cast<std::size_t>(width()) * 3);
        return scratch;
    }
    const std::vector<std::int32_t> &asked() const { return m_asked; }

private:
    Picture m_picture;
    RowStyle m_style = RowStyle::PointsIntoPicture;
    std::optional<std::int32_t> m_claimedWidth, m_claimedHeight;
    mutable std::vector<std::int32_t> m_asked;
};

// Photo-like content that compresses badly, so the stream outgrows the first piece.
Picture noisyPicture(std::int32_t width, std::int32_t height)
{
    // Fills every byte from a linear congruential generator stepping a 32-bit state. The fixed
    // seed gives the same picture on every call, which the cjpeg comparisons need.
    Picture picture(width, height);
    std::uint32_t state = 12345;
    for (std::uint8_t &byte : picture.bgr) {
        state = state * 1664525u + 1013904223u;
        // Only the top 8 bits are kept: in a generator with a power-of-two modulus, the low bits
        // repeat with short periods and would compress far too well.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return picture;
}

struct OracleCase {
    std::int32_t width, height;
    int quality;
};

class EncoderMatchesCjpeg : public testing::TestWithParam<OracleCase> {};

// For each size and quality, compares cjpeg's bytes with the encoder's through both row styles and
// through the settings overload with only the quality set. So the other default settings must
// match cjpeg's defaults.
TEST_P(EncoderMatchesCjpeg, ByteForByteForTheSamePixels)
{
    const OracleCase c = GetParam();
    const Picture picture = gradientPicture(c.width, c.height);
    const std::vector<std::uint8_t> expected = cjpegOfPicture(picture, c.quality);
    for (RowStyle style : {RowStyle::PointsIntoPicture, RowStyle::FillsScratch}) {
        const JpegStream stream =
            encodeJpeg(MemoryRows(picture, style), static_cast<std::uint8_t>(c.quality));
        EXPECT_EQ(bytesOf(stream), expected) << c.width << "x" << c.height << " at " << c.quality;
    }
    JpegSettings defaults;
    defaults.quality = static_cast<std::uint8_t>(c.quality);
    EXPECT_EQ(bytesOf(encodeJpeg(MemoryRows(picture), defaults)), expected) << "the default settings";
}

// The sizes cover a single pixel, a single row and column, and sides that are not multiples of 8
// or 16 (17x13, 31x33), so edge padding is exercised at qualities from 1 to 100. The name lambda
// turns {17, 13, 50} into "17x13AtQuality50".
INSTANTIATE_TEST_SUITE_P(Sizes, EncoderMatchesCjpeg,
                         testing::Values(OracleCase{1, 1, 100}, OracleCase{1, 9, 50}, OracleCase{9, 1, 50},
                                         OracleCase{17, 13, 100}, OracleCase{17, 13, 50},
                                         OracleCase{17, 13, 1}, OracleCase{64, 48, 85},
                                         OracleCase{31, 33, 44}),
                         [](const testing::TestParamInfo<OracleCase> &param) {
                             return std::to_string(param.param.width) + "x" +
                                    std::to_string(param.param.height) + "AtQuality" +
                                    std::to_string(param.param.quality);
                         });

// A 700x500 noisy picture at quality 100 must outgrow the first piece at least twice. Each piece
// must hold bytes, and the piece sizes must add up to size().
TEST(JpegEncoder, ALargeStreamComesInPiecesThatJoinToCjpegsStream)
{
    const Picture picture = noisyPicture(700, 500);
    const JpegStream stream = encodeJpeg(MemoryRows(picture), 100);

    ASSERT_GT(stream.pieces().size(), 2u);
    std::size_t total = 0;
    for (const auto &piece : stream.pieces()) {
        EXPECT_FALSE(piece.empty());
        total += piece.size();
    }
    EXPECT_EQ(total, stream.size());
    EXPECT_EQ(bytesOf(stream), cjpegOfPicture(picture, 100));
}

// An all-red 8x8 block is encoded at quality 100 and decoded by djpeg. The pixel is read as BGR,
// so byte 2 is red, and a tolerance of 5 allows for lossy coding.
TEST(JpegEncoder, KeepsARedPixelRed)
{
    Picture picture(8, 8);
    for (std::int32_t y = 0; y < 8; ++y)
        for (std::int32_t x = 0; x < 8; ++x)
            picture.set(x, y, 0, 0, 255);
    const Picture decoded = djpegDecode(bytesOf(encodeJpeg(MemoryRows(picture), 100)));

    ASSERT_EQ(decoded.width, 8);
    ASSERT_EQ(decoded.height, 8);
    const std::uint8_t *bgr = decoded.pixel(3, 3);
    EXPECT_GE(bgr[2], 250);
    EXPECT_LE(bgr[0], 5);
    EXPECT_LE(bgr[1], 5);
}

// 37 rows is not a multiple of an MCU row. The bottom padding must be made from rows already read,
// so the log must be exactly 0..36, each once and in order.
TEST(JpegEncoder, AsksForEveryRowOnceTopRowFirst)
{
    const MemoryRows rows(gradientPicture(5, 37));
    encodeJpeg(rows, 75);

    std::vector<std::int32_t> expected(37);
    for (std::int32_t y = 0; y < 37; ++y)
        expected[static_cast<std::size_t>(y)] = y;
    EXPECT_EQ(rows.asked(), expected);
}

TEST(JpegEncoder, APictureWithoutPixelsGivesAnEmptyStream)
{
    // Zero in either dimension uses the claimed-size constructor, so any row request also fails
    // through ADD_FAILURE.
    for (const auto &[width, height] : {std::pair{0, 0}, std::pair{0, 10}, std::pair{10, 0}}) {
        const MemoryRows rows(width, height);
        const JpegStream stream = encodeJpeg(rows, 100);
        EXPECT_TRUE(stream.empty());
        EXPECT_EQ(stream.size(), 0u);
        EXPECT_TRUE(stream.pieces().empty());
        EXPECT_TRUE(rows.asked().empty());
    }
}

// Each side over the limit, alone or both, up to INT32_MAX, must throw EJPEG with code 41 and its
// message, with no row asked. Any other outcome fails the test: encoding reaches ADD_FAILURE, and
// another exception type escapes the catch.
TEST(JpegEncoder, RefusesASideAbove65500PixelsWithError41BeforeAnyRow)
{
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    for (const auto &[width, height] :
         {std::pair{65501, 1}, std::pair{1, 65501}, std::pair{100000, 100000}, std::pair{kMax, kMax}}) {
        const MemoryRows rows(width, height);
        try {
            encodeJpeg(rows, 100);
            ADD_FAILURE() << width << "x" << height << " was encoded";
        } catch (const EJPEG &error) {
            EXPECT_EQ(error.code(), 41);
            EXPECT_EQ(error.message(), "JPEG error #41");
        }
        EXPECT_TRUE(rows.asked().empty());
    }
}

// The limit is inclusive. A 65500x1 default picture encodes, and its bytes equal cjpeg's.
TEST(JpegEncoder, EncodesASideOfExactly65500Pixels)
{
    const JpegStream stream = encodeJpeg(MemoryRows(Picture(65500, 1)), 50);
    EXPECT_EQ(bytesOf(stream), cjpegOfPicture(Picture(65500, 1), 50));
}

// The quantization values of the first DQT segment.
std::vector<std::uint8_t> firstQuantizationTable(const std::vector<std::uint8_t> &jpeg)
{
    // Starts after the 2-byte SOI. Each segment is FF, a marker byte, then a big-endian length
    // that counts its own two bytes but not the marker's. So the next segment is at at + 2 +
    // length: an APP0 of length 16 at offset 2 moves the scan to 20.
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        // Returns empty on a byte that does not start a marker, rather than reading entropy-coded
        // data as segments.
        if (jpeg[at] != 0xFF) break;
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        // In a DQT segment the values follow one precision/table-id byte, at at + 5. Only 8-bit
        // tables of 64 entries are read, and the bound check keeps a truncated stream from being
        // read past its end.
        if (marker == 0xDB && at + 5 + 64 <= jpeg.size())
            return {jpeg.begin() + static_cast<std::ptrdiff_t>(at + 5),
                    jpeg.begin() + static_cast<std::ptrdiff_t>(at + 5 + 64)};
        at += 2 + length;
    }
    return {};
}

// Quality 100 makes every quantization value 1 and quality 1 makes every value 255. Settings of
// 101 and 255 must clamp to 100, and 0 to 1, giving the same uniform tables. The order of the 64
// entries does not matter for an all-equal check.
TEST(JpegEncoder, QualitySettingIsLimitedTo1Through100)
{
    const Picture picture = gradientPicture(16, 16);
    struct Case {
        std::uint8_t setting;
        std::uint8_t everyQuantizationValue;
    };
    for (const Case c : {Case{100, 1}, Case{101, 1}, Case{255, 1}, Case{1, 255}, Case{0, 255}}) {
        const std::vector<std::uint8_t> table =
            firstQuantizationTable(bytesOf(encodeJpeg(MemoryRows(picture), c.setting)));
        ASSERT_EQ(table.size(), 64u);
        EXPECT_TRUE(std::all_of(table.begin(), table.end(),
                                [&](std::uint8_t v) { return v == c.everyQuantizationValue; }))
            << "setting " << int{c.setting};
    }
}

JpegSettings settingsAt(int quality)
{
    JpegSettings settings;
    settings.quality = static_cast<std::uint8_t>(quality);
    return settings;
}

// The markers of a stream up to its first scan, in order.
std::vector<std::uint8_t> markersBeforeScan(const std::vector<std::uint8_t> &jpeg)
{
    std::vector<std::uint8_t> markers;
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
        markers.push_back(jpeg[at + 1]);
        if (jpeg[at + 1] == 0xDA) break;
        at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
    return markers;
}

// Each setting, alone and combined, must equal cjpeg run with the matching switches, for a single
// pixel, an odd size and a noisy picture at two qualities.
TEST(JpegEncoder, EachCodingSettingEncodesLikeCjpegWithItsSwitch)
{
    struct Case {
        const char *name;
        std::function<void(JpegSettings &)> set;
        std::vector<std::string> switches;
    };
    const Case cases[] = {
        {"optimised tables", [](JpegSettings &s) { s.optimizeCoding = true; }, {"-optimize"}},
        {"progressive", [](JpegSettings &s) { s.progressive = true; }, {"-progressive"}},
        {"luma 2x1", [](JpegSettings &s) { s.sampling = LumaSampling::TwoByOne; }, {"-sample", "2x1"}},
        {"luma 1x1", [](JpegSettings &s) { s.sampling = LumaSampling::OneByOne; }, {"-sample", "1x1"}},
        {"luma 2x2", [](JpegSettings &s) { s.sampling = LumaSampling::TwoByTwo; }, {"-sample", "2x2"}},
        {"all three",
         [](JpegSettings &s) {
             s.optimizeCoding = true;
             s.progressive = true;
             s.sampling = LumaSampling::TwoByOne;
         },
         {"-optimize", "-progressive", "-sample", "2x1"}},
    };
    const Picture pictures[] = {gradientPicture(1, 1), gradientPicture(17, 13), noisyPicture(64, 40)};
    for (const Case &c : cases)
        for (const Picture &picture : pictures)
            for (const int quality : {100, 50}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(picture.width) + "x" +
                             std::to_string(picture.height) + " at " + std::to_string(quality));
                JpegSettings settings = settingsAt(quality);
                c.set(settings);
                const std::vector<std::uint8_t> expected = cjpegOfPicture(picture, quality, c.switches);
                EXPECT_EQ(bytesOf(encodeJpeg(MemoryRows(picture), settings)), expected);
                // Every setting changes the stream of a picture larger than one block.
                if (picture.width > 1 && std::string(c.name) != "luma 2x2") {
                    EXPECT_NE(expected, cjpegOfPicture(picture, quality));
                }
            }
}

// Decoding both to identical pixels shows that optimised tables and progressive scans change only
// how the same quantized coefficients are coded, not the coefficients.
TEST(JpegEncoder, APictureEncodedWithOtherCodingDecodesToTheSamePixels)
{
    // Optimised tables and progressive scans code the same coefficients.
    const Picture picture = noisyPicture(40, 24);
    const Picture baseline = djpegDecode(bytesOf(encodeJpeg(MemoryRows(picture), 85)));
    JpegSettings settings = settingsAt(85);
    settings.optimizeCoding = true;
    settings.progressive = true;
    EXPECT_EQ(djpegDecode(bytesOf(encodeJpeg(MemoryRows(picture), settings))), baseline);
}

// The sizes hit one byte, exactly one full marker (65519), one byte over (65520), and several
// markers with a remainder.
TEST(JpegEncoder, AProfileIsSplitOverAPP2MarkersAsCjpegSplitsIt)
{
    TempDir dir;
    const Picture picture = gradientPicture(9, 7);
    writePpmFile(dir.file("p.ppm"), picture);
    // One marker holds 65,519 bytes of a profile.
    for (const std::size_t size : {std::size_t{1}, std::size_t{560}, std::size_t{65519}, std::size_t{65520},
                                   std::size_t{3 * 65519 + 7}}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::vector<std::uint8_t> profile = sampleProfile(size);
        JpegSettings settings = settingsAt(90);
        settings.iccProfile = profile;
        const std::vector<std::uint8_t> jpeg = bytesOf(encodeJpeg(MemoryRows(picture), settings));
        EXPECT_EQ(jpeg, cjpegWithProfile(dir.file("p.ppm"), 90, profile));
        EXPECT_EQ(djpegProfile(jpeg), profile);

        const std::vector<std::uint8_t> markers = markersBeforeScan(jpeg);
        ASSERT_GE(markers.size(), 2u);
        EXPECT_EQ(markers[0], 0xE0); // the profile follows the JFIF marker
        // Ceiling division by 65519 gives the APP2 count: 1 → 1, 65519 → 1, 65520 → 2, 3*65519+7 →
        // 4.
        EXPECT_EQ(static_cast<std::size_t>(std::count(markers.begin(), markers.end(), 0xE2)),
                  (size + 65518) / 65519);

        settings.optimizeCoding = true;
        settings.progressive = true;
        EXPECT_EQ(bytesOf(encodeJpeg(MemoryRows(picture), settings)),
                  cjpegWithProfile(dir.file("p.ppm"), 90, profile, {"-optimize", "-progressive"}));
    }
}

// kMaxIccProfileBytes must be accepted and round-trip through djpeg.
TEST(JpegEncoder, ALargestProfileFillsAll255MarkersAndOneByteMoreIsRefusedBeforeAnyRow)
{
    TempDir dir;
    const Picture picture = gradientPicture(3, 2);
    writePpmFile(dir.file("p.ppm"), picture);
    std::vector<std::uint8_t> profile = sampleProfile(kMaxIccProfileBytes);
    JpegSettings settings = settingsAt(75);
    settings.iccProfile = profile;
    const std::vector<std::uint8_t> jpeg = bytesOf(encodeJpeg(MemoryRows(picture), settings));
    EXPECT_EQ(jpeg, cjpegWithProfile(dir.file("p.ppm"), 75, profile));
    EXPECT_EQ(djpegProfile(jpeg), profile);

    // cjpeg would write a 256th marker numbered 0 of a count of 0.
    profile.push_back(1);
    // One byte more must throw std::length_error before any row is read. The claimed-size source
    // fails the test on any request.
    settings.iccProfile = profile;
    const MemoryRows rows(3, 2);
    EXPECT_THROW(encodeJpeg(rows, settings), std::length_error);
    EXPECT_TRUE(rows.asked().empty());
}

TEST(JpegEncoder, TheDensityChangesTheJfifMarkerOnly)
{
    const Picture picture = gradientPicture(12, 10);
    const std::vector<std::uint8_t> plain = cjpegOfPicture(picture, 80);
    ASSERT_EQ(markersBeforeScan(plain).front(), 0xE0);
    for (const JfifDensity density :
         {JfifDensity{2, 28, 37}, JfifDensity{1, 300, 600}, JfifDensity{2, 65535, 1}, JfifDensity{0, 1, 1}}) {
        JpegSettings settings = settingsAt(80);
        settings.density = density;
        // APP0 after SOI: FF E0, length, "JFIF\0", version, then unit and the two densities, big-endian.
        std::vector<std::uint8_t> expected = plain;
        // Offsets: SOI is 0–1, FF E0 is 2–3, the length is 4–5, "JFIF\0" is 6–10, the version is
        // 11–12, then the unit at 13, x at 14–15 and y at 16–17. For {2, 28, 37} the bytes are 02
        // 00 1C 00 25.
        expected[13] = density.unit;
        expected[14] = static_cast<std::uint8_t>(density.x >> 8);
        expected[15] = static_cast<std::uint8_t>(density.x);
        expected[16] = static_cast<std::uint8_t>(density.y >> 8);
        expected[17] = static_cast<std::uint8_t>(density.y);
        EXPECT_EQ(bytesOf(encodeJpeg(MemoryRows(picture), settings)), expected)
            << int{density.unit} << " " << density.x << "x" << density.y;
    }
}

// A picture whose rows fail from a given row on.
class FailingRows final : public PixelRows {
public:
    enum class Failure { Exception, OutOfMemory };
    FailingRows(std::int32_t failingRow, Failure failure) : m_failingRow(failingRow), m_failure(failure) {}
    std::int32_t width() const override { return 16; }
    std::int32_t height() const override { return 64; }
    // Throws only at the row equal to m_failingRow, as EReadError or as bad_alloc. Other rows are
    // a flat value of y*4, which stays within a byte for y up to 63.
    const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) const override
    {
        if (y == m_failingRow) {
            if (m_failure == Failure::OutOfMemory) throw std::bad_alloc();
            throw EReadError();
        }
        std::memset(scratch, static_cast<int>(y * 4), 16 * 3);
        return scratch;
    }

private:
    std::int32_t m_failingRow;
    Failure m_failure;
};

// A read error must pass through as EReadError, while a bad_alloc from the row source must come
// out as the program's EOutOfMemory, whether it happens at the first row, in the middle or at the
// last.
TEST(JpegEncoder, AFailingRowSourceEndsEncodingWithItsOwnFailure)
{
    // Under the sanitizers this also shows that the compressor is destroyed on this path.
    EXPECT_THROW(encodeJpeg(FailingRows(0, FailingRows::Failure::Exception), 90), EReadError);
    EXPECT_THROW(encodeJpeg(FailingRows(20, FailingRows::Failure::Exception), 90), EReadError);
    EXPECT_THROW(encodeJpeg(FailingRows(63, FailingRows::Failure::OutOfMemory), 90), EOutOfMemory);

    // Nothing is left behind that changes the next encoding.
    const Picture picture = gradientPicture(16, 64);
    // A clean encoding afterwards must still equal cjpeg, so no failed run leaves state behind.
    EXPECT_EQ(bytesOf(encodeJpeg(MemoryRows(picture), 90)), cjpegOfPicture(picture, 90));
}

// A sink that records the pieces it is given, and fails at the piece it is told to.
class RecordingSink final : public JpegSink {
public:
    // By default the failure index is SIZE_MAX, which no count reaches, so the sink never fails.
    explicit RecordingSink(std::size_t failAt = std::numeric_limits<std::size_t>::max()) : m_failAt(failAt) {}
    void write(std::span<const std::uint8_t> bytes) override
    {
        // Checked before counting. With failAt N, N pieces are taken and the next throws, so
        // pieces() ends equal to failAt.
        if (m_pieces == m_failAt) throw EWriteError(ENOSPC);
        ++m_pieces;
        m_largest = std::max(m_largest, bytes.size());
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    const std::vector<std::uint8_t> &bytes() const { return m_bytes; }
    std::size_t pieces() const { return m_pieces; }
    std::size_t largest() const { return m_largest; }

private:
    const std::size_t m_failAt;
    std::size_t m_pieces = 0;
    std::size_t m_largest = 0;
    std::vector<std::uint8_t> m_bytes;
};

TEST(JpegEncoder, AStreamIntoASinkComesInBoundedPiecesThatJoinToCjpegsStream)
{
    // The returned size must equal the bytes the sink received, and the joined bytes must equal
    // cjpeg's. No single write may exceed 128 KiB, even for 1500x1000 at quality 100.
    for (const auto &[width, height] : {std::pair{5, 3}, std::pair{700, 500}, std::pair{1500, 1000}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Picture picture = noisyPicture(width, height);
        RecordingSink sink;
        JpegSettings settings;
        settings.quality = 100;
        const std::uint64_t size = encodeJpeg(MemoryRows(picture), settings, sink);
        EXPECT_EQ(size, sink.bytes().size());
        EXPECT_EQ(sink.bytes(), cjpegOfPicture(picture, 100));
        // However large the stream, the encoder holds one buffer of it.
        EXPECT_LE(sink.largest(), 128u * 1024);
    }
}

TEST(JpegEncoder, ASinkSeesNothingOfARefusedPictureAndItsFailureEndsTheEncoding)
{
    RecordingSink refused;
    const MemoryRows tooWide(65501, 1);
    // The sink must see no piece, not even the header, so the size check comes before any output.
    EXPECT_THROW(encodeJpeg(tooWide, JpegSettings{}, refused), EJPEG);
    EXPECT_EQ(refused.pieces(), 0u);

    const Picture picture = noisyPicture(1000, 800);
    // Failing at the first piece and at the third shows that the sink's EWriteError ends the
    // encoding unchanged, with no further writes after it.
    for (const std::size_t failAt : {0u, 2u}) {
        RecordingSink failing(failAt);
        try {
            encodeJpeg(MemoryRows(picture), JpegSettings{}, failing);
            ADD_FAILURE() << "encoded";
        } catch (const EWriteError &error) {
            EXPECT_EQ(error.message(), "Stream write error");
        }
        EXPECT_EQ(failing.pieces(), failAt);
    }
    // Nothing is left behind that changes the next encoding.
    RecordingSink after;
    encodeJpeg(MemoryRows(picture), JpegSettings{}, after);
    // JpegSettings{} must match cjpeg at quality 90, and the earlier failures must not change this
    // stream.
    EXPECT_EQ(after.bytes(), cjpegOfPicture(picture, 90));
}

} // namespace
