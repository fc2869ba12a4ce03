// One picture's colour conversion, down-sampling, DCT and quantisation on several threads, in bands of whole
// MCU rows, each band's symbols counted on its thread for tables made for the picture; and each band
// entropy-coded on its thread too, and its bits handed back in picture order.
#pragma once

#include "jpeg/BandBlocks.h"
#include "jpeg/HuffmanTables.h"
#include "jpeg/JpegEncoder.h"

#include <cstddef>
#include <cstdint>

// How a picture is cut: bands of `bandRows` pixel rows (a multiple of the MCU row height, so that no band
// but the last reaches the bottom edge, and the last is padded exactly as the whole picture is).
struct BandPlan {
    std::int32_t bandRows = 0;
    int bands = 0;
    int workers = 0;   // threads that transform and code bands, the caller's included
    int ringSlots = 0; // bands transformed ahead of the one being coded or joined, at most: bounds the memory
    std::size_t blocksPerBand = 0;
};

BandPlan bandPlanFor(std::int32_t width, std::int32_t height, LumaSampling sampling,
                     const JpegThreads &threads);

// What the counting pass finds: the picture's symbols, and the bits of its largest band with the standard
// tables, near what the band's coded bytes will take.
struct BandCounts {
    SymbolCounts symbols;
    std::uint64_t largestBandBits = 0;
};

// The plan for bands coded with tables made for the picture, whose largest band took `largestBandBits`
// counted: a ring as deep as the fixed tables' where it holds a few megabytes of such bands, shallower
// where it would hold more, down to one band ahead per worker, and two.
BandPlan withTablesMade(BandPlan plan, std::uint64_t largestBandBits);

// Reads the picture's rows (each thread its own bands' at once, an MCU row at a time as its compressor takes
// them, where the picture has readers; otherwise a band at a time in order, one thread at a time),
// transforms its bands on up to plan.workers threads, the caller's among them, from `pool` (none: threads
// of its own), and counts their symbols, each band on its thread: the counts of the picture's one pass.
// Throws the first failure in picture order: what the rows threw (EStopped, EReadError), EOutOfMemory or
// EJPEG from a band's compressor. Where fewer threads can be started than planned, or none, the caller's own
// takes what is left, with the same counts. No thread works on the picture any more when it returns or
// throws; threads of its own have ended.
BandCounts countBands(const PixelRows &picture, const JpegSettings &settings, const BandPlan &plan,
                      BandPool *pool = nullptr);

class BandJoiner {
public:
    virtual ~BandJoiner() = default;
    // Band after band in picture order, one at a time.
    virtual void join(const BandBits &bits) = 0;
};

// As countBands, but each band's blocks are entropy-coded on their worker with `tables` (none: the
// standard tables), their DC values predicted across bands as in one pass, and `joiner` takes their bits;
// what the joiner throws is thrown too.
void codeBands(const PixelRows &picture, const JpegSettings &settings, const BandPlan &plan,
               BandJoiner &joiner, BandPool *pool = nullptr, const HuffmanTables *tables = nullptr);
