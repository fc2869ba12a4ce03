// What a bitmap says besides its pixels, its resolution and its colour profile, and the encoder settings the
// output options make of them; profiles that lie give a note, never a failure or a read past the file.
#include "bitmap/Bitmap.h"
#include "conversion/OutputOptions.h"

#include "tests/support/BmpWriter.h"
#include "tests/support/EncodeJpeg.h"
#include "tests/support/Oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// The bytes in a buffer of exactly their size, so that a read past the end is one past the allocation,
// which the address sanitizer reports.
Bitmap exactBitmap(const std::vector<std::uint8_t> &bytes)
{
    // A fresh vector is built from the range instead of passing the caller's on, so the buffer
    // holds the bytes alone, with no spare room left over from how the caller's vector grew.
    return Bitmap::fromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Every other BmpOptions field keeps its default; the colour space type and the profile bytes are
// the only things set apart from the V5 header size.
BmpOptions v5With(std::uint32_t colourSpaceType, std::vector<std::uint8_t> profile)
{
    BmpOptions o;
    o.headerSize = kV5Header;
    o.colourSpaceType = colourSpaceType;
    o.profile = std::move(profile);
    return o;
}

// No closing zero is added: callers append '\0' where a linked name should have one, and leave it
// off on purpose to test an unterminated name.
std::vector<std::uint8_t> textBytes(const std::string &text)
{
    return {text.begin(), text.end()};
}

// A core header and the 16-byte OS/2 header have no resolution fields, so they give 0 whatever was
// passed. A 28-byte OS/2 header holds x but not y, and the info header hands back -5 and 0
// unchanged, with no check.
TEST(BitmapResolution, IsTheHeadersFieldsAsStoredOr0WhereTheHeaderHasNone)
{
    struct Case {
        const char *name;
        std::uint32_t headerSize;
        std::int32_t x, y;
        std::int32_t wantX, wantY;
    };
    const Case cases[] = {
        {"core header", kCoreHeader, 3780, 3780, 0, 0},
        {"info header", kInfoHeader, 3780, 11811, 3780, 11811},
        {"info header, negative and zero", kInfoHeader, -5, 0, -5, 0},
        {"V5 header", kV5Header, 2835, 5906, 2835, 5906},
        {"OS/2 2.x, 64 bytes", kOs2FullHeader, 3937, 3937, 3937, 3937},
        {"OS/2 2.x, 28 bytes: no y field", 28, 3937, 3937, 3937, 0},
        {"OS/2 2.x, 16 bytes: no field", kOs2MinHeader, 3937, 3937, 0, 0},
    };
    // Each row writes x and y into a 3 x 2 picture and reads back what the Bitmap reports.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BmpOptions o;
        o.headerSize = c.headerSize;
        o.xPixelsPerMetre = c.x;
        o.yPixelsPerMetre = c.y;
        const Bitmap bitmap = Bitmap::fromBytes(bmpBytes(gradientPicture(3, 2), o));
        EXPECT_EQ(bitmap.xPixelsPerMetre(), c.wantX);
        EXPECT_EQ(bitmap.yPixelsPerMetre(), c.wantY);
    }
}

TEST(BitmapProfile, AV5HeaderNamesAnEmbeddedOrALinkedProfile)
{
    const Picture picture = gradientPicture(5, 3);
    const std::vector<std::uint8_t> profile = sampleProfile(3000);

    const Bitmap embedded = exactBitmap(bmpBytes(picture, v5With(kProfileEmbedded, profile)));
    const BitmapProfile e = embedded.colourProfile();
    EXPECT_EQ(e.kind, BitmapProfile::Kind::Embedded);
    // e.bytes is copied into a vector only so it can be compared with the profile written into the
    // file.
    EXPECT_EQ(std::vector<std::uint8_t>(e.bytes.begin(), e.bytes.end()), profile);

    const std::string name = "C:\\Windows\\System32\\spool\\drivers\\color\\AdobeRGB1998.icc";
    const Bitmap linked = exactBitmap(bmpBytes(picture, v5With(kProfileLinked, textBytes(name + '\0'))));
    const BitmapProfile l = linked.colourProfile();
    EXPECT_EQ(l.kind, BitmapProfile::Kind::Linked);
    // The stored name ends with its zero byte, which linkedName leaves out.
    EXPECT_EQ(l.linkedName, name);
    EXPECT_TRUE(l.bytes.empty());
    // A name that fills its field without a closing zero byte is whole.
    const Bitmap unterminated = exactBitmap(bmpBytes(picture, v5With(kProfileLinked, textBytes("a.icc"))));
    EXPECT_EQ(unterminated.colourProfile().linkedName, "a.icc");

    // Every other colour space, and headers without the profile fields, name none.
    BmpOptions srgb = v5With(kLcsSrgb, profile);
    BmpOptions v4 = v5With(kProfileEmbedded, {});
    // Only the header size changes, so the colour space type still says embedded; a header too
    // short for the profile fields must still give Kind::None.
    v4.headerSize = kV4Header; // bV4CSType exists, the profile fields do not
    for (const BmpOptions &o : {srgb, v4, BmpOptions{}}) {
        const BitmapProfile none = exactBitmap(bmpBytes(picture, o)).colourProfile();
        // The header size in the message tells which of the three option sets failed.
        EXPECT_EQ(none.kind, BitmapProfile::Kind::None) << o.headerSize;
        EXPECT_TRUE(none.bytes.empty());
    }
}

// V5 bitmaps whose profile fields lie. The picture is 5 x 3 at 24 bits: headers of 138 bytes, pixels up to
// byte 186, then a 40-byte profile up to the file's end at 226; its true offset from the info header is 172.
struct LyingProfile {
    const char *name;
    std::uint32_t colourSpaceType;
    std::uint32_t profileData, profileSize;
    const char *problem; // empty: accepted
};

// Offsets count from the info header, which starts at file byte 14: 172 is byte 186 and 172 + 40
// ends at 226. 124 + 88 = 212 also ends at the file's end, so it is accepted even though it covers
// the pixels. 0xFFFFFFF0 + 0x30 wraps to 0x20 in 32 bits, which is inside the file, yet it must be
// refused. The linked name at 177 starts at byte 5 of "x.icc" plus zeros, so it begins with its
// zero byte.
const LyingProfile kLyingProfiles[] = {
    {"the true place, ending with the file", kProfileEmbedded, 172, 40, ""},
    {"beginning right behind the header, over the pixels", kProfileEmbedded, 124, 88, ""},
    {"one byte longer than the file", kProfileEmbedded, 172, 41,
     "the embedded colour profile (41 bytes at offset 172 from the info header) lies outside the file of "
     "226 bytes"},
    {"beginning at the file's end", kProfileEmbedded, 212, 1,
     "the embedded colour profile (1 bytes at offset 212 from the info header) lies outside the file of 226 "
     "bytes"},
    {"offset far past the end", kProfileEmbedded, 0x7FFFFFFF, 40,
     "the embedded colour profile (40 bytes at offset 2147483647 from the info header) lies outside the file "
     "of 226 bytes"},
    {"size of 4 GB", kProfileEmbedded, 172, 0xFFFFFFFF,
     "the embedded colour profile (4294967295 bytes at offset 172 from the info header) lies outside the "
     "file of 226 bytes"},
    {"offset and size that wrap around 32 bits into the file", kProfileEmbedded, 0xFFFFFFF0, 0x30,
     "the embedded colour profile (48 bytes at offset 4294967280 from the info header) lies outside the "
     "file of 226 bytes"},
    {"offset 0, the info header itself", kProfileEmbedded, 0, 40,
     "the embedded colour profile (40 bytes at offset 0 from the info header) lies inside the headers"},
    {"offset inside the info header", kProfileEmbedded, 123, 40,
     "the embedded colour profile (40 bytes at offset 123 from the info header) lies inside the headers"},
    {"size 0", kProfileEmbedded, 172, 0, "the embedded colour profile is empty"},
    {"linked name past the end", kProfileLinked, 172, 41,
     "the name of the linked colour profile (41 bytes at offset 172 from the info header) lies outside the "
     "file of 226 bytes"},
    {"linked name with size 0", kProfileLinked, 172, 0, "the name of the linked colour profile is empty"},
    {"linked name that begins with its zero byte", kProfileLinked, 177, 35,
     "the name of the linked colour profile is empty"},
};

TEST(BitmapProfile, AProfileThatLiesIsRefusedWithoutFailingTheBitmapOrReadingPastTheFile)
{
    const Picture picture = gradientPicture(5, 3);
    const std::vector<std::uint8_t> profile = sampleProfile(40);
    // A linked profile's name with its zero byte, padded with more of them.
    std::vector<std::uint8_t> linkedBytes = textBytes("x.icc");
    linkedBytes.resize(40, 0);
    // A reference JPEG made by cjpeg at quality 90, taken from the picture itself: every bitmap,
    // however its profile lies, must encode to exactly these bytes when no profile is kept.
    const std::vector<std::uint8_t> today = cjpegOfPicture(picture, 90);
    for (const LyingProfile &row : kLyingProfiles) {
        SCOPED_TRACE(row.name);
        // Linked rows get the 40-byte zero-padded name and the others get the 40-byte sample, so
        // the file is 226 bytes in every row.
        BmpOptions o =
            v5With(row.colourSpaceType, row.colourSpaceType == kProfileLinked ? linkedBytes : profile);
        o.profileData = row.profileData;
        o.profileSize = row.profileSize;
        const BmpFile file = buildBmp(picture, o);
        // The builder puts the profile after the pixels whatever offset and size fields the row
        // writes, so the layout stays fixed while only the fields lie.
        ASSERT_EQ(file.bytes.size(), 226u);
        ASSERT_EQ(file.profileBegin, 186u);

        const Bitmap bitmap = exactBitmap(file.bytes);
        const BitmapProfile got = bitmap.colourProfile();
        // Every byte handed out is read here, by instrumented code: the sanitizer reports any overrun (the
        // encoder's reads are inside libjpeg, which it does not see).
        const std::vector<std::uint8_t> handedOut(got.bytes.begin(), got.bytes.end());
        // An empty problem string marks an accepted row.
        if (*row.problem == '\0') {
            ASSERT_EQ(got.kind, BitmapProfile::Kind::Embedded);
            EXPECT_EQ(handedOut.size(), row.profileSize);
            // The 14 skips the file header in front of the info header, from which profileData
            // counts.
            EXPECT_TRUE(std::equal(handedOut.begin(), handedOut.end(),
                                   file.bytes.begin() + 14 + static_cast<std::ptrdiff_t>(row.profileData)));
        } else {
            EXPECT_EQ(got.kind, BitmapProfile::Kind::Refused);
            EXPECT_EQ(got.problem, row.problem);
            EXPECT_TRUE(got.bytes.empty());
        }

        // The bitmap converts as today without --keep-icc, and with it only loses the profile.
        EXPECT_EQ(bytesOf(encodeJpeg(bitmap, 90)), today);
        OutputOptions keep;
        keep.keepIcc = true;
        const BitmapEncoding encoding = encodingFor(bitmap, 90, keep);
        if (*row.problem != '\0') {
            EXPECT_EQ(encoding.note, std::string("colour profile not kept: ") + row.problem);
            EXPECT_TRUE(encoding.settings.iccProfile.empty());
            // A refused profile leaves the settings as if --keep-icc were off, so the encoding is
            // again the reference.
            EXPECT_EQ(bytesOf(encodeJpeg(bitmap, encoding.settings)), today);
        } else {
            EXPECT_EQ(encoding.note, "");
            // djpeg reads back the profile that was embedded in the JPEG, which must be the same
            // bytes the bitmap handed out.
            EXPECT_EQ(djpegProfile(bytesOf(encodeJpeg(bitmap, encoding.settings))), handedOut);
        }
    }
}

TEST(BitmapProfile, AFileCutShortInsideItsProfileStillLoadsAndRefusesIt)
{
    const Picture picture = gradientPicture(5, 3);
    const BmpFile file = buildBmp(picture, v5With(kProfileEmbedded, sampleProfile(40)));
    // Lengths run from profileBegin in steps of 7 and stop short of the full size; for this 5 x 3
    // picture with a 40-byte profile that is 186, 193, … 221. Every cut therefore falls at or
    // inside the profile, and the pixels stay whole.
    for (std::size_t length = file.profileBegin; length < file.bytes.size(); length += 7) {
        SCOPED_TRACE(length);
        const Bitmap bitmap =
            exactBitmap({file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(length)});
        EXPECT_EQ(bitmap.colourProfile().kind, BitmapProfile::Kind::Refused);
        // The pixels are all present, so the cut only costs the profile, and the JPEG matches the
        // cjpeg reference.
        EXPECT_EQ(bytesOf(encodeJpeg(bitmap, 90)), cjpegOfPicture(picture, 90));
    }
}

TEST(OutputOptions, AllOffGiveTheDefaultSettingsWhateverTheBitmapHolds)
{
    BmpOptions o = v5With(kProfileEmbedded, sampleProfile(100));
    o.xPixelsPerMetre = 11811;
    o.yPixelsPerMetre = 11811;
    const Bitmap bitmap = exactBitmap(bmpBytes(gradientPicture(4, 4), o));
    // Quality 77 is passed straight through; none of the bitmap's resolution or profile reaches
    // the settings while every option is off.
    const BitmapEncoding encoding = encodingFor(bitmap, 77, OutputOptions{});
    EXPECT_EQ(encoding.settings.quality, 77);
    EXPECT_EQ(encoding.settings.density, JfifDensity{});
    EXPECT_TRUE(encoding.settings.iccProfile.empty());
    EXPECT_FALSE(encoding.settings.optimizeCoding);
    EXPECT_FALSE(encoding.settings.progressive);
    EXPECT_EQ(encoding.settings.sampling, LumaSampling::TwoByTwo);
    EXPECT_EQ(encoding.note, "");
}

TEST(OutputOptions, EachOptionSetsItsOwnSetting)
{
    BmpOptions o = v5With(kProfileEmbedded, sampleProfile(100));
    o.xPixelsPerMetre = 11811;
    o.yPixelsPerMetre = 3937;
    const Bitmap bitmap = exactBitmap(bmpBytes(gradientPicture(4, 4), o));

    OutputOptions density;
    density.keepDensity = true;
    // 11811 and 3937 pixels per metre become 118 and 39 per centimetre, with unit 2, the JFIF code
    // for dots per centimetre.
    EXPECT_EQ(encodingFor(bitmap, 90, density).settings.density, (JfifDensity{2, 118, 39}));
    EXPECT_TRUE(encodingFor(bitmap, 90, density).settings.iccProfile.empty());

    OutputOptions icc;
    icc.keepIcc = true;
    const BitmapEncoding withIcc = encodingFor(bitmap, 90, icc);
    // The settings point into the bitmap's own buffer, so the bitmap must outlive any JpegSettings
    // taken from it.
    EXPECT_EQ(withIcc.settings.iccProfile.data(), bitmap.colourProfile().bytes.data()); // not copied
    EXPECT_EQ(withIcc.settings.iccProfile.size(), 100u);
    EXPECT_EQ(withIcc.settings.density, JfifDensity{});

    OutputOptions coding;
    coding.optimizeCoding = true;
    coding.progressive = true;
    coding.sampling = LumaSampling::OneByOne;
    // The coding options set only their own three settings; density and profile stay at their
    // defaults.
    const JpegSettings s = encodingFor(bitmap, 90, coding).settings;
    EXPECT_TRUE(s.optimizeCoding);
    EXPECT_TRUE(s.progressive);
    EXPECT_EQ(s.sampling, LumaSampling::OneByOne);
    EXPECT_EQ(s.density, JfifDensity{});
    EXPECT_TRUE(s.iccProfile.empty());
}

TEST(OutputOptions, AProfileThatCannotBeKeptGivesANoteAndNoProfile)
{
    OutputOptions keep;
    keep.keepIcc = true;
    const Picture picture = gradientPicture(2, 2);
    struct Case {
        const char *name;
        BmpOptions options;
        std::string note;
    };
    // Control bytes and the Windows code page's bytes of a stored name must not reach the terminal raw.
    const std::string name = "C:\\Farben\\\x1B[2Jsch\xF6n.icc";
    const Case cases[] = {
        {"linked", v5With(kProfileLinked, textBytes(name + '\0')),
         "colour profile not kept: it is linked to \"C:\\Farben\\\\x1B[2Jsch\\xF6n.icc\", not followed"},
        {"larger than 255 markers hold",
         v5With(kProfileEmbedded, std::vector<std::uint8_t>(kMaxIccProfileBytes + 1)),
         "colour profile not kept: its 16707346 bytes are more than a JPEG file can hold"},
        {"none", v5With(kLcsSrgb, {}), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bitmap bitmap = Bitmap::fromBytes(bmpBytes(picture, c.options));
        const BitmapEncoding encoding = encodingFor(bitmap, 90, keep);
        EXPECT_EQ(encoding.note, c.note);
        EXPECT_TRUE(encoding.settings.iccProfile.empty());
        // The note is for --keep-icc alone.
        EXPECT_EQ(encodingFor(bitmap, 90, OutputOptions{}).note, "");
    }
    // One byte less fits.
    const Bitmap largest = Bitmap::fromBytes(
        bmpBytes(picture, v5With(kProfileEmbedded, std::vector<std::uint8_t>(kMaxIccProfileBytes))));
    // Exactly kMaxIccProfileBytes is kept whole and gives no note.
    EXPECT_EQ(encodingFor(largest, 90, keep).settings.iccProfile.size(), kMaxIccProfileBytes);
    EXPECT_EQ(encodingFor(largest, 90, keep).note, "");
}

} // namespace
