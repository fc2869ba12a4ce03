// Tables made for the picture on several threads against the single pass: the same bytes for pictures whose
// tables lack the symbols a band's end is marked with, for the thinnest pictures and every sampling.
#include "jpeg/BandEncoder.h"
#include "jpeg/BandEntropy.h"
#include "jpeg/CompressorSession.h"
#include "jpeg/HuffmanTables.h"
#include "jpeg/JpegEncoder.h"
#include "platform/Exceptions.h"

#include "tests/support/BmpWriter.h"
#include "tests/support/EncodeJpeg.h"
#include "tests/support/Oracle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

class PictureRows final : public PixelRows {
public:
    explicit PictureRows(const Picture &picture) : m_picture(picture) {}
    std::int32_t width() const override { return m_picture.width; }
    std::int32_t height() const override { return m_picture.height; }
    const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) const override
    {
        std::memcpy(scratch, m_picture.row(y), static_cast<std::size_t>(width()) * 3);
        return scratch;
    }

private:
    const Picture &m_picture;
};

// Grey, each pixel the opposite of its neighbours, about a level that is another in each 8 x 8 block: every
// luma block ends in its last zig-zag value, and no two blocks coded in
// a row have one DC value, so that at quality 100 the luma tables have neither an end of block nor a zero
// difference. The chroma is flat.
Picture checkeredPicture(std::int32_t width, std::int32_t height)
{
    Picture picture(width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const int level = 100 + (7 * (x / 8) + 13 * (y / 8)) % 56;
            const auto grey = static_cast<std::uint8_t>((x + y) % 2 == 0 ? level + 90 : level - 90);
            picture.set(x, y, grey, grey, grey);
        }
    }
    return picture;
}

Picture flatPicture(std::int32_t width, std::int32_t height)
{
    Picture picture(width, height);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            picture.set(x, y, 40, 160, 220);
    return picture;
}

// The symbols of each table the stream's DHT segments define, by class (0 DC, 1 AC) and number.
std::map<std::pair<int, int>, std::set<int>> tableSymbols(const std::vector<std::uint8_t> &jpeg)
{
    std::map<std::pair<int, int>, std::set<int>> tables;
    for (std::size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA;) {
        const std::size_t length = std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
        if (jpeg[i + 1] == 0xC4) {
            for (std::size_t at = i + 4; at < i + 2 + length;) {
                std::set<int> &symbols = tables[{jpeg[at] >> 4, jpeg[at] & 15}];
                std::size_t count = 0;
                for (std::size_t bits = 1; bits <= 16; ++bits)
                    count += jpeg[at + bits];
                for (std::size_t s = 0; s < count; ++s)
                    symbols.insert(jpeg[at + 17 + s]);
                at += 17 + count;
            }
        }
        i += 2 + length;
    }
    return tables;
}

// Through the bands even if the library check would turn them off: else a fault of the bands would only
// compare the single pass with itself here.
std::vector<std::uint8_t> bandBytes(const PixelRows &rows, const JpegSettings &settings, JpegThreads threads)
{
    JpegStream stream;
    MemorySink sink(stream);
    JpegCompressor compressor(rows, settings, threads, JpegCompressor::UncheckedBands{});
    compressor.writeTo(sink);
    stream.finishAppending();
    return bytesOf(stream);
}

struct Case {
    const char *name;
    Picture picture;
    int quality;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const int quality : {1, 100}) {
        all.push_back({"checkered 64x80", checkeredPicture(64, 80), quality});
        all.push_back({"checkered 37x29", checkeredPicture(37, 29), quality});
        all.push_back({"flat 45x70", flatPicture(45, 70), quality});
        all.push_back({"one row", texturedPicture(300, 1), quality});
        all.push_back({"one column", texturedPicture(1, 300), quality});
        all.push_back({"textured 61x45", texturedPicture(61, 45), quality});
    }
    return all;
}

TEST(OptimizedBands, GiveTheSinglePassBytesWhateverSymbolsTheTablesLack)
{
    for (const Case &c : cases()) {
        for (const LumaSampling sampling :
             {LumaSampling::TwoByTwo, LumaSampling::TwoByOne, LumaSampling::OneByOne}) {
            JpegSettings settings;
            settings.quality = static_cast<std::uint8_t>(c.quality);
            settings.sampling = sampling;
            settings.optimizeCoding = true;
            const std::vector<std::uint8_t> single = bytesOf(encodeJpeg(PictureRows(c.picture), settings));
            for (const JpegThreads threads :
                 {JpegThreads{2, 1}, JpegThreads{3, 2}, JpegThreads{4, 1}, JpegThreads{2, 0}}) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.quality) + ", sampling " +
                             std::to_string(static_cast<int>(sampling)) + ", " +
                             std::to_string(threads.count) + " threads, bands of " +
                             std::to_string(threads.bandMcuRows) + " MCU rows");
                EXPECT_EQ(bandBytes(PictureRows(c.picture), settings, threads), single);
            }
        }
    }
}

TEST(OptimizedBands, TheCheckeredPictureMakesLumaTablesWithoutAZeroDifferenceOrAnEndOfBlock)
{
    // Else the test above would not try the band ends that such tables need.
    JpegSettings settings;
    settings.quality = 100;
    settings.optimizeCoding = true;
    const Picture picture = checkeredPicture(64, 80);
    const auto tables = tableSymbols(bytesOf(encodeJpeg(PictureRows(picture), settings)));
    ASSERT_EQ(tables.count({0, 0}), 1U);
    ASSERT_EQ(tables.count({1, 0}), 1U);
    EXPECT_EQ(tables.at({0, 0}).count(0), 0U);
    EXPECT_EQ(tables.at({1, 0}).count(0x00), 0U);
}

// Tables made from counts in which DC categories 3 and 5 and AC symbols ZRL, (14, 2) and (0, 1) alone
// appear: no zero difference, no end of block, and a last value reached only by a run with ZRL codes.
SymbolCounts sparseCounts()
{
    SymbolCounts counts;
    for (std::size_t t = 0; t < 2; ++t) {
        counts.dc[t][3] = 5;
        counts.dc[t][5] = 2;
        counts.ac[t][0xF0] = 4;
        counts.ac[t][0xE2] = 3;
        counts.ac[t][0x01] = 9;
    }
    return counts;
}

TEST(BandMarker, CodesOnlySymbolsItsTablesHaveAndLeavesEachPredictionAtItsLastValue)
{
    for (const bool sparse : {false, true}) {
        for (const LumaSampling sampling :
             {LumaSampling::TwoByTwo, LumaSampling::TwoByOne, LumaSampling::OneByOne}) {
            SCOPED_TRACE(std::string(sparse ? "sparse" : "standard") + " tables, sampling " +
                         std::to_string(static_cast<int>(sampling)));
            CompressorSession session;
            jpeg_compress_struct &cinfo = session.cinfo();
            JpegSettings settings;
            settings.sampling = sampling;
            const SymbolCounts counts = sparseCounts();
            BandMarker marker;
            session.run([&] {
                setJpegParameters(cinfo, 16, 16, settings);
                jpeg_start_compress(&cinfo, TRUE);
                if (sparse) {
                    const HuffmanTables tables = optimalTables(cinfo, counts);
                    jpeg_abort_compress(&cinfo);
                    useTables(cinfo, tables);
                    jpeg_start_compress(&cinfo, TRUE);
                }
                marker = bandMarkerOf(cinfo);
                jpeg_abort_compress(&cinfo);
            });
            ASSERT_EQ(marker.mcus, sparse ? 2 : 1);
            EXPECT_GE(marker.lastZero, 0);
            const DcPredictions last = {100, -7, 3};
            JBLOCK blocks[2 * C_MAX_BLOCKS_IN_MCU];
            marker.fill(cinfo, last, blocks);
            SymbolCounts coded;
            DcPredictions prediction = last;
            for (int b = 0; b < marker.mcus * cinfo.blocks_in_MCU; ++b) {
                const auto c = static_cast<std::size_t>(cinfo.MCU_membership[b % cinfo.blocks_in_MCU]);
                const std::size_t table = c == 0 ? 0 : 1;
                countBlock(blocks[b], prediction[c], true, coded.dc[table].data(), coded.ac[table].data());
                prediction[c] = blocks[b][0];
            }
            EXPECT_EQ(prediction, last);
            if (!sparse) continue;
            for (std::size_t t = 0; t < 2; ++t) {
                for (std::size_t symbol = 0; symbol < 256; ++symbol) {
                    EXPECT_TRUE(coded.dc[t][symbol] == 0 || counts.dc[t][symbol] > 0) << "DC " << symbol;
                    EXPECT_TRUE(coded.ac[t][symbol] == 0 || counts.ac[t][symbol] > 0) << "AC " << symbol;
                }
            }
        }
    }
}

} // namespace

TEST(OptimizedBands, APictureWhoseRowsChangeBetweenTheCountAndTheCodingFailsInsteadOfLackingCodes)
{
    // The second reading of one row gives other pixels, as a file written between the two passes would:
    // its symbols were never counted, so the picture fails rather than going out with codes its tables lack.
    class ChangingRows final : public PixelRows {
    public:
        explicit ChangingRows(const Picture &picture) : m_rows(picture) {}
        std::int32_t width() const override { return m_rows.width(); }
        std::int32_t height() const override { return m_rows.height(); }
        const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) const override
        {
            m_rows.rowBgr(y, scratch);
            if (y == 37 && m_readsOf37.fetch_add(1) > 0) scratch[5] ^= 0x55;
            return scratch;
        }

    private:
        PictureRows m_rows;
        mutable std::atomic<int> m_readsOf37{0};
    };
    const Picture picture = checkeredPicture(64, 80);
    JpegSettings settings;
    settings.optimizeCoding = true;
    for (const JpegThreads threads : {JpegThreads{2, 1}, JpegThreads{4, 2}}) {
        SCOPED_TRACE(threads.count);
        EXPECT_THROW(bandBytes(ChangingRows(picture), settings, threads), EReadError);
        // Read alike twice, the same rows give the single pass's bytes.
        EXPECT_EQ(bandBytes(PictureRows(picture), settings, threads),
                  bytesOf(encodeJpeg(PictureRows(picture), settings)));
    }
}

// The size the ring of the coding pass is chosen by: each symbol's code in the standard luma tables and its
// value's bits, 16 bits for a code a table lacks.
TEST(HuffmanTables, CodedBitsAreEachSymbolsCodeAndItsValuesBits)
{
    CompressorSession session;
    HuffmanTables standard;
    session.run([&] {
        setJpegParameters(session.cinfo(), 16, 16, JpegSettings{});
        standard = tablesOf(session.cinfo());
    });
    struct Case {
        bool dc;
        int symbol;
        long count;
        std::uint64_t bits;
    };
    const Case cases[] = {
        {true, 0, 5, 5 * 2},       {true, 3, 1, 3 + 3},           {true, 11, 2, 2 * (9 + 11)},
        {false, 0x00, 2, 2 * 4},   {false, 0x01, 3, 3 * (2 + 1)}, {false, 0xF0, 1, 11},
        {false, 0x0B, 1, 16 + 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.dc ? "DC " : "AC ") + std::to_string(c.symbol));
        SymbolCounts counts;
        (c.dc ? counts.dc : counts.ac)[0][static_cast<std::size_t>(c.symbol)] = c.count;
        EXPECT_EQ(codedBits(counts, standard), c.bits);
    }
}

// The coding pass's ring keeps a few megabytes of the picture's largest bands, between one band ahead per
// worker and two and the fixed tables' two per worker and two.
TEST(OptimizedBands, TheCodingPassRingHoldsAFewMegabytesOfTheLargestBands)
{
    const BandPlan eight = bandPlanFor(10000, 10000, LumaSampling::TwoByTwo, JpegThreads{8});
    const BandPlan two = bandPlanFor(10000, 10000, LumaSampling::TwoByTwo, JpegThreads{2});
    ASSERT_EQ(eight.ringSlots, 18);
    ASSERT_EQ(two.ringSlots, 6);
    struct Case {
        const BandPlan &plan;
        std::uint64_t largestBandBytes;
        int ringSlots;
    };
    const Case cases[] = {
        {eight, 0, 18},          {eight, 1024, 18}, {eight, 300 * 1024, 13}, {eight, 1 << 20, 10},
        {eight, 1ULL << 40, 10}, {two, 1024, 6},    {two, 1 << 20, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.plan.workers) + " workers, bands of " +
                     std::to_string(c.largestBandBytes));
        EXPECT_EQ(withTablesMade(c.plan, c.largestBandBytes * 8).ringSlots, c.ringSlots);
    }
}
