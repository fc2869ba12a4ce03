// What the bitmap reader's tests share: a whole picture read row by row, the first pixel where two differ, a
// failure caught with its message, and the table of variants that every way of reading must decode alike.
#pragma once

#include "bitmap/Bitmap.h"

#include "tests/support/BmpWriter.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

Picture readPicture(const Bitmap &bitmap);
Picture decode(const std::vector<std::uint8_t> &bytes);

// The first pixel that differs, for a readable failure; empty when the pictures are equal.
std::string firstDifference(const Picture &got, const Picture &want);

// The message of the failure E that `run` raises, or what happened instead.
template <typename E> std::string failureOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const E &e) {
        return e.message();
    } catch (const std::exception &e) {
        return std::string("another failure: ") + e.what();
    }
    return "no failure";
}

template <typename E> std::string failureOf(const std::vector<std::uint8_t> &bytes)
{
    return failureOf<E>([&] { Bitmap::fromBytes(bytes); });
}

struct Variant {
    std::string name;
    Picture written; // what the writer is given
    BmpOptions options;
    Picture expected; // what the reader must give
};

// Every header version, depth, mask set, RLE kind and careless table or offset that the reader takes, each
// with the picture it must give.
std::vector<Variant> variants();
