// The encoder on several threads against the single pass: the same bytes for every sampling, quality, size
// and coding, the rows read once in order, and every failure as the single pass has it.
#include "jpeg/BandEncoder.h"
#include "jpeg/JpegEncoder.h"

#include "platform/Exceptions.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/EncodeJpeg.h"
#include "tests/support/Oracle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A picture in memory that records the rows asked of it; it hands out its own bytes or fills the scratch
// row, as a bitmap stored whole or converted does.
class RecordedRows final : public PixelRows {
public:
    // fillsScratch picks one of two ways a row is handed back: a pointer into the picture itself,
    // or a copy in the encoder's scratch row.
    explicit RecordedRows(const Picture &picture, bool fillsScratch = false)
        : m_picture(picture), m_fillsScratch(fillsScratch)
    {
    }
    std::int32_t width() const override { return m_picture.width; }
    std::int32_t height() const override { return m_picture.height; }
    const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) const override
    {
        // Every request is logged in order, repeats included, so a test can see each pass over the
        // rows.
        m_asked.push_back(y);
        if (!m_fillsScratch) return m_picture.row(y);
        // Copies one row of BGR at three bytes a pixel: a 15-wide row is 45 bytes.
        std::memcpy(scratch, m_picture.row(y), static_cast<std::size_t>(width()) * 3);
        return scratch;
    }
    const std::vector<std::int32_t> &asked() const { return m_asked; }

private:
    const Picture &m_picture;
    const bool m_fillsScratch;
    // mutable so that the const rowBgr can record into it.
    mutable std::vector<std::int32_t> m_asked;
};

// One parameter of the suite: a sampling with or without optimized tables; name becomes the
// instance's suffix.
struct Coding {
    const char *name;
    LumaSampling sampling;
    bool optimize;
};

// Gives each instance its coding's name, e.g.
// Codings/BandsGiveTheSinglePassBytes.AtEveryQualityAndSizeAndBandHeight/Sample2x2.
std::string nameOf(const testing::TestParamInfo<Coding> &info)
{
    return info.param.name;
}

class BandsGiveTheSinglePassBytes : public testing::TestWithParam<Coding> {};

TEST_P(BandsGiveTheSinglePassBytes, AtEveryQualityAndSizeAndBandHeight)
{
    const Coding coding = GetParam();
    struct Size {
        std::int32_t width, height;
    };
    // Sides on and off the 8- and 16-pixel MCU grid, a single row and column, bands ending at the bottom.
    const Size sizes[] = {{1, 1}, {15, 17}, {17, 15}, {33, 47}, {1000, 7}, {7, 130}, {16, 32}, {24, 64}};
    for (const Size size : sizes) {
        const Picture picture = texturedPicture(size.width, size.height);
        for (const int quality : {1, 50, 75, 100}) {
            JpegSettings settings;
            settings.quality = static_cast<std::uint8_t>(quality);
            settings.sampling = coding.sampling;
            settings.optimizeCoding = coding.optimize;
            // The reference is one single-pass encoding from the picture's own rows; the banded
            // ones below read through the scratch row, so both ways of handing out rows must give
            // the same bytes.
            const std::vector<std::uint8_t> single = bytesOf(encodeJpeg(RecordedRows(picture), settings));
            // Three thread settings, each a count and a band height in MCU rows, as the trace
            // prints them.
            for (const JpegThreads threads : {JpegThreads{2, 1}, JpegThreads{3, 2}, JpegThreads{2, 0}}) {
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " at " +
                             std::to_string(quality) + ", " + std::to_string(threads.count) +
                             " threads, bands of " + std::to_string(threads.bandMcuRows) + " MCU rows");
                EXPECT_EQ(bytesOf(encodeJpeg(RecordedRows(picture, true), settings, threads)), single);
            }
        }
    }
}

// Three samplings, each with and without optimized tables: with 8 sizes, 4 qualities and 3 thread
// settings, each coding makes 96 banded comparisons, 576 in all.
INSTANTIATE_TEST_SUITE_P(Codings, BandsGiveTheSinglePassBytes,
                         testing::Values(Coding{"Sample2x2", LumaSampling::TwoByTwo, false},
                                         Coding{"Sample2x1", LumaSampling::TwoByOne, false},
                                         Coding{"Sample1x1", LumaSampling::OneByOne, false},
                                         Coding{"Sample2x2Optimized", LumaSampling::TwoByTwo, true},
                                         Coding{"Sample2x1Optimized", LumaSampling::TwoByOne, true},
                                         Coding{"Sample1x1Optimized", LumaSampling::OneByOne, true}),
                         nameOf);

TEST(BandEncoder, ALargePictureInItsOwnBandsGivesCjpegsBytes)
{
    // Bands of the height the width gives, many of them, and a stream that outgrows the output buffer.
    const Picture picture = texturedPicture(1800, 700);
    JpegSettings settings;
    settings.quality = 100;
    // More than two bands, so the comparison crosses band boundaries many times; the expected
    // bytes come from cjpeg at the same quality.
    ASSERT_GT(bandPlanFor(1800, 700, settings.sampling, JpegThreads{2}).bands, 2);
    EXPECT_EQ(bytesOf(encodeJpeg(RecordedRows(picture), settings, JpegThreads{2})),
              cjpegOfPicture(picture, 100));
}

TEST(BandEncoder, TheMarkersAroundTheBandsAreThoseOfTheSinglePass)
{
    const Picture picture = texturedPicture(40, 50);
    // A 70000-byte profile is more than one marker segment can carry, since a segment's length
    // field is 16 bits, so it spans several segments.
    const std::vector<std::uint8_t> profile = sampleProfile(70000);
    JpegSettings settings;
    settings.density = {2, 118, 59};
    settings.iccProfile = profile;
    for (const bool optimize : {false, true}) {
        settings.optimizeCoding = optimize;
        // Reset on each pass because the end of the previous iteration left it true.
        settings.progressive = false;
        EXPECT_EQ(bytesOf(encodeJpeg(RecordedRows(picture), settings, JpegThreads{2, 1})),
                  bytesOf(encodeJpeg(RecordedRows(picture), settings)))
            << "optimized " << optimize;
        // Progressive scans stay on one thread, with the same bytes.
        settings.progressive = true;
        EXPECT_EQ(bytesOf(encodeJpeg(RecordedRows(picture), settings, JpegThreads{2, 1})),
                  bytesOf(encodeJpeg(RecordedRows(picture), settings)))
            << "progressive, optimized " << optimize;
    }
}

TEST(BandEncoder, AsksForEveryRowOnceAPassTopRowFirst)
{
    const Picture picture = texturedPicture(9, 101);
    // The expected order for one pass: rows 0 to 100, top first.
    std::vector<std::int32_t> everyRow(101);
    for (std::int32_t y = 0; y < 101; ++y)
        everyRow[static_cast<std::size_t>(y)] = y;
    // Tables made for the picture take a pass to count the symbols and one to code them.
    std::vector<std::int32_t> twice = everyRow;
    twice.insert(twice.end(), everyRow.begin(), everyRow.end());
    for (const JpegThreads threads : {JpegThreads{2, 1}, JpegThreads{4, 1}, JpegThreads{3, 2}}) {
        for (const bool optimize : {false, true}) {
            const RecordedRows rows(picture);
            JpegSettings settings;
            settings.optimizeCoding = optimize;
            encodeJpeg(rows, settings, threads);
            // Optimized tables double the list to 202 requests; plain coding asks for 101.
            EXPECT_EQ(rows.asked(), optimize ? twice : everyRow)
                << threads.count << " threads, optimized " << optimize;
        }
    }
}

TEST(BandEncoder, BandsAreWholeMcuRowsAndTakeAtMost16MegabytesAThreadWhateverTheWidth)
{
    for (const LumaSampling sampling :
         {LumaSampling::TwoByTwo, LumaSampling::TwoByOne, LumaSampling::OneByOne})
        for (const std::int32_t width : {1, 640, 4000, 10000, 65500})
            for (const int threads : {2, 8}) {
                SCOPED_TRACE(std::to_string(width) + " wide on " + std::to_string(threads) + " threads");
                const BandPlan plan = bandPlanFor(width, 65500, sampling, JpegThreads{threads});
                // A band is whole MCU rows: 16 pixel rows with 2x2 sampling, 8 with the other two.
                EXPECT_EQ(plan.bandRows % (sampling == LumaSampling::TwoByTwo ? 16 : 8), 0);
                // The plan may use fewer workers than threads, never more.
                EXPECT_LE(plan.workers, threads);
                // The ring of blocks and each worker's rows.
                const std::size_t bytes =
                    plan.blocksPerBand * sizeof(JBLOCK) * std::size_t(plan.ringSlots) +
                    std::size_t(plan.bandRows) * std::size_t(width) * 3 * std::size_t(plan.workers);
                // threads << 24 is 16 MiB a thread: with 8 threads, 134,217,728 bytes must cover
                // the ring of coefficient blocks plus each worker's BGR rows.
                EXPECT_LE(bytes, std::size_t(threads) << 24);
            }
}

// A picture whose rows fail at one row.
class FailingRows final : public PixelRows {
public:
    // Each kind is thrown at the failing row as its own exception: EReadError, std::bad_alloc or
    // EStopped.
    enum class Failure { Read, OutOfMemory, Stop };
    FailingRows(std::int32_t failingRow, Failure failure) : m_failingRow(failingRow), m_failure(failure) {}
    std::int32_t width() const override { return 40; }
    std::int32_t height() const override { return 200; }
    const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) const override
    {
        if (y == m_failingRow) {
            if (m_failure == Failure::OutOfMemory) throw std::bad_alloc();
            if (m_failure == Failure::Stop) throw EStopped();
            throw EReadError();
        }
        // Other rows are filled with their own index as a byte, e.g. row 17 is 120 bytes of 17.
        std::memset(scratch, static_cast<int>(y), 40 * 3);
        return scratch;
    }

private:
    std::int32_t m_failingRow;
    Failure m_failure;
};

TEST(BandEncoder, AFailingRowEndsTheEncodingWithItsOwnFailure)
{
    using Failure = FailingRows::Failure;
    for (const bool optimize : {false, true}) {
        JpegSettings settings;
        settings.optimizeCoding = optimize;
        // The first row, rows inside the picture, and the last of its 200 rows.
        for (const std::int32_t row : {0, 17, 100, 199}) {
            SCOPED_TRACE("row " + std::to_string(row) + ", optimized " + std::to_string(optimize));
            EXPECT_THROW(encodeJpeg(FailingRows(row, Failure::Read), settings, {3, 1}), EReadError);
            EXPECT_THROW(encodeJpeg(FailingRows(row, Failure::Stop), settings, {2, 1}), EStopped);
            // A bad_alloc from the rows is expected to come out of the encoder as EOutOfMemory.
            EXPECT_THROW(encodeJpeg(FailingRows(row, Failure::OutOfMemory), settings, {2, 2}), EOutOfMemory);
        }
    }
}

// A sink that fails at its n-th piece.
class FailingSink final : public JpegSink {
public:
    explicit FailingSink(std::size_t failAt) : m_failAt(failAt) {}
    void write(std::span<const std::uint8_t> bytes) override
    {
        // Checked before counting: with failAt 3, pieces 0 to 2 are kept and the fourth write
        // throws ENOSPC, as a full disk reports; with 0 the first write throws.
        if (m_pieces == m_failAt) throw EWriteError(ENOSPC);
        ++m_pieces;
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    std::size_t pieces() const { return m_pieces; }
    const std::vector<std::uint8_t> &bytes() const { return m_bytes; }

private:
    const std::size_t m_failAt;
    std::size_t m_pieces = 0;
    std::vector<std::uint8_t> m_bytes;
};

TEST(BandEncoder, AFailingSinkEndsTheEncodingAndTheNextOneIsWhole)
{
    const Picture picture = texturedPicture(1200, 900);
    for (const std::size_t failAt : {0u, 3u}) {
        FailingSink sink(failAt);
        EXPECT_THROW(encodeJpeg(RecordedRows(picture), JpegSettings{}, sink, JpegThreads{2}), EWriteError);
        // Exactly failAt pieces reached the sink before the failure ended the encoding.
        EXPECT_EQ(sink.pieces(), failAt);
    }
    // A limit never reached, so this sink takes every piece; its bytes must equal a single-pass
    // encoding made after the failed ones.
    FailingSink whole(std::numeric_limits<std::size_t>::max());
    encodeJpeg(RecordedRows(picture), JpegSettings{}, whole, JpegThreads{2});
    EXPECT_EQ(whole.bytes(), bytesOf(encodeJpeg(RecordedRows(picture), JpegSettings{})));
}

TEST(BandEncoder, APictureWithoutPixelsOrTooWideIsAnsweredAsByTheSinglePass)
{
    const Picture empty;
    // An empty picture gives no bytes, not an exception.
    EXPECT_TRUE(encodeJpeg(RecordedRows(empty), JpegSettings{}, JpegThreads{2}).empty());
    // One column wider than 65500; the error code expected is the one the single pass gives.
    Picture tooWide(65501, 1);
    try {
        encodeJpeg(RecordedRows(tooWide), JpegSettings{}, JpegThreads{2});
        ADD_FAILURE() << "encoded";
    } catch (const EJPEG &error) {
        EXPECT_EQ(error.code(), 41);
    }
}

} // namespace
