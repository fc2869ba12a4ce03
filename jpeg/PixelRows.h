// A picture seen as rows of 24-bit pixels in the byte order blue, green, red, top row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Bytes a reader works in, lent by the thread that reads: they outlive one picture, so that a run's
// files reuse them, and they are never cleared, since every byte is written before it is read.
class RowRoom {
public:
    std::uint8_t *bytes(std::size_t size)
    {
        if (size > m_size) {
            m_bytes.reset();
            m_bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            m_size = size;
        }
        return m_bytes.get();
    }
    // The rows a reader reads ahead in this room at a time, at most: a lender that takes them a few at a
    // time keeps no more than those in it. Unbounded unless set.
    void boundRows(std::size_t rows) { m_rows = rows; }
    std::size_t rowsAtMost() const { return m_rows; }
    // The bytes it holds now.
    std::size_t size() const { return m_size; }

private:
    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::size_t m_size = 0;
    std::size_t m_rows = SIZE_MAX;
};

// Rows read with a state of their own, so that readers on several threads read one picture at once, each
// its own rows in any order.
class RowReader {
public:
    virtual ~RowReader() = default;
    // As PixelRows::rowBgr.
    virtual const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) = 0;
};

class PixelRows {
public:
    virtual ~PixelRows() = default;
    virtual std::int32_t width() const = 0;
    virtual std::int32_t height() const = 0;
    // Row y (0 = top) as width * 3 bytes. Returns either a pointer to bytes the picture holds already, or
    // `scratch` (room for width * 3 bytes) after filling it. Valid until the next call. Called by one
    // thread at a time.
    virtual const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) const = 0;
    // Whether reader() gives readers; asked once, before any row is read.
    virtual bool hasReaders() const { return false; }
    // A reader of the picture's rows that works in the room given and may read while rowBgr and other readers
    // do, on other threads; it lives no longer than the picture and the room.
    virtual std::unique_ptr<RowReader> reader(RowRoom &) const { return nullptr; }
};
