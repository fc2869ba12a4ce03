// Reads a Windows bitmap file into rows of 24-bit pixels, whatever its depth and compression.
#pragma once

#include "jpeg/PixelRows.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The colour profile that a V5 header names in bV5CSType, PROFILE_EMBEDDED or PROFILE_LINKED.
struct BitmapProfile {
    enum class Kind {
        None,     // no V5 header, or a colour space of another kind (sRGB, calibrated, Windows default)
        Embedded, // `bytes` is the profile
        Linked,   // `linkedName` names a profile file; it is never opened
        Refused,  // its offset or size lies; `problem` says how
    };
    Kind kind = Kind::None;
    // Embedded: inside the bitmap's bytes or read from its file, valid while the bitmap lives; read from a
    // file only when `size` is at most kMaxIccProfileBytes (no JPEG holds more).
    std::span<const std::uint8_t> bytes;
    std::size_t size = 0;   // as stored
    std::string linkedName; // as stored (Windows code page), up to its first zero byte
    std::string problem;
};

class Bitmap final : public PixelRows {
public:
    // Decodes a bitmap file whose size was `size` when it was opened, as fromBytes does: the headers, masks
    // and colour table now, the pixel rows when they are asked for, read from the file through a bounded
    // buffer. A file that shrinks meanwhile ends early (EReadError when reading fails).
    // `checksummed`: the reads also checksum the file (readChecksum()).
    static Bitmap fromFile(UniqueFd fd, std::size_t size, bool checksummed = false);
    // Decodes the bytes of a bitmap file. Zero bytes give an empty picture. EReadError when the bytes end
    // inside the file header, the info header, the masks or the colour table; EInvalidGraphic for what no
    // picture can be made of. Pixel data that end early are no failure: the missing pixels are black.
    static Bitmap fromBytes(std::vector<std::uint8_t> bytes);

    Bitmap(Bitmap &&) noexcept;
    Bitmap &operator=(Bitmap &&) noexcept;
    ~Bitmap() override;

    std::int32_t width() const override;
    std::int32_t height() const override;
    bool isEmpty() const { return width() == 0 || height() == 0; }
    // False when the pixel data end before the picture does (the file may still be arriving). For a file,
    // final once every row has been read: a file that shrinks while it is read turns it false.
    bool pixelDataComplete() const;
    // The rows handed out so far that the pixel data did not hold whole, black wholly or in part: once each
    // row has been asked for once, as an encoding does, how many rows of the picture the file was short of.
    std::int32_t rowsMissing() const;
    // The resolution fields as stored; 0 where the header has none (a core header, a short OS/2 2.x one).
    std::int32_t xPixelsPerMetre() const;
    std::int32_t yPixelsPerMetre() const;
    // Looked at only when asked for, so a profile that lies never fails the load and is never read past
    // the end of the file.
    BitmapProfile colourProfile() const;
    // For a file loaded checksummed, once every row has been read: the checksum of its bytes as they were
    // read (the parts no row needed read now), and whether a part read twice had changed meanwhile.
    struct ReadChecksum {
        std::uint64_t checksum = 0;
        bool changedWhileRead = false;
    };
    std::optional<ReadChecksum> readChecksum() const;

    // A 24-bit picture stored whole hands out rows that point into the file's bytes; every other kind is
    // converted one row at a time into `scratch`, so the bitmap itself never changes. EReadError for a row
    // outside 0..height-1.
    const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) const override;
    // Readers of their own, each with its own block of a file's rows: a picture's bands read at once.
    bool hasReaders() const override { return true; }
    std::unique_ptr<RowReader> reader(RowRoom &room) const override;

private:
    struct Decoder;
    explicit Bitmap(std::unique_ptr<Decoder> decoder);
    std::unique_ptr<Decoder> m_decoder;
};
