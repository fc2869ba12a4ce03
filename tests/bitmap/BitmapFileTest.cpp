// The bitmap reader on a file: it loads what it holds, reads its rows on demand through bounded buffers and
// gives what its bytes give, whole or cut short, also when the file shrinks while it is read.
#include "bitmap/Bitmap.h"
#include "tests/support/BitmapFiles.h"

#include "platform/Exceptions.h"
#include "tests/bitmap/BitmapCases.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

TEST(Bitmap, LoadReadsTheFileAndRefusesAPngNamedBmp)
{
    TempDir dir;
    const Picture picture = gradientPicture(4, 3);
    writeBmpFile(dir.file("picture.bmp"), picture);
    EXPECT_EQ(firstDifference(readPicture(loadBitmap(dir.file("picture.bmp"))), picture), "");

    writeBytes(dir.file("five.bmp"), {'B', 'M', 0, 0, 0});
    EXPECT_EQ(failureOf<EReadError>([&] { loadBitmap(dir.file("five.bmp")); }), "Stream read error");

    writeBytes(dir.file("photo.bmp"),
               {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'});
    EXPECT_EQ(failureOf<EInvalidGraphic>([&] { loadBitmap(dir.file("photo.bmp")); }),
              "Bitmap image is not valid");
    EXPECT_THROW(loadBitmap(dir.file("missing.bmp")), EFOpenError);
}

// What a bitmap gives: its pixels and whether they are complete, or its failure's type and message.
std::string outcomeOf(const std::function<Bitmap()> &load)
{
    try {
        const Bitmap bitmap = load();
        const Picture picture = readPicture(bitmap);
        std::string outcome = std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                              (bitmap.pixelDataComplete() ? " complete " : " incomplete ");
        outcome.append(picture.bgr.begin(), picture.bgr.end());
        return outcome;
    } catch (const Exception &error) {
        return std::string(typeid(error).name()) + ": " + error.message();
    }
}

// Stored bitmaps larger than one block of rows (1 MB) and one window of an RLE stream (64 KB).
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> largeBitmaps()
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    const Picture photo = gradientPicture(700, 620);
    BmpOptions o;
    files.emplace_back("24-bit, 3 blocks", bmpBytes(photo, o));
    o.topDown = true;
    files.emplace_back("24-bit top-down, 3 blocks", bmpBytes(photo, o));
    const std::vector<Bgr> colours = distinctColours(200);
    const Picture indexed = palettePicture(1500, 900, colours);
    BmpOptions eight;
    eight.bitsPerPixel = 8;
    eight.palette = colours;
    files.emplace_back("8-bit, 2 blocks", bmpBytes(indexed, eight));
    eight.compression = Compression::Rle8;
    eight.rleStyle = RleStyle::Absolute;
    files.emplace_back("RLE8 absolute, 21 windows", bmpBytes(indexed, eight));
    BmpOptions rle24;
    rle24.headerSize = kOs2FullHeader;
    rle24.compression = Compression::Rle24;
    rle24.rleStyle = RleStyle::Absolute;
    files.emplace_back("RLE24 absolute, 20 windows", bmpBytes(photo, rle24));
    return files;
}

// Each large bitmap as a file, its pixels as its bytes give them, and the bitmap loaded from the file.
void forEachLargeFile(const std::function<void(const std::string &, const std::vector<std::uint8_t> &,
                                               const Picture &, const Bitmap &)> &test)
{
    TempDir dir;
    const std::string path = dir.file("picture.bmp");
    for (const auto &[name, bytes] : largeBitmaps()) {
        SCOPED_TRACE(name);
        writeBytes(path, bytes);
        test(path, bytes, decode(bytes), loadBitmap(path));
    }
}

} // namespace

// The file is read on demand through bounded buffers; whole or cut short, it gives what its bytes give.
TEST(Bitmap, AFileReadOnDemandGivesWhatItsBytesGive)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = largeBitmaps();
    for (const Variant &variant : variants())
        files.emplace_back(variant.name, bmpBytes(variant.written, variant.options));
    TempDir dir;
    const std::string path = dir.file("picture.bmp");
    for (const auto &[name, bytes] : files) {
        const std::size_t size = bytes.size();
        for (const std::size_t length :
             {size, std::size_t{0}, std::size_t{13}, std::size_t{40}, size / 3, size / 2 + 1, size - 1}) {
            SCOPED_TRACE(name + ", " + std::to_string(length) + " of " + std::to_string(size) + " bytes");
            const std::vector<std::uint8_t> cut(bytes.begin(),
                                                bytes.begin() + static_cast<std::ptrdiff_t>(length));
            writeBytes(path, cut);
            const std::string fromFile = outcomeOf([&] { return loadBitmap(path); });
            EXPECT_TRUE(fromFile == outcomeOf([&] { return Bitmap::fromBytes(cut); }))
                << fromFile.substr(0, 80);
        }
    }
}

// A file that shrinks after it was opened ends where its bytes end now: the pixels read before stay, the
// rest is black, and the pixel data count as ending early.
TEST(Bitmap, AFileThatShrinksWhileItsRowsAreReadEndsEarly)
{
    forEachLargeFile([](const std::string &path, const std::vector<std::uint8_t> &bytes, const Picture &whole,
                        const Bitmap &bitmap) {
        std::vector<std::uint8_t> scratch(static_cast<std::size_t>(bitmap.width()) * 3);
        Picture got(bitmap.width(), bitmap.height());
        const auto readRow = [&](std::int32_t y) {
            std::copy_n(bitmap.rowBgr(y, scratch.data()), scratch.size(), got.pixel(0, y));
        };
        readRow(0);
        EXPECT_TRUE(bitmap.pixelDataComplete());
        // Cut inside the pixels, among rows not read yet: the first block of a bottom-up file is its end.
        const std::size_t cut = bytes.size() / 8;
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
        for (std::int32_t y = 1; y < bitmap.height(); ++y)
            readRow(y);
        EXPECT_FALSE(bitmap.pixelDataComplete());
        // Every row is either as it was or black from some pixel on, and some row is cut.
        const Picture shortened = decode({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)});
        std::size_t trueRows = 0, blackRows = 0;
        for (std::int32_t y = 0; y < got.height; ++y) {
            const std::uint8_t *row = got.pixel(0, y);
            const bool asWhole = std::equal(row, row + scratch.size(), whole.pixel(0, y));
            const bool asCut = std::equal(row, row + scratch.size(), shortened.pixel(0, y));
            ASSERT_TRUE(asWhole || asCut) << "row " << y;
            trueRows += asWhole ? 1 : 0;
            blackRows +=
                std::all_of(row, row + scratch.size(), [](std::uint8_t b) { return b == 0; }) ? 1 : 0;
        }
        EXPECT_GT(blackRows, 0u);
        EXPECT_GT(trueRows, 0u);
    });
}

// A picture's bands are read at once: readers of their own on several threads, each in its own order,
// beside the bitmap's own rows, give the rows of the file.
TEST(Bitmap, ReadersOnSeveralThreadsGiveTheRowsOfTheFileEachInItsOwnOrder)
{
    forEachLargeFile([](const std::string &, const std::vector<std::uint8_t> &, const Picture &whole,
                        const Bitmap &bitmap) {
        const auto rowBytes = static_cast<std::size_t>(bitmap.width()) * 3;
        constexpr int kReaders = 4;
        std::vector<int> wrongRows(kReaders + 1, 0);
        const auto readEvery =
            [&](int k, const std::function<const std::uint8_t *(std::int32_t, std::uint8_t *)> &row) {
                std::vector<std::uint8_t> scratch(rowBytes);
                // Odd readers go from the bottom up, so that their blocks and the others' cross.
                for (std::int32_t i = k; i < bitmap.height(); i += kReaders) {
                    const std::int32_t y = k % 2 == 0 ? i : bitmap.height() - 1 - i;
                    if (!std::equal(whole.row(y), whole.row(y) + rowBytes, row(y, scratch.data())))
                        ++wrongRows[k];
                }
            };
        std::vector<std::thread> readers;
        std::vector<RowRoom> rooms(kReaders);
        for (int k = 0; k < kReaders; ++k)
            readers.emplace_back([&, k] {
                const std::unique_ptr<RowReader> reader = bitmap.reader(rooms[static_cast<std::size_t>(k)]);
                readEvery(k,
                          [&](std::int32_t y, std::uint8_t *scratch) { return reader->rowBgr(y, scratch); });
            });
        readEvery(kReaders, [&](std::int32_t y, std::uint8_t *scratch) { return bitmap.rowBgr(y, scratch); });
        for (std::thread &reader : readers)
            reader.join();
        EXPECT_EQ(wrongRows, std::vector<int>(kReaders + 1, 0));
        EXPECT_TRUE(bitmap.pixelDataComplete());
    });
}

// A band's thread lends its reader room for the rows its compressor takes at once: the file is read that
// many rows at a time, from the top down as a band reads it or from the bottom up, and the rows are the
// file's.
TEST(Bitmap, AReaderInARoomOfAFewRowsGivesTheRowsOfTheFileAndHoldsNoMore)
{
    forEachLargeFile([](const std::string &, const std::vector<std::uint8_t> &, const Picture &whole,
                        const Bitmap &bitmap) {
        const auto rowBytes = static_cast<std::size_t>(bitmap.width()) * 3;
        std::vector<std::uint8_t> scratch(rowBytes);
        for (const std::size_t rows : {1, 8, 16, 17}) {
            for (const bool bottomUp : {false, true}) {
                SCOPED_TRACE(std::to_string(rows) + (bottomUp ? " rows, bottom up" : " rows, top down"));
                RowRoom room;
                room.boundRows(rows);
                const std::unique_ptr<RowReader> reader = bitmap.reader(room);
                int wrongRows = 0;
                for (std::int32_t i = 0; i < bitmap.height(); ++i) {
                    const std::int32_t y = bottomUp ? bitmap.height() - 1 - i : i;
                    if (!std::equal(whole.row(y), whole.row(y) + rowBytes, reader->rowBgr(y, scratch.data())))
                        ++wrongRows;
                }
                EXPECT_EQ(wrongRows, 0);
                // No stored row is wider than four bytes a pixel.
                EXPECT_LE(room.size(), rows * static_cast<std::size_t>(bitmap.width()) * 4);
            }
        }
    });
}
