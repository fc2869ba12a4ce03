// The JPEG encoder against cjpeg of the same library, and its handling of rows, limits and failures.
#include "platform/JpegEncoder.h"

#include "platform/Exceptions.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/Oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Two ways a row source may answer: PointsIntoPicture returns a pointer into its own pixels and
// ignores scratch, while FillsScratch copies the row into the encoder's buffer. The oracle test
// runs both and expects the same bytes from each.
enum class RowStyle { PointsIntoPicture, FillsScratch };

// A picture in memory that records which rows the encoder asks for.
class MemoryRows final : public PixelRows {
public:
    explicit MemoryRows(Picture picture, RowStyle style = RowStyle::PointsIntoPicture)
        : m_picture(std::move(picture)), m_style(style)
    {
    }
    // A picture that claims a size and holds no pixels; any row asked for fails the test.
    MemoryRows(std::int32_t width, std::int32_t height) : m_claimedWidth(width), m_claimedHeight(height) {}

    std::int32_t width() const override { return m_claimedWidth ? *m_claimedWidth : m_picture.width; }
    std::int32_t height() const override { return m_claimedHeight ? *m_claimedHeight : m_picture.height; }
    const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) const override
    {
        // Every call is logged first, even one that fails the test, so asked() shows the exact
        // order and count of requests; the log is mutable because rowBgr is const.
        m_asked.push_back(y);
        if (m_claimedWidth) {
            ADD_FAILURE() << "row " << y << " asked of a picture that must not be encoded";
            std::memset(scratch, 0, static_cast<std::size_t>(width()) * 3);
            return scratch;
        }
        if (m_style == RowStyle::PointsIntoPicture) return m_picture.row(y);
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
    Picture picture(width, height);
    // Each byte takes the top eight bits of the state after one multiply-add step from a fixed
    // seed, so the noise is the same on every run and the cjpeg comparison repeats.
    std::uint32_t state = 12345;
    for (std::uint8_t &byte : picture.bgr) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return picture;
}

struct OracleCase {
    std::int32_t width, height;
    int quality;
};

class EncoderMatchesCjpeg : public testing::TestWithParam<OracleCase> {};

TEST_P(EncoderMatchesCjpeg, ByteForByteForTheSamePixels)
{
    // Sizes such as 17x13 and 31x33 leave partial blocks at the right and bottom edges, and 1x9
    // and 9x1 give a single column or a single row.
    const OracleCase c = GetParam();
    const Picture picture = gradientPicture(c.width, c.height);
    const std::vector<std::uint8_t> expected = cjpegOfPicture(picture, c.quality);
    for (RowStyle style : {RowStyle::PointsIntoPicture, RowStyle::FillsScratch}) {
        const JpegStream stream =
            encodeJpeg(MemoryRows(picture, style), static_cast<std::uint8_t>(c.quality));
        EXPECT_EQ(bytesOf(stream), expected) << c.width << "x" << c.height << " at " << c.quality;
    }
}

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

TEST(JpegEncoder, ALargeStreamComesInPiecesThatJoinToCjpegsStream)
{
    const Picture picture = noisyPicture(700, 500);
    const JpegStream stream = encodeJpeg(MemoryRows(picture), 100);

    // Noisy 700x500 content at quality 100 must come out in at least three non-empty pieces whose
    // sizes add up to size() and whose joined bytes equal cjpeg's stream.
    ASSERT_GT(stream.pieces().size(), 2u);
    std::size_t total = 0;
    for (const auto &piece : stream.pieces()) {
        EXPECT_FALSE(piece.empty());
        total += piece.size();
    }
    EXPECT_EQ(total, stream.size());
    EXPECT_EQ(bytesOf(stream), cjpegOfPicture(picture, 100));
}

TEST(JpegEncoder, KeepsARedPixelRed)
{
    // Decoded pixels are read as BGR, so bgr[2] near 255 with the other two near 0 shows that the
    // channel order survives encoding and decoding.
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

TEST(JpegEncoder, AsksForEveryRowOnceTopRowFirst)
{
    // 37 is not a multiple of 8 or 16, so the last group of rows is partial, yet rows 0 to 36 must
    // each be asked for exactly once, in order.
    const MemoryRows rows(gradientPicture(5, 37));
    encodeJpeg(rows, 75);

    std::vector<std::int32_t> expected(37);
    for (std::int32_t y = 0; y < 37; ++y)
        expected[static_cast<std::size_t>(y)] = y;
    EXPECT_EQ(rows.asked(), expected);
}

TEST(JpegEncoder, APictureWithoutPixelsGivesAnEmptyStream)
{
    for (const auto &[width, height] : {std::pair{0, 0}, std::pair{0, 10}, std::pair{10, 0}}) {
        // The claimed-size constructor holds no pixels, so any row request fails the test; a zero
        // width or height must give a stream with no bytes and no pieces.
        const MemoryRows rows(width, height);
        const JpegStream stream = encodeJpeg(rows, 100);
        EXPECT_TRUE(stream.empty());
        EXPECT_EQ(stream.size(), 0u);
        EXPECT_TRUE(stream.pieces().empty());
        EXPECT_TRUE(rows.asked().empty());
    }
}

TEST(JpegEncoder, RefusesASideAbove65500PixelsWithError41BeforeAnyRow)
{
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    for (const auto &[width, height] :
         {std::pair{65501, 1}, std::pair{1, 65501}, std::pair{100000, 100000}, std::pair{kMax, kMax}}) {
        const MemoryRows rows(width, height);
        // Each side is checked on its own against the limit, before any row is asked for; an
        // exception other than EJPEG escapes the try and fails the test.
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

// The limit is inclusive: a 65500-wide row of default pixels is encoded and matches cjpeg.
TEST(JpegEncoder, EncodesASideOfExactly65500Pixels)
{
    const JpegStream stream = encodeJpeg(MemoryRows(Picture(65500, 1)), 50);
    EXPECT_EQ(bytesOf(stream), cjpegOfPicture(Picture(65500, 1), 50));
}

// The quantization values of the first DQT segment.
std::vector<std::uint8_t> firstQuantizationTable(const std::vector<std::uint8_t> &jpeg)
{
    // Starts just after the two-byte start-of-image marker. Each segment is 0xFF, a marker byte
    // and a big-endian length that counts its own two bytes but not the marker, so the next one
    // starts at at + 2 + length; an APP0 of length 16 at offset 2 moves at to 20. In DQT the byte
    // at at + 4 is precision and id and the 64 values follow; a non-0xFF byte ends the walk empty.
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        if (jpeg[at] != 0xFF) break;
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (marker == 0xDB && at + 5 + 64 <= jpeg.size())
            return {jpeg.begin() + static_cast<std::ptrdiff_t>(at + 5),
                    jpeg.begin() + static_cast<std::ptrdiff_t>(at + 5 + 64)};
        at += 2 + length;
    }
    return {};
}

TEST(JpegEncoder, QualitySettingIsLimitedTo1Through100)
{
    const Picture picture = gradientPicture(16, 16);
    struct Case {
        std::uint8_t setting;
        std::uint8_t everyQuantizationValue;
    };
    // Settings above 100 are expected to give the all-1 table of 100, and 0 the all-255 table of
    // 1, showing the setting is held within 1 through 100.
    for (const Case c : {Case{100, 1}, Case{101, 1}, Case{255, 1}, Case{1, 255}, Case{0, 255}}) {
        const std::vector<std::uint8_t> table =
            firstQuantizationTable(bytesOf(encodeJpeg(MemoryRows(picture), c.setting)));
        ASSERT_EQ(table.size(), 64u);
        EXPECT_TRUE(std::all_of(table.begin(), table.end(),
                                [&](std::uint8_t v) { return v == c.everyQuantizationValue; }))
            << "setting " << int{c.setting};
    }
}

// A picture whose rows fail from a given row on.
class FailingRows final : public PixelRows {
public:
    enum class Failure { Exception, OutOfMemory };
    FailingRows(std::int32_t failingRow, Failure failure) : m_failingRow(failingRow), m_failure(failure) {}
    std::int32_t width() const override { return 16; }
    std::int32_t height() const override { return 64; }
    const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) const override
    {
        // Rows before the failing one are filled with y * 4, at most 252 for row 63, so the value
        // fits a byte; the failing row throws either EReadError or std::bad_alloc.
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

TEST(JpegEncoder, AFailingRowSourceEndsEncodingWithItsOwnFailure)
{
    // Under the sanitizers this also shows that the compressor is destroyed on this path.
    EXPECT_THROW(encodeJpeg(FailingRows(0, FailingRows::Failure::Exception), 90), EReadError);
    // Failures on the first, a middle and the last row; std::bad_alloc from the source is expected
    // to surface as EOutOfMemory, while EReadError passes through unchanged.
    EXPECT_THROW(encodeJpeg(FailingRows(20, FailingRows::Failure::Exception), 90), EReadError);
    EXPECT_THROW(encodeJpeg(FailingRows(63, FailingRows::Failure::OutOfMemory), 90), EOutOfMemory);

    // Nothing is left behind that changes the next encoding.
    const Picture picture = gradientPicture(16, 64);
    // A normal encoding right after the failures still matches cjpeg, so nothing from the aborted
    // compressions carries over.
    EXPECT_EQ(bytesOf(encodeJpeg(MemoryRows(picture), 90)), cjpegOfPicture(picture, 90));
}

} // namespace
