// One picture's colour conversion, down-sampling, DCT and quantisation on several threads, in bands of whole
// MCU rows, each band's blocks handed back in picture order for the entropy coder.
#pragma once

#include "platform/JpegEncoder.h"
#include "platform/JpegLibrary.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// How a picture is cut: bands of `bandRows` pixel rows (a multiple of the MCU row height, so that no band
// but the last reaches the bottom edge, and the last is padded exactly as the whole picture is).
struct BandPlan {
    std::int32_t bandRows = 0;
    int bands = 0;
    int workers = 0;   // threads that transform bands and code them in turn
    int ringSlots = 0; // bands transformed ahead of the one being coded, at most: bounds the memory
    std::size_t blocksPerBand = 0;
};

BandPlan bandPlanFor(std::int32_t width, std::int32_t height, LumaSampling sampling,
                     const JpegThreads &threads);

// 64-byte aligned, as libjpeg's own block buffers are, for the library's vector code.
struct AlignedBlocksFree {
    void operator()(JBLOCK *blocks) const { ::operator delete[](blocks, std::align_val_t{64}); }
};
using BlockStorage = std::unique_ptr<JBLOCK[], AlignedBlocksFree>;

// One band's quantised blocks, MCU after MCU, each MCU's blocks in the order the entropy coder takes them.
struct BandBlocks {
    BlockStorage storage; // the coder may move it out to keep the band; the slot then gets a new one
    std::size_t mcus = 0;
    int blocksInMcu = 0;
};

class BandCoder {
public:
    virtual ~BandCoder() = default;
    // Band after band in picture order, one at a time, each on the worker that made its blocks while they
    // are in that core's cache.
    virtual void code(BandBlocks &band) = 0;
};

// Reads the picture's rows in order (one worker at a time, so a reader that must go in order may), transforms
// its bands on plan.workers threads and hands them to `coder`. Throws the first failure in picture order:
// what the rows threw (EStopped, EReadError), EOutOfMemory or EJPEG from a band's compressor, what the coder
// threw; EOutOfResources when no thread could be started. Every worker has ended when it returns or throws.
void transformBands(const PixelRows &picture, const JpegSettings &settings, const BandPlan &plan,
                    BandCoder &coder);
